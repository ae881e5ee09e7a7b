// Finds and decodes the enabled symbologies in a bottom-up grey image with ZXing-cpp.
#pragma once

#include "Symbol.h"

#include <bitset>
#include <vector>

namespace vimbrel::zeda {

// Enabled symbologies, indexed by BarType.
using TypeSet = std::bitset<64>;

// True for the BarTypes the engine can decode.
bool IsKnownType(int type);
TypeSet AllKnownTypes();
bool IsLinearType(int type);

// Copies a bottom-up buffer into `upright` (top row first), both width x height bytes.
void FlipRows(const unsigned char *image, int width, int height, unsigned char *upright);

// Corners from the upright picture's rows back to the bottom-up buffer's own rows.
void ToBufferRows(std::vector<Symbol> &symbols, int height);

// Reads the symbols of the enabled types in the upright grey picture (top row first, rows width
// bytes apart); corners in its coordinates. In safe mode linear codes are read one at a time,
// each painted out before the next, so identical linear codes never meet in one ZXing-cpp call
// (1.4 aborts the process then). With `parallel` the matrix codes and Data Matrix are read on
// two threads of their own, started and joined within the call. May throw what ZXing-cpp or
// OpenCV throw.
std::vector<Symbol> ReadUpright(const unsigned char *upright, int width, int height,
                                const TypeSet &enabled, bool safe, bool parallel = false);

} // namespace vimbrel::zeda
