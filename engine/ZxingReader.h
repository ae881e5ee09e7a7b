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

// Reads the symbols of the enabled types in `image` (width x height bytes, rows width bytes
// apart, the bottom row of the picture first). Corners are in the buffer's own coordinates.
// `upright` is scratch space kept by the caller so frames of one size allocate it once.
// May throw what ZXing-cpp throws.
std::vector<Symbol> ReadSymbols(const unsigned char *image, int width, int height,
                                const TypeSet &enabled, std::vector<unsigned char> &upright);

} // namespace vimbrel::zeda
