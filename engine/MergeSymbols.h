// Symbols of a later stage joined to those found before, each code once.
#pragma once

#include "Symbol.h"

#include <vector>

namespace vimbrel::zeda {

// Adds the symbols of `later` but a Data Matrix, or an undecoded region, that lies on a Data
// Matrix of `symbols` (its centre inside it, and the same text unless undecoded): a symbol the
// locator read is also read over the whole frame.
void AddUnread(std::vector<Symbol> &symbols, std::vector<Symbol> later);

// Adds all of `later`, a stage's reads of places nothing was read before; undecoded regions of
// `symbols` that one of them now covers are no longer reported (`onlyNew`: only those of `later`
// not already read as above are added).
void AddReplacingRegions(std::vector<Symbol> &symbols, std::vector<Symbol> later, bool onlyNew);

} // namespace vimbrel::zeda
