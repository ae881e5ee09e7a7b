// Selection sort of the result records by centre.
#include "ResultOrder.h"

#include <cstdlib>
#include <utility>

namespace vimbrel::zeda {

bool ComesBefore(const tagBarResult &a, const tagBarResult &b)
{
	// Centres 5 or less apart in centerY share a row: centerY 100 and 105 order by centerX, while
	// 100 and 106 order by centerY.
	if (std::abs(a.centerY - b.centerY) > 5)
		return a.centerY < b.centerY;
	return a.centerX < b.centerX;
}

void SortByCentre(tagBarResult *records, int count)
{
	for (int i = 0; i + 1 < count; ++i) {
		int best = i;
		// Replacing `best` only when strictly before keeps the first smallest of the rest.
		for (int j = i + 1; j < count; ++j)
			if (ComesBefore(records[j], records[best]))
				best = j;
		if (best != i)
			std::swap(records[i], records[best]);
	}
}

} // namespace vimbrel::zeda
