// Grey image of a camera frame: the truncated mean of each pixel's three colour bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vimbrel
{

// Writes width*height grey bytes: the truncated integer mean (b + g + r) / 3 of each packed
// 3-byte BGR pixel of source, in the same order. Returns 1.
// Bad input (a null pointer, width or height 0 or less) writes nothing and returns 0.
// Vector code for the CPU it runs on, chosen once at first use; single-threaded.
int GrayFromBgrMean(const uint8_t *source, int width, int height, uint8_t *target);

// The frame pipeline's two per-frame jobs in one pass over the frame: the grey image as
// GrayFromBgrMean writes it, and a plain copy of the first copyBytes bytes of source into
// displayCopy. Reading the frame once instead of twice is what keeps both jobs near the cost of a
// single copy. copyBytes may be smaller or larger than width*height*3 (source must hold the larger
// of the two); 0 copies nothing. Returns 1; bad input (as above, or displayCopy null while
// copyBytes > 0) writes nothing and returns 0. Neither output may overlap source or each other.
int GrayFromBgrMeanAndCopy(const uint8_t *source, int width, int height, uint8_t *grey,
                           uint8_t *displayCopy, size_t copyBytes);

// For tests and benchmarks: each instruction-set path on its own.
enum class GreyIsa { Scalar, Ssse3, Avx2 };

// Whether this CPU (and this build) can run the path.
bool GreyIsaSupported(GreyIsa isa);

// The path GrayFromBgrMean and GrayFromBgrMeanAndCopy take on this CPU.
GreyIsa ChosenGreyIsa();

// Both functions above on a given path; an unsupported path writes nothing and returns 0.
int GrayFromBgrMeanUsing(GreyIsa isa, const uint8_t *source, int width, int height,
                         uint8_t *target);
int GrayFromBgrMeanAndCopyUsing(GreyIsa isa, const uint8_t *source, int width, int height,
                                uint8_t *grey, uint8_t *displayCopy, size_t copyBytes);

} // namespace vimbrel
