// Symbols in the shared results area: type, eight corner values, text length, text bytes.
#include "WorkerProtocol.h"

#include <cstring>

namespace vimbrel::zeda {

namespace {

// Each entry header holds ten int32 values: type, four x/y corner pairs and text length, 40 bytes
// in all.
constexpr size_t kFixedBytes = 10 * sizeof(int32_t);

} // namespace

int WriteSymbols(const std::vector<Symbol> &symbols, unsigned char *area, size_t size)
{
	size_t used = 0;
	int count = 0;
	for (const Symbol &symbol : symbols) {
		const size_t need = kFixedBytes + symbol.text.size();
		// Writing stops at the first symbol that does not fit, so the count covers a prefix. For
		// example, a 10-byte text needs 50 bytes.
		if (used + need > size)
			break;
		int32_t fixed[10] = {
		    symbol.type, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int32_t>(symbol.text.size())};
		for (size_t i = 0; i < 4; ++i) {
			fixed[1 + 2 * i] = symbol.corners[i].x;
			fixed[2 + 2 * i] = symbol.corners[i].y;
		}
		// Entries follow one another at arbitrary offsets, so memcpy is used instead of typed
		// stores.
		std::memcpy(area + used, fixed, kFixedBytes);
		std::memcpy(area + used + kFixedBytes, symbol.text.data(), symbol.text.size());
		used += need;
		++count;
	}
	return count;
}

std::vector<Symbol> ReadSymbolsFrom(const unsigned char *area, size_t size, int count)
{
	std::vector<Symbol> symbols;
	size_t used = 0;
	for (int n = 0; n < count; ++n) {
		if (used + kFixedBytes > size)
			break;
		int32_t fixed[10];
		std::memcpy(fixed, area + used, kFixedBytes);
		const size_t length = static_cast<size_t>(fixed[9]);
		// Testing against size - used - kFixedBytes cannot overflow, unlike used + length. A
		// negative or oversized length ends the read, and the symbols read so far are kept.
		if (fixed[9] < 0 || length > size - used - kFixedBytes)
			break;
		Symbol symbol;
		symbol.type = fixed[0];
		for (size_t i = 0; i < 4; ++i)
			symbol.corners[i] = {fixed[1 + 2 * i], fixed[2 + 2 * i]};
		symbol.text.assign(reinterpret_cast<const char *>(area + used + kFixedBytes),
		                   length);
		used += kFixedBytes + length;
		symbols.push_back(std::move(symbol));
	}
	return symbols;
}

} // namespace vimbrel::zeda
