// A second look at the textured regions where nothing was read: ZXing-cpp 1.4 reads a crop of
// each once more from pictures of our own (its other binarizer, light and dark swapped, halved,
// doubled, a coarse mean threshold), until one gives a code.
#pragma once

#include "DataMatrixLocator.h"
#include "DecodeBudget.h"
#include "GridVerdicts.h"
#include "RegionMemory.h"
#include "Symbol.h"

#include <ZXing/BarcodeFormat.h>

#include <vector>

namespace vimbrel::zeda {

// Reads codes in the regions that no decoded symbol of `found` covers, largest region first and a
// few at most: squarish regions with the `matrix` formats, regions of bars with the `linear`
// ones. `upright` is top row first, rows width bytes apart; corners are in its coordinates. Codes
// with the text of a symbol of `found` at the same place are not returned again. May throw what
// ZXing-cpp or OpenCV throw. Reads on up to `threads` threads, which spend `budget` together and
// stop between reads once it is spent. With `memory`, regions that gave nothing in the last frames
// and look the same are passed over, and this frame's are recorded (on the calling thread, after
// the reads). With `gridVerdicts`, a region is looked at only once the grid reader running beside
// has settled its places there, and not where it read a code.
std::vector<Symbol> ReadMissedRegions(const unsigned char *upright, int width, int height,
                                      ZXing::BarcodeFormats matrix, ZXing::BarcodeFormats linear,
                                      const std::vector<TexturedRegion> &regions,
                                      const std::vector<Symbol> &found, const Budget &budget = {},
                                      RegionMemory *memory = nullptr, int threads = 1,
                                      GridVerdicts *gridVerdicts = nullptr);

} // namespace vimbrel::zeda
