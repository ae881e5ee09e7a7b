// The local-average black and white picture that ZXing-cpp's matrix readers decode from, made
// here in bands on several threads: ZXing-cpp 1.4 makes it on one thread, which on an 8-MP frame
// costs more than the matrix readers themselves.
#pragma once

namespace vimbrel::zeda {

// Pictures smaller than this on either side are left to ZXing-cpp.
constexpr int kLocalThresholdMinSide = 40;

// Writes 0 (black) or 255 (white) for every pixel of the grey picture (rows `width` bytes apart)
// into `out`, exactly as ZXing-cpp's local-average binarizer decides: 8x8 blocks, each with a
// black point from its range and mean, each thresholded at the mean black point of the 5x5
// blocks around it. Both sides at least kLocalThresholdMinSide. With `parallel` the work is
// shared out to threads started and joined within the call. Returns whether two neighbouring
// blocks hold edges anywhere: every code big enough to read has an edge that crosses from one
// block into the next, whereas sensor noise only lights up a block here and there.
bool LocalThreshold(const unsigned char *image, int width, int height, unsigned char *out,
                    bool parallel);

} // namespace vimbrel::zeda
