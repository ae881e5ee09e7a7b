// One symbol as the engine's readers report it, in the grey buffer's own coordinates.
#pragma once

#include <algorithm>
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

// A symbol's upright bounding box, edges included.
struct Box {
	int left, top, right, bottom;
};

inline Box BoundingBox(const Symbol &symbol)
{
	Box box{symbol.corners[0].x, symbol.corners[0].y, symbol.corners[0].x, symbol.corners[0].y};
	for (const Point &p : symbol.corners) {
		box.left = std::min(box.left, p.x);
		box.top = std::min(box.top, p.y);
		box.right = std::max(box.right, p.x);
		box.bottom = std::max(box.bottom, p.y);
	}
	return box;
}

inline bool Overlap(const Box &a, const Box &b)
{
	return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

} // namespace vimbrel::zeda
