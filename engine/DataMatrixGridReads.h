// The grid reader's share of a frame: the Data Matrix candidates ZXing-cpp's detector lost and the
// coarse regions of symbol shape, each read through a grid of our own (DataMatrixGrid.h).
#pragma once

#include "DataMatrixLocator.h"
#include "DecodeBudget.h"
#include "GridVerdicts.h"
#include "RegionMemory.h"
#include "Symbol.h"

#include <opencv2/core/types.hpp>

#include <vector>

namespace vimbrel::zeda {

// The candidates ZXing-cpp's detector lost (`missed`), then the `coarse` regions of a symbol's
// shape: large symbols with blurred or broken texture that the finer search loses.
std::vector<cv::RotatedRect> GridCandidates(const std::vector<cv::RotatedRect> &missed,
                                            const std::vector<TexturedRegion> &coarse);

// Reads the candidates in order, each place once, on up to `threads` threads that spend `budget`
// together: a candidate on a decoded symbol of `found` (a QR code, say), on a symbol read meanwhile
// or on a candidate of its size listed before is passed over. Each crop is the
// candidate with a margin, clipped to the frame; one the frame cuts is read again with the frame's
// edge pixels repeated beyond it. Stops after a few reads or once `budget` is spent.
// With `memory`, candidates whose read gave nothing in the last frames and that look the same
// are passed over, and this frame's are recorded (on the calling thread, after the reads).
// With `verdicts`, each place is told there as it is settled (the caller tells when all are).
// `image` is top row first, rows width bytes apart; corners are in its coordinates. May throw
// what ZXing-cpp or OpenCV throw.
std::vector<Symbol> ReadGridCandidates(const unsigned char *image, int width, int height,
                                       const std::vector<cv::RotatedRect> &candidates,
                                       const std::vector<Symbol> &found, const Budget &budget,
                                       RegionMemory *memory = nullptr, int threads = 1,
                                       GridVerdicts *verdicts = nullptr);

} // namespace vimbrel::zeda
