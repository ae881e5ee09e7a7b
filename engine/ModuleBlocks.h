// Square blocks of printed modules among other print: where Data Matrix symbols sit on a page of
// text or a label, before the texture search merges them with the text around them.
#pragma once

#include <opencv2/core/types.hpp>

#include <chrono>
#include <vector>

namespace vimbrel::zeda {

// Squarish blocks from about 40 to 600 pixels a side whose texture is about half dark, as module
// grids are, in full-size pixels of the grey picture (top row first, rows width bytes apart),
// the fullest first; then on large pictures those of symbols with large modules, found on a
// picture reduced once more. Lines of text are mostly light and are left out, and so is the gap
// between a symbol and the text next to it. The picture is measured in bands on up to
// `threads` threads (started and joined here), with the same result as in one pass; `cpu`, when
// given, receives the processor time spent on all of them.
std::vector<cv::RotatedRect> FindModuleBlocks(const unsigned char *image, int width, int height,
                                              int threads = 1,
                                              std::chrono::nanoseconds *cpu = nullptr);

} // namespace vimbrel::zeda
