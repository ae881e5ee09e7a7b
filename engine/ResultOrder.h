// The order in which the engine hands its records over: top to bottom, then left to right.
#pragma once

#include "Zeda.h"

namespace vimbrel::zeda {

// Of two records whose centerY differ by more than 5 the smaller centerY comes first, else the
// smaller centerX. The relation is not transitive, so the result is defined by the selection sort
// itself (for each place the first smallest of the rest), which this reproduces exactly.
bool ComesBefore(const tagBarResult &a, const tagBarResult &b);
void SortByCentre(tagBarResult *records, int count);

} // namespace vimbrel::zeda
