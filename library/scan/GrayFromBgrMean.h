// The grey image of a 24-bit BGR frame: the truncated mean of each pixel's three bytes.
#pragma once

#include <cstdint>

namespace vimbrel
{

// Writes width * height bytes into target from width * height packed 3-byte pixels of source,
// in the same row order. Returns 1.
int GrayFromBgrMean(const uint8_t *source, int width, int height, uint8_t *target);

} // namespace vimbrel
