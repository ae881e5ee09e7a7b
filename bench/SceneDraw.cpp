// Printing on sheets, laying them into the view, and the camera's light, blur and noise.
#include "SceneDraw.h"

#include "PhotoDamage.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vimbrel::bench
{
namespace
{

// Quiet-zone width in modules, which callers multiply by modulePx: 10 for Code 128 and EAN-13, 3
// for QR and 2 for every other symbology.
int QuietModules(const Code &code)
{
	switch (code.symbology) {
	case Symbology::Code128:
	case Symbology::Ean13:
		return 10;
	case Symbology::QrCode:
		return 3;
	default:
		return 2;
	}
}

// Height of the human-readable line under bars: 16% of the bar height, never below 9 px. For
// example, 120 px bars give 19.2 and 40 px bars give 9.
double HumanHeight(int barHeight)
{
	return std::max(9.0, barHeight * 0.16);
}

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontCap = 22; // Hershey simplex cap height at scale 1

// Stroke width grows with text height: height/11, or height/6 when bold, rounded and at least 1. A
// 22 px line is 2 px thick, or 4 px when bold.
int Thickness(double height, bool bold)
{
	return std::max(1, int(std::lround(height / (bold ? 6 : 11))));
}

} // namespace

// Uses the same font scale and thickness as PrintText, so a measured width matches the printed
// one. The scale height/kFontCap makes `height` the cap height. The baseline offset OpenCV reports
// is discarded.
double TextWidth(const std::string &text, double height, bool bold)
{
	int base = 0;
	return cv::getTextSize(text, kFont, height / kFontCap, Thickness(height, bold), &base)
	    .width;
}

// The width is always the modules plus a quiet zone on both sides. Linear codes are one module of
// margin above and below the bars, plus 1.7 text heights when `human` is set. Code 128 with 100
// columns at modulePx 4 and barHeight 120 gives q=40, width 480 and height 120+8+ceil(32.64)=161.
// 2D codes have the quiet zone on all four sides.
cv::Size CodeSize(const Code &code, int modulePx, int barHeight, bool human)
{
	const int q = QuietModules(code) * modulePx;
	if (code.linear())
		return {code.modules.cols * modulePx + 2 * q,
		        barHeight + 2 * modulePx +
		            (human ? int(std::ceil(HumanHeight(barHeight) * 1.7)) : 0)};
	return {code.modules.cols * modulePx + 2 * q, code.modules.rows * modulePx + 2 * q};
}

cv::Rect PrintCode(Sheet &sheet, const Code &code, cv::Point at, int modulePx, int barHeight,
                   double ink, bool human)
{
	// The whole code area is first painted in the paper tone found at `at`, clamped into the sheet
	// and raised to at least 0.8. This keeps the quiet zone light even over a dark band. The
	// modules are then inked through a mask.
	const int q = QuietModules(code) * modulePx;
	const cv::Size size = CodeSize(code, modulePx, barHeight, human);
	const double paper = sheet.ink.at<float>(std::clamp(at.y, 0, sheet.ink.rows - 1),
	                                         std::clamp(at.x, 0, sheet.ink.cols - 1));
	sheet.ink(cv::Rect(at, size) & sheet.area()).setTo(cv::Scalar(std::max(paper, 0.8)));
	cv::Mat dark;
	cv::Rect modules;
	// Linear modules are stretched to barHeight rows and start one module below the top. 2D
	// modules are scaled by modulePx both ways and start after the quiet zone.
	if (code.linear()) {
		cv::resize(code.modules, dark, cv::Size(code.modules.cols * modulePx, barHeight), 0,
		           0, cv::INTER_NEAREST);
		modules = cv::Rect(at.x + q, at.y + modulePx, dark.cols, dark.rows);
	} else {
		cv::resize(code.modules, dark, cv::Size(), modulePx, modulePx, cv::INTER_NEAREST);
		modules = cv::Rect(at.x + q, at.y + q, dark.cols, dark.rows);
	}
	// Only the part of the modules inside the sheet is inked. Shifting the clipped rect by
	// modules.tl() picks the matching part of the mask. When nothing is inside, the unclipped rect
	// is returned and no bars are printed.
	const cv::Rect inside = modules & sheet.area();
	if (inside.empty())
		return modules;
	sheet.ink(inside).setTo(cv::Scalar(ink), dark(inside - modules.tl()));
	// The text is centred under the bars, with its baseline 1.45 text heights below them. This
	// fits within the 1.7 heights that CodeSize reserves.
	if (human && code.linear() && !code.human.empty()) {
		const double h = HumanHeight(barHeight);
		const double w = TextWidth(code.human, h, false);
		PrintText(sheet, code.human,
		          cv::Point(modules.x + int((modules.width - w) / 2),
		                    modules.br().y + int(h * 1.45)),
		          h, ink);
	}
	return modules;
}

// Joins `count` entries drawn from the fixed list with single spaces. A count of 0 gives an empty
// string.
std::string Words(Rng &rng, int count)
{
	static const char *words[] = {
	    "tablets", "film-coated", "mg",    "Ibuprofen", "Paracetamol", "Amoxicillin",
	    "for",     "oral",        "use",   "Read",      "the",         "package",
	    "leaflet", "before",      "Store", "below",     "25 C",        "keep",
	    "out",     "of",          "reach", "children",  "capsules",    "hard",
	    "Rx",      "only",        "each",  "contains",  "lactose",     "dose",
	    "daily",   "with",        "water", "Batch",     "EXP",         "LOT",
	    "Pharma",  "GmbH",        "Ltd",   "ml",        "solution",    "injection",
	    "100",     "20",          "500",   "x",         "N2",          "PZN",
	    "and",     "in",          "Qty",   "Item",      "Order",       "No.",
	    "Patient", "Ward",        "3B",    "Sodium",    "chloride",    "0.9%"};
	// Each word draws an index over the whole list, so the result depends only on the rng state.
	std::string s;
	for (int i = 0; i < count; ++i) {
		if (i)
			s += ' ';
		s += words[rng.Int(0, int(std::size(words)) - 1)];
	}
	return s;
}

// Antialiased, so glyph edges get tones between ink and paper. `baseline` is the left end of the
// baseline, as cv::putText takes it.
void PrintText(Sheet &sheet, const std::string &text, cv::Point baseline, double height, double ink,
               bool bold)
{
	cv::putText(sheet.ink, text, baseline, kFont, height / kFontCap, cv::Scalar(ink),
	            Thickness(height, bold), cv::LINE_AA);
}

// Text height is 0.6 of the line spacing, and the first baseline lies one spacing below the top of
// `area`. Each line is filled greedily.
void PrintParagraphs(Sheet &sheet, Rng &rng, cv::Rect area, double lineHeight, double ink)
{
	const double h = lineHeight * 0.6;
	for (double y = area.y + lineHeight; y <= area.br().y; y += lineHeight) {
		// With 8% chance a line becomes a bold heading of 1–3 words at 1.3 times the height, after
		// an extra 0.6-line gap. Filling stops when the heading would run past the bottom.
		if (rng.Chance(0.08)) { // a heading after a gap
			y += lineHeight * 0.6;
			if (y + lineHeight > area.br().y)
				break;
			PrintText(sheet, Words(rng, rng.Int(1, 3)), cv::Point(area.x, int(y)),
			          h * 1.3, ink, true);
			continue;
		}
		std::string line;
		// Words are added until the next one would overflow. The word that did not fit is dropped,
		// not carried to the next line. A first word wider than the area leaves the line empty.
		for (;;) {
			const std::string next = (line.empty() ? "" : line + " ") + Words(rng, 1);
			if (TextWidth(next, h, false) > area.width)
				break;
			line = next;
		}
		// Cuts the line to 30–80% of its characters, possibly mid-word. For example, 50 characters
		// with a draw of 5 keep 25.
		if (rng.Chance(0.12)) // the last line of a paragraph
			line = line.substr(0, line.size() * size_t(rng.Int(3, 8)) / 10);
		PrintText(sheet, line, cv::Point(area.x, int(y)), h, ink);
	}
}

void PrintTable(Sheet &sheet, Rng &rng, cv::Rect area, int rows, int cols, double ink)
{
	// Rule thickness is a sixteenth of the row height, at least 1. An area 420 px tall with 6 rows
	// gives 70/16 = 4 px.
	const int rule = std::max(1, area.height / rows / 16);
	const double rowH = double(area.height) / rows, colW = double(area.width) / cols;
	for (int r = 0; r <= rows; ++r)
		cv::line(sheet.ink, cv::Point(area.x, area.y + int(r * rowH)),
		         cv::Point(area.br().x, area.y + int(r * rowH)), cv::Scalar(ink), rule);
	// The left edge is always drawn. After any interior rule, a 30% draw skips the next rule and
	// merges two cells. Because Chance is evaluated first on every step, the rng is advanced even
	// at the edges.
	for (int c = 0; c <= cols; c += rng.Chance(0.3) && c > 0 && c < cols ? 2 : 1)
		cv::line(sheet.ink, cv::Point(area.x + int(c * colW), area.y),
		         cv::Point(area.x + int(c * colW), area.br().y), cv::Scalar(ink), rule);
	// Text fits both the row (45% of its height) and the column (a sixth of its width). Headers in
	// row 0 are bold words, and other cells are a number 1–999 or a word at even odds.
	const double h = std::min(rowH * 0.45, colW / 6);
	for (int r = 0; r < rows; ++r)
		for (int c = 0; c < cols; ++c) {
			std::string t = r == 0            ? Words(rng, 1)
			                : rng.Chance(0.5) ? std::to_string(rng.Int(1, 999))
			                                  : Words(rng, 1);
			// Characters are dropped from the end until the text fits the column less h of padding
			// on each side, but never below 2 characters.
			while (t.size() > 2 && TextWidth(t, h, r == 0) > colW - 2 * h)
				t.pop_back();
			// The baseline sits h/2 below the row's middle, so the cap height is centred
			// vertically.
			PrintText(sheet, t,
			          cv::Point(area.x + int(c * colW + h * 0.6),
			                    area.y + int(r * rowH + (rowH + h) / 2)),
			          h, ink, r == 0);
		}
}

void PrintLogo(Sheet &sheet, Rng &rng, cv::Point centre, double size, double ink)
{
	const int r = int(size / 2);
	// The letter is printed 0.6 lighter than the shape, capped at 0.95. For example, ink 0.1 gives
	// a letter at 0.7.
	const double paper = std::clamp(ink + 0.6, 0.0, 0.95);
	switch (rng.Int(0, 2)) {
	case 0:
		cv::circle(sheet.ink, centre, r, cv::Scalar(ink), cv::FILLED, cv::LINE_AA);
		break;
	case 1:
		cv::rectangle(sheet.ink, cv::Rect(centre.x - r, centre.y - r, 2 * r, 2 * r),
		              cv::Scalar(ink), cv::FILLED, cv::LINE_AA);
		break;
	// The two bars of the cross are 2*(r/3) wide and span the full size.
	default: { // a pharmacy cross
		const int t = r / 3;
		cv::rectangle(sheet.ink, cv::Rect(centre.x - t, centre.y - r, 2 * t, 2 * r),
		              cv::Scalar(ink), cv::FILLED);
		cv::rectangle(sheet.ink, cv::Rect(centre.x - r, centre.y - t, 2 * r, 2 * t),
		              cv::Scalar(ink), cv::FILLED);
	}
	}
	const std::string letter(1, char('A' + rng.Int(0, 25)));
	PrintText(sheet, letter,
	          cv::Point(centre.x - int(size * 0.22), centre.y + int(size * 0.22)), size * 0.45,
	          paper, true);
	static const char *makers[] = {"medipharm", "Vitalis",    "NORDA",
	                               "Kelmed",    "apotex lab", "Sanora"};
	// The maker's name goes to the right of the shape, in bold at 0.38 of the size.
	PrintText(sheet, makers[rng.Int(0, 5)],
	          cv::Point(centre.x + r + int(size * 0.2), centre.y + int(size * 0.18)),
	          size * 0.38, ink, true);
}

void PrintBand(Sheet &sheet, Rng &rng, double tone)
{
	// The band's top edge is a sine over 3 radians across the full width, starting at 10–80% of
	// the height. The bottom edge is `thick` lower with the phase shifted 0.7, so the band's width
	// varies.
	const int w = sheet.ink.cols, h = sheet.ink.rows;
	const double y0 = h * rng.Uniform(0.1, 0.8), amp = h * rng.Uniform(0.03, 0.15),
	             thick = h * rng.Uniform(0.08, 0.3), phase = rng.Uniform(0, 2 * kPi);
	std::vector<cv::Point> poly;
	for (int i = 0; i <= 32; ++i) {
		const double x = w * i / 32.0;
		poly.emplace_back(int(x), int(y0 + amp * std::sin(phase + x / w * 3)));
	}
	// The bottom edge is walked right to left, so the 66 points form one closed outline for
	// fillPoly.
	for (int i = 32; i >= 0; --i) {
		const double x = w * i / 32.0;
		poly.emplace_back(int(x),
		                  int(y0 + thick + amp * std::sin(phase + 0.7 + x / w * 3)));
	}
	cv::fillPoly(sheet.ink, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(tone),
	             cv::LINE_AA);
}

cv::Matx33d Placement(const Sheet &sheet, double cx, double cy, double degrees, double scale)
{
	// Rotates and scales about the sheet's centre, then moves that centre to (cx, cy). At 0
	// degrees and scale 0.5, a 1000x640 sheet centred at (500, 400) maps its corner (0, 0) to
	// (250, 240).
	const double a = degrees * kPi / 180, c = std::cos(a) * scale, s = std::sin(a) * scale;
	const double hx = sheet.ink.cols / 2.0, hy = sheet.ink.rows / 2.0;
	return {c, -s, cx - c * hx + s * hy, s, c, cy - s * hx - c * hy, 0, 0, 1};
}

cv::Matx33d CameraView(cv::Size frame, double degrees, double axisDegrees)
{
	// The focal length is 1.1 frame widths. The world plane sits f in front of the camera, centred
	// on the frame's middle.
	const double f = 1.1 * frame.width, cx = frame.width / 2.0, cy = frame.height / 2.0;
	const double t = degrees * kPi / 180, ax = std::cos(axisDegrees * kPi / 180),
	             ay = std::sin(axisDegrees * kPi / 180), c = std::cos(t), s = std::sin(t);
	// Rotation about the in-plane axis (ax, ay).
	const cv::Matx33d r(c + ax * ax * (1 - c), ax * ay * (1 - c), ay * s, ax * ay * (1 - c),
	                    c + ay * ay * (1 - c), -ax * s, -ay * s, ax * s, c);
	// Keeps the rotation's first two columns, since the plane has z = 0, and puts the distance f
	// in the third. At 0 degrees the whole product reduces to the identity: (x, y) maps to (f*x,
	// f*y, f), which divides back to (x, y).
	const cv::Matx33d plane(r(0, 0), r(0, 1), 0, r(1, 0), r(1, 1), 0, r(2, 0), r(2, 1), f);
	const cv::Matx33d k(f, 0, cx, 0, f, cy, 0, 0, 1);
	const cv::Matx33d centre(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
	return k * plane * centre;
}

// Corners in the order top-left, top-right, bottom-right, bottom-left, mapped through the full
// homography.
std::vector<cv::Point2f> Corners(const Sheet &sheet, const cv::Matx33d &toFrame)
{
	std::vector<cv::Point2f> in = {{0, 0},
	                               {float(sheet.ink.cols), 0},
	                               {float(sheet.ink.cols), float(sheet.ink.rows)},
	                               {0, float(sheet.ink.rows)}},
	                         out;
	cv::perspectiveTransform(in, out, cv::Mat(toFrame));
	return out;
}

void PlaceSheet(cv::Mat &frame, const Sheet &sheet, const cv::Matx33d &toFrame, double shadow)
{
	const std::vector<cv::Point2f> corners = Corners(sheet, toFrame);
	// The 40 px margin around the sheet's bounding box leaves room for the shadow's (7, 10) offset
	// and its blur. A sheet wholly outside the frame changes nothing.
	const int margin = 40;
	cv::Rect roi = cv::boundingRect(corners);
	roi = cv::Rect(roi.x - margin, roi.y - margin, roi.width + 2 * margin,
	               roi.height + 2 * margin) &
	      cv::Rect(0, 0, frame.cols, frame.rows);
	if (roi.empty())
		return;
	// Sheet pixels per frame pixel, to smooth the print before it is sampled.
	const double scale = std::sqrt(std::abs(cv::contourArea(corners)) /
	                               (double(sheet.ink.cols) * sheet.ink.rows));
	cv::Mat smooth = sheet.ink;
	if (scale < 0.9)
		cv::GaussianBlur(sheet.ink, smooth, cv::Size(), 0.45 / scale);
	const cv::Matx33d toRoi = cv::Matx33d(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1) * toFrame;
	cv::Mat printed, cover, dark;
	const cv::Mat ones(sheet.ink.size(), CV_32F, cv::Scalar(1));
	// Warping with a zero border makes `printed` already weighted by coverage. `cover` warps a
	// sheet of ones, so its antialiased edge gives fractional coverage.
	cv::warpPerspective(smooth, printed, cv::Mat(toRoi), roi.size(), cv::INTER_LINEAR,
	                    cv::BORDER_CONSTANT, cv::Scalar(0));
	cv::warpPerspective(ones, cover, cv::Mat(toRoi), roi.size(), cv::INTER_LINEAR,
	                    cv::BORDER_CONSTANT, cv::Scalar(0));
	cv::Mat target = frame(roi);
	if (shadow > 0) {
		// The shadow is the sheet's footprint shifted 7 px right and 10 px down, blurred with
		// sigma 9. It scales what lies under it by 1 - dark*shadow, so sheets placed earlier are
		// darkened too.
		const cv::Matx33d offset = cv::Matx33d(1, 0, 7, 0, 1, 10, 0, 0, 1) * toRoi;
		cv::warpPerspective(ones, dark, cv::Mat(offset), roi.size(), cv::INTER_LINEAR,
		                    cv::BORDER_CONSTANT, cv::Scalar(0));
		cv::GaussianBlur(dark, dark, cv::Size(), 9);
		target = target.mul(1 - dark * shadow);
	}
	// Blends the print over the surface by coverage. `frame` must be single-channel CV_32F for
	// these products.
	target = target.mul(1 - cover) + printed;
	// mul builds new matrices, so `target` no longer shares `frame`'s data and must be copied
	// back.
	target.copyTo(frame(roi));
}

void Surface(cv::Mat &frame, Rng &rng, double tone, bool ribbed, double grainDepth)
{
	// OpenCV's RNG is seeded from the bench rng, so the grain repeats for a given seed.
	cv::RNG cvRng(rng.Next());
	frame.setTo(cv::Scalar(tone));
	if (ribbed) {
		// Ribs are vertical stripes: a sine of amplitude 0.05 with a period of 40–90 px.
		const double period = rng.Uniform(40, 90);
		cv::Mat row(1, frame.cols, CV_32F);
		for (int x = 0; x < frame.cols; ++x)
			row.at<float>(0, x) = float(0.05 * std::sin(2 * kPi * x / period));
		frame += cv::repeat(row, frame.rows, 1);
	}
	// Grain stretched one way, as wood or brushed laminate shows it.
	const bool across = rng.Chance(0.5);
	// Each noise sample covers 24 px along one axis and 3 px along the other, so the smoothed
	// grain forms streaks one way.
	cv::Mat grain = across ? cv::Mat(frame.rows / 24 + 1, frame.cols / 3 + 1, CV_32F)
	                       : cv::Mat(frame.rows / 3 + 1, frame.cols / 24 + 1, CV_32F);
	cvRng.fill(grain, cv::RNG::NORMAL, 0, grainDepth);
	cv::resize(grain, grain, frame.size(), 0, 0, cv::INTER_CUBIC);
	frame += grain;
}

Look DrawLook(Rng &rng)
{
	Look l;
	// Frame kinds may override these values after the draw. blurFar never falls below blur.
	// jpegQuality is 0 half the time and otherwise 80–92, and is passed to SensorOutput as is.
	l.light = rng.Uniform(0.85, 1.08);
	l.gradient = rng.Uniform(0.1, 0.35);
	l.vignette = rng.Uniform(0.05, 0.25);
	l.glares = rng.Int(0, 2);
	l.blur = rng.Uniform(0.5, 0.8);
	l.blurFar = l.blur + rng.Uniform(0, 0.5);
	l.noise = rng.Uniform(2, 4);
	l.jpegQuality = rng.Chance(0.5) ? rng.Int(80, 92) : 0;
	return l;
}

cv::Mat CameraFrame(const cv::Mat &scene, const Look &look, Rng &rng)
{
	const int w = scene.cols, h = scene.rows;
	// Light: level, a gradient across, vignette and glare, drawn coarse and smoothed up.
	cv::Mat light(h / 8, w / 8, CV_32F), glare(h / 8, w / 8, CV_32F, cv::Scalar(0));
	const double ga = rng.Uniform(0, 2 * kPi);
	std::vector<cv::Point3d> blobs;
	for (int i = 0; i < look.glares; ++i)
		blobs.emplace_back(rng.Uniform(0.1, 0.9) * light.cols,
		                   rng.Uniform(0.1, 0.9) * light.rows, rng.Uniform(15, 50));
	const double strength = rng.Uniform(0.1, 0.3);
	for (int y = 0; y < light.rows; ++y)
		for (int x = 0; x < light.cols; ++x) {
			// Both u and v are divided by the width, so the vignette is round. At a 4:3 corner,
			// u=0.5 and v=0.375 give r²=0.39. With a vignette of 0.25, light there is
			// 1-4*0.25*0.39 = 0.61 of the level.
			const double u = (x - light.cols / 2.0) / light.cols,
			             v = (y - light.rows / 2.0) / light.cols;
			light.at<float>(y, x) =
			    float(look.light *
			          (1 + look.gradient * (u * std::cos(ga) + v * std::sin(ga))) *
			          (1 - look.vignette * 4 * (u * u + v * v)));
			for (const cv::Point3d &b : blobs)
				glare.at<float>(y, x) +=
				    float(strength *
				          std::exp(-(std::pow(x - b.x, 2) + std::pow(y - b.y, 2)) /
				                   (b.z * b.z)));
		}
	cv::resize(light, light, scene.size(), 0, 0, cv::INTER_LINEAR);
	cv::resize(glare, glare, scene.size(), 0, 0, cv::INTER_LINEAR);
	// Reflectance times light, plus glare, scaled to 8-bit levels. `scene` must be single-channel
	// CV_32F.
	cv::Mat radiance = (scene.mul(light) + glare) * 255.0;
	// Optics: sharper near the camera (bottom of the frame) than far.
	cv::Mat near, far;
	cv::GaussianBlur(radiance, near, cv::Size(), look.blur);
	// The second blur and blend are done only when the far sigma is clearly larger. The weight
	// runs from 1 at the top row to nearly 0 at the bottom, so the top takes the far blur.
	if (look.blurFar - look.blur > 0.05) {
		cv::GaussianBlur(radiance, far, cv::Size(), look.blurFar);
		cv::Mat ramp(h, 1, CV_32F);
		for (int y = 0; y < h; ++y)
			ramp.at<float>(y, 0) = float(1.0 - double(y) / h);
		cv::Mat weight = cv::repeat(ramp, 1, w);
		near = near.mul(1 - weight) + far.mul(weight);
	}
	return SensorOutput(near, look.noise, look.jpegQuality, rng);
}

} // namespace vimbrel::bench
