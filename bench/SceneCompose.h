// Composing one generated scene frame: the things a counter or tray holds (pack cartons with
// their labels, pages of print, stickers) laid into the camera's view, with the codes that stay
// whole in the frame listed as what a reader should find.
#pragma once

#include "BenchRandom.h"
#include "SceneCodes.h"
#include "SceneDraw.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vimbrel::bench
{

constexpr int kSceneWidth = 3264;
constexpr int kSceneHeight = 2448;

// A code printed on a sheet: its text ("" when damaged past reading) and its modules' place.
struct Printed {
	std::string text;
	cv::Rect modules;
	Symbology symbology;
};

// A sheet with the codes it carries.
struct Item {
	Sheet sheet;
	std::vector<Printed> codes;
	bool bars = false; // carries a linear code
	explicit Item(int width, int height, double paper) : sheet(width, height, paper) {}
};

class Composer
{
public:
	// The camera looks down on the surface at `tilt` degrees.
	Composer(Rng &rng, double tilt);
	cv::Mat &scene() { return scene_; }
	// Lays the item centred at (cx, cy) of the surface, turned by `degrees`, `scale` surface
	// pixels a sheet pixel, its own plane tilted by `tilt` degrees; lists its whole codes.
	void Place(const Item &item, double cx, double cy, double degrees, double scale,
	           double tilt = 0, double shadow = 0.3);
	// Whether an item of that size placed so keeps clear of everything placed before.
	bool Free(const Item &item, double cx, double cy, double degrees, double scale,
	          int gap) const;
	const std::vector<std::string> &texts() const { return texts_; }
	const std::vector<Symbology> &symbologies() const { return symbologies_; }

private:
	cv::Matx33d ToFrame(const Item &item, double cx, double cy, double degrees, double scale,
	                    double tilt) const;

	Rng &rng_;
	cv::Mat scene_;
	cv::Matx33d view_;
	std::vector<std::string> texts_;
	std::vector<Symbology> symbologies_;
	std::vector<cv::Rect> taken_;
};

// A pharmacy label: a GS1 Data Matrix with its fields beside it and a 20-digit Code 128 under
// or beside it with its digits; `dmPx` and `barPx` are module sizes in sheet pixels. Prints it
// at `at` on the item when given, and returns its size.
cv::Size PackLabel(Item *item, Rng &rng, cv::Point at, int dmPx, int barPx, bool sideBySide,
                   const Code &dm, const Code &bar);
// A carton face with the maker's design (band, logo, name, small print) and room for a label.
Item PackFace(Rng &rng, int width, int height);
// A sticker holding one code with a line of text, `modulePx` sheet pixels a module.
Item Sticker(Rng &rng, const Code &code, int modulePx);
// The code printed on the item at `at`, listed unless damaged.
void AddCode(Item &item, const Code &code, cv::Point at, int modulePx, int barHeight, bool human);

} // namespace vimbrel::bench
