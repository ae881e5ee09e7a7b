// Pack cartons, labels and stickers, and their placing in the camera's view.
#include "SceneCompose.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vimbrel::bench
{

// The surface starts uniform mid-grey in float pixels at the frame's size, and a single view with
// a random turn from 0 to 360 degrees serves every item placed later.
Composer::Composer(Rng &rng, double tilt)
    : rng_(rng), scene_(kSceneHeight, kSceneWidth, CV_32F, cv::Scalar(0.5)),
      view_(CameraView(cv::Size(kSceneWidth, kSceneHeight), tilt, rng.Uniform(0, 360)))
{
}

// Matrices apply right to left: the item's own tilt in sheet pixels, then its placing on the
// surface, then the camera. A tilt above zero draws a fresh direction from rng_ on each call, even
// though the method is const.
cv::Matx33d Composer::ToFrame(const Item &item, double cx, double cy, double degrees, double scale,
                              double tilt) const
{
	cv::Matx33d own = cv::Matx33d::eye();
	if (tilt > 0)
		own = CameraView(item.sheet.ink.size(), tilt, rng_.Uniform(0, 360));
	return view_ * Placement(item.sheet, cx, cy, degrees, scale) * own;
}

// Tested on the surface, before the camera and any own tilt: the placed sheet's bounding box grown
// by gap on every side must stay inside the surface and overlap no earlier box. A 100 by 50 box at
// (10, 10) with a gap of 20 becomes (-10, -10, 140, 90) and fails the edge test.
bool Composer::Free(const Item &item, double cx, double cy, double degrees, double scale,
                    int gap) const
{
	cv::Rect r =
	    cv::boundingRect(Corners(item.sheet, Placement(item.sheet, cx, cy, degrees, scale)));
	r = cv::Rect(r.x - gap, r.y - gap, r.width + 2 * gap, r.height + 2 * gap);
	if (r.x < 0 || r.y < 0 || r.br().x > kSceneWidth || r.br().y > kSceneHeight)
		return false;
	return std::none_of(taken_.begin(), taken_.end(),
	                    [&](const cv::Rect &t) { return !(t & r).empty(); });
}

void Composer::Place(const Item &item, double cx, double cy, double degrees, double scale,
                     double tilt, double shadow)
{
	const cv::Matx33d toFrame = ToFrame(item, cx, cy, degrees, scale, tilt);
	PlaceSheet(scene_, item.sheet, toFrame, shadow);
	// The stored box has no gap, so a later Free call with gap g keeps at least g pixels between
	// the two boxes.
	taken_.push_back(
	    cv::boundingRect(Corners(item.sheet, Placement(item.sheet, cx, cy, degrees, scale))));
	for (const Printed &p : item.codes) {
		if (p.text.empty())
			continue;
		// The module rectangle's four corners in sheet pixels, clockwise from the top left, mapped
		// below through the same transform as the sheet.
		std::vector<cv::Point2f> in = {cv::Point2f(p.modules.tl()),
		                               cv::Point2f(float(p.modules.br().x),
		                                           float(p.modules.y)),
		                               cv::Point2f(p.modules.br()),
		                               cv::Point2f(float(p.modules.x),
		                                           float(p.modules.br().y))},
		                         out;
		cv::perspectiveTransform(in, out, cv::Mat(toFrame));
		// A code the frame cuts is not one a reader can be asked for.
		const bool whole = std::all_of(out.begin(), out.end(), [](const cv::Point2f &q) {
			// Only the four corners are checked, each at least 8 pixels inside the frame; a code
			// that fails is still drawn but not listed.
			return q.x >= 8 && q.y >= 8 && q.x < kSceneWidth - 8 &&
			       q.y < kSceneHeight - 8;
		});
		if (whole) {
			texts_.push_back(p.text);
			symbologies_.push_back(p.symbology);
		}
	}
}

void AddCode(Item &item, const Code &code, cv::Point at, int modulePx, int barHeight, bool human)
{
	const cv::Rect modules = PrintCode(item.sheet, code, at, modulePx, barHeight, 0.08, human);
	// The intersection equals the rectangle only when it lies wholly on the sheet.
	if ((modules & item.sheet.area()) != modules)
		throw std::logic_error("a code is printed beyond the edge of its sheet");
	item.codes.push_back({code.text, modules, code.symbology});
	// Once set, bars stays set for later codes on the item.
	item.bars = item.bars || code.linear();
}

namespace
{

// "(01)0123(17)2501..." as lines "(01) 0123", "(17) 2501", ...
std::vector<std::string> FieldLines(const std::string &human)
{
	std::vector<std::string> lines;
	// Each field runs from a "(" to the next " (", and a space is added after its ")": at 1 in "
	// (01)0123 (17)2501", next is 9, giving "(01)0123" and then "(01) 0123"; at then moves to the
	// next "(".
	for (size_t at = human.find('('); at != std::string::npos;) {
		const size_t next = human.find(" (", at + 1);
		std::string field =
		    human.substr(at, next == std::string::npos ? std::string::npos : next - at);
		const size_t close = field.find(')');
		if (close != std::string::npos)
			field.insert(close + 1, " ");
		lines.push_back(field);
		at = next == std::string::npos ? next : next + 1;
	}
	return lines;
}

const char *Pharmacy(Rng &rng)
{
	static const char *names[] = {"Apotheke am Markt", "St. Luke Pharmacy",
	                              "Farmacia Centrale", "Ward 3B - Dispensary",
	                              "Stadt-Apotheke",    "Hospital Pharmacy"};
	return names[rng.Int(0, 5)];
}

} // namespace

cv::Size PackLabel(Item *item, Rng &rng, cv::Point at, int dmPx, int barPx, bool sideBySide,
                   const Code &dm, const Code &bar)
{
	// Text height, padding and bar height follow the module sizes: dmPx 4 gives text 6.8 px tall
	// and padding 8 px, and barPx 3 gives bars 84 px tall.
	const double textH = dmPx * 1.7;
	const int pad = 2 * dmPx;
	const int barH = barPx * 28;
	const cv::Size dmS = CodeSize(dm, dmPx, 0, false), barS = CodeSize(bar, barPx, barH, true);
	const std::vector<std::string> fields = FieldLines(dm.human);
	double fieldW = 0;
	for (const std::string &f : fields)
		fieldW = std::max(fieldW, TextWidth(f, textH));
	const int fieldsH = int(fields.size() * textH * 1.5);
	const int titleH = int(textH * 1.8);
	int w = 0, h = 0;
	cv::Point dmAt, fieldsAt, barAt;
	if (sideBySide) { // Data Matrix and bars in a row, the fields under the Data Matrix
		w = dmS.width + barS.width + 2 * pad;
		h = titleH + std::max(dmS.height + fieldsH, barS.height) + 2 * pad;
		dmAt = {pad, pad + titleH};
		fieldsAt = {pad, pad + titleH + dmS.height};
		barAt = {pad + dmS.width, pad + titleH};
		// Widened when the longest field line is wider than the Data Matrix and bars side by side.
		w = std::max(w, int(fieldW) + 2 * pad);
	} else { // Data Matrix with its fields beside it, the bars under both
		w = std::max(dmS.width + int(fieldW) + dmPx, barS.width) + 2 * pad;
		h = titleH + std::max(dmS.height, fieldsH) + barS.height + 2 * pad;
		dmAt = {pad, pad + titleH};
		fieldsAt = {pad + dmS.width + dmPx, pad + titleH + dmPx};
		// The bars are centred under the taller of the Data Matrix and its field lines.
		barAt = {pad + (w - 2 * pad - barS.width) / 2,
		         pad + titleH + std::max(dmS.height, fieldsH)};
	}
	// Without an item only the size is returned and nothing draws from rng, so a caller can
	// measure a label without changing later random draws.
	if (!item)
		return {w, h};
	const cv::Rect area(at, cv::Size(w, h));
	// The background is clipped to the sheet, but AddCode below throws if a code falls outside it.
	item->sheet.ink(area & item->sheet.area()).setTo(cv::Scalar(rng.Uniform(0.86, 0.94)));
	cv::rectangle(item->sheet.ink, area, cv::Scalar(0.6), std::max(1, dmPx / 4));
	PrintText(item->sheet, Pharmacy(rng), at + cv::Point(pad, pad + int(textH * 1.2)), textH,
	          0.15, true);
	// The title, Data Matrix, field lines and bars are drawn in that order, each draw coming after
	// the one before.
	AddCode(*item, dm, at + dmAt, dmPx, 0, false);
	for (size_t i = 0; i < fields.size(); ++i)
		PrintText(item->sheet, fields[i],
		          at + fieldsAt + cv::Point(0, int((double(i) + 1) * textH * 1.45)), textH,
		          0.12);
	AddCode(*item, bar, at + barAt, barPx, barH, true);
	return {w, h};
}

Item PackFace(Rng &rng, int width, int height)
{
	const bool white = rng.Chance(0.6);
	const double paper = white ? rng.Uniform(0.82, 0.93) : rng.Uniform(0.45, 0.75);
	Item item(width, height, paper);
	Sheet &s = item.sheet;
	// The band is darker by 0.3 or lighter by 0.15 than the paper, held within 0.1 to 0.95.
	PrintBand(s, rng, std::clamp(paper + (rng.Chance(0.5) ? -0.3 : 0.15), 0.1, 0.95));
	// Paper above 0.6 gets dark ink and darker paper gets light ink; white paper, drawn from 0.82
	// up, always takes dark ink.
	const double ink = paper > 0.6 ? rng.Uniform(0.05, 0.25) : rng.Uniform(0.85, 0.95);
	// The layout scales with the shorter side: a 1000 by 600 face puts the logo at (72, 72) and
	// the name 54 px tall.
	const double unit = std::min(width, height);
	PrintLogo(s, rng, cv::Point(int(unit * 0.12), int(unit * 0.12)), unit * 0.12, ink);
	static const char *brands[] = {"Ibuprofen", "Paracetamol", "Amoxicillin", "Metformin",
	                               "Omeprazol", "Cetirizin",   "Ramipril",    "Simvastatin"};
	PrintText(s, brands[rng.Int(0, 7)], cv::Point(int(unit * 0.06), int(unit * 0.36)),
	          unit * 0.09, ink, true);
	PrintText(s, std::to_string(rng.Int(1, 20) * 25) + " mg  " + Words(rng, 2),
	          cv::Point(int(unit * 0.06), int(unit * 0.48)), unit * 0.05, ink);
	PrintParagraphs(
	    s, rng,
	    cv::Rect(int(unit * 0.06), int(height * 0.78), int(width * 0.88), int(height * 0.2)),
	    unit * 0.035, ink);
	return item;
}

Item Sticker(Rng &rng, const Code &code, int modulePx)
{
	// EAN-13 bars are 60 modules tall and other codes 30; a two-dimensional code ignores the
	// height.
	const int barH = modulePx * (code.symbology == Symbology::Ean13 ? 60 : 30);
	const cv::Size cs = CodeSize(code, modulePx, barH, true);
	const double textH = std::max(10.0, modulePx * (code.linear() ? 4.0 : 1.6));
	const std::string line = Words(rng, rng.Int(2, 4));
	// Wide enough for the code or the text line plus 8 pixels, whichever is wider, with a module's
	// margin each side; the height adds 2.2 text heights for the line.
	const int w = std::max(cs.width, int(TextWidth(line, textH)) + 8) + 2 * modulePx,
	          h = cs.height + int(textH * 2.2) + 2 * modulePx;
	Item item(w, h, rng.Uniform(0.85, 0.94));
	// The code is centred across the sticker, one module below its top edge.
	AddCode(item, code, cv::Point((w - cs.width) / 2, modulePx), modulePx, barH, true);
	PrintText(item.sheet, line, cv::Point(modulePx * 2, h - int(textH * 0.7)), textH, 0.15);
	return item;
}

} // namespace vimbrel::bench
