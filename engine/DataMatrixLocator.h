// Finds Data Matrix symbols anywhere in a frame and has ZXing-cpp decode each one.
#pragma once

#include "DecodeBudget.h"
#include "RegionMemory.h"
#include "Symbol.h"

#include <opencv2/core/types.hpp>

#include <cstddef>
#include <vector>

namespace vimbrel::zeda {

// ZXing-cpp 1.4, built without coroutines, looks for Data Matrix only along the image's centre
// lines and returns one symbol at most. This locates textured blobs of symbol size on a reduced
// image (square, or rectangular with module edges both ways) and hands each candidate crop (as
// found, then turned upright) to its Data Matrix reader. `image` is top row first, rows width bytes apart; corners are in its coordinates.
// May throw what ZXing-cpp or OpenCV throw.
std::vector<Symbol> ReadDataMatrix(const unsigned char *image, int width, int height);

// A blob of fine texture (module or bar edges) of code size, in full-size pixels.
struct TexturedRegion {
	cv::RotatedRect rect;
	double area;
	// Edges along the long side against those across it, the weaker over the stronger: near 0
	// for bars, well above for a grid of modules or for print; -1 until measured (blobs longer
	// than squares are measured when found).
	double edgeBalance;
	// The same over the middle part of the blob, away from the edges of what it lies on.
	double innerBalance;
};

// Measures the region's balances that are not measured yet.
void MeasureBalance(const unsigned char *image, int width, int height, TexturedRegion &region);

// The textured blobs from about 20 to 1000 pixels a side and up to 20:1, largest first; with
// `coarse`, also those from 100 to 2400 pixels found on a picture reduced four times more, where
// big or blurred modules show texture too.
std::vector<TexturedRegion> FindTexturedRegions(const unsigned char *image, int width, int height,
                                                std::vector<TexturedRegion> *coarse = nullptr);

// How many times FindTexturedRegions has run in this process: the search is the costly part of
// Data Matrix reading, which must cost nothing when Data Matrix is off.
size_t TexturedRegionSearches();

// True for regions of a symbol's shape: squarish, or longer with module edges both ways.
bool SymbolShaped(const TexturedRegion &region);

// The same reading from regions and module blocks (FindModuleBlocks) found before, blocks
// first, candidate by candidate until `budget` is spent. Candidates ZXing-cpp's detector loses
// are added to `missed` (when given) for the grid reader. With `memory`, candidates that gave
// nothing in the last frames and look the same are passed over, and this frame's are recorded.
// Candidates are read on `threads` threads (started and joined here), each with an equal share of
// what is left of `budget`.
std::vector<Symbol> ReadDataMatrix(const unsigned char *image, int width, int height,
                                   const std::vector<TexturedRegion> &regions,
                                   const std::vector<cv::RotatedRect> &moduleBlocks,
                                   std::vector<cv::RotatedRect> *missed = nullptr,
                                   const Budget &budget = {}, RegionMemory *memory = nullptr,
                                   int threads = 1);

} // namespace vimbrel::zeda
