// One symbol as the engine's readers report it, in the grey buffer's own coordinates.
#pragma once

#include <array>
#include <string>

namespace vimbrel::zeda {

struct Point {
	int x;
	int y;
};

struct Symbol {
	int type;                     // BarType; 0 = found but not decoded
	std::string text;             // UTF-8
	std::array<Point, 4> corners; // in order around the symbol
};

} // namespace vimbrel::zeda
