// Removes the entries of a list that a parallel list of flags marks, keeping the others' order.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vimbrel::zeda {

template <typename T> void EraseMarked(std::vector<T> &items, const std::vector<bool> &marked)
{
	size_t kept = 0;
	for (size_t i = 0; i < items.size(); ++i) {
		if (marked[i])
			continue;
		if (kept != i)
			items[kept] = std::move(items[i]);
		++kept;
	}
	items.resize(kept);
}

} // namespace vimbrel::zeda
