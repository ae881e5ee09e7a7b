// The decode of one frame: every stage in order, and the time the costly ones may take.
#pragma once

#include "RegionMemory.h"
#include "Symbol.h"
#include "ZxingReader.h"

#include <vector>

namespace vimbrel::zeda {

// Reads the symbols of the enabled types in the upright grey picture (top row first, rows width
// bytes apart); corners in its coordinates. In safe mode linear codes are read one at a time,
// each painted out before the next, so identical linear codes never meet in one ZXing-cpp call
// (1.4 aborts the process then). With `parallel` the stages that can share the cores run on
// threads started and joined within the call. With `memory` (the frames before this one of the
// same camera), regions the costly stages read in vain lately are passed over while they look
// the same. May throw what ZXing-cpp or OpenCV throw.
std::vector<Symbol> ReadUpright(const unsigned char *upright, int width, int height,
                                const TypeSet &enabled, bool safe, bool parallel = false,
                                DecodeMemory *memory = nullptr);

} // namespace vimbrel::zeda
