// Degradation of a generated Data Matrix photograph: its scene, label print and camera view.
#include "PhotoDamage.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vimbrel::bench
{

Scene DrawScene(Kind kind, Damage damage, double severity, Rng &rng)
{
	Scene s;
	const double t = severity;
	auto grade = [&](double mild, double strong) {
		// Each call draws a fresh jitter from rng, so the order of grade and rng calls below fixes
		// which scene a seed yields. With severity 0.5 and zero jitter, grade(20, 40) gives 30; a
		// strong value below the mild one makes the result fall as severity rises.
		return mild + (strong - mild) * std::clamp(t + rng.Uniform(-0.1, 0.1), 0.0, 1.0);
	};
	// Every picture is a camera's: some tilt, blur, noise, JPEG and uneven light.
	const bool small = kind == Kind::Gs1Pack;
	// The baseline every damage starts from; the switch below overrides only the fields its damage
	// concerns.
	s.modulePx = small ? rng.Uniform(2.4, 6) : rng.Uniform(2.4, 5);
	s.paper = rng.Uniform(0.65, 0.9);
	s.ink = rng.Uniform(0.08, 0.3);
	s.quiet = rng.Int(2, 4);
	s.grain = rng.Uniform(0.01, 0.03);
	s.rotation = rng.Uniform(0, 360);
	s.tilt = rng.Uniform(0, 15);
	s.tiltAxis = rng.Uniform(0, 180);
	s.distance = rng.Uniform(2.5, 6);
	s.quarterTurns = rng.Int(0, 3);
	s.light = rng.Uniform(0.8, 1.05);
	s.gradient = rng.Uniform(0, 0.25);
	s.gradientAngle = rng.Uniform(0, 360);
	s.vignette = rng.Uniform(0, 0.15);
	s.gaussBlur = rng.Uniform(0.4, 0.7);
	s.noise = rng.Uniform(1.5, 4);
	s.jpegQuality = rng.Int(60, 90);
	s.printedSurround = rng.Chance(0.3);
	// Damage::Count is not a damage and leaves the baseline scene unchanged.
	switch (damage) {
	case Damage::Perspective:
		s.tilt = grade(20, 40);
		// Distance is in symbol sizes, so a smaller value gives a nearer camera and stronger
		// perspective.
		s.distance = grade(4, 1.6);
		break;
	case Damage::Cylinder:
		s.cylinder = grade(0.15, 0.7);
		s.cylinderLift = grade(0.1, 0.35) * (rng.Chance(0.5) ? 1 : -1);
		s.tilt = rng.Uniform(0, 8);
		s.highlights = rng.Chance(0.5) ? 1 : 0;
		s.highlightStrength = grade(0.15, 0.45);
		s.highlightSize = rng.Uniform(0.08, 0.15);
		break;
	case Damage::Defocus:
		// At least 3 pixels per module, so the blur radius stays well above Photograph's 0.3 pixel
		// threshold: 4 px modules at severity 0.5 give a 2 px disc.
		s.modulePx = std::max(s.modulePx, 3.0);
		s.defocus = s.modulePx * grade(0.25, 0.75);
		break;
	case Damage::Motion:
		s.motion = s.modulePx * grade(0.4, 1.4);
		s.motionAngle = rng.Uniform(0, 180);
		break;
	case Damage::LowLight:
		s.paper = rng.Uniform(0.55, 0.85);
		// Contrast shrinks with severity: paper 0.7 and full severity leave ink at 0.58.
		s.ink = s.paper - grade(0.35, 0.12);
		s.light = grade(0.9, 0.5);
		s.gradient = grade(0.3, 0.75);
		s.vignette = grade(0.1, 0.35);
		s.shadow = rng.Chance(0.5) ? grade(0.2, 0.55) : 0;
		s.shadowAngle = rng.Uniform(0, 360);
		s.noise = rng.Uniform(2, 5);
		break;
	case Damage::Specular:
		s.highlights = int(std::lround(grade(1, 3)));
		s.highlightStrength = grade(0.35, 0.9);
		s.highlightSize = grade(0.12, 0.35);
		s.tilt = rng.Uniform(5, 20);
		break;
	case Damage::Background:
		s.printedSurround = true;
		s.quiet = int(std::lround(grade(3, 1)));
		s.grain = grade(0.03, 0.12);
		break;
	case Damage::Growth:
		s.growth = grade(0.05, 0.25);
		s.gaussBlur = rng.Uniform(0.5, 0.8);
		break;
	case Damage::Shrink:
		s.dots = rng.Chance(0.5);
		s.dotSize = grade(0.85, 0.55);
		// Dots replace module growth; otherwise the squares are eroded by up to a quarter module.
		s.growth = s.dots ? 0 : -grade(0.05, 0.25);
		break;
	case Damage::LostEdges:
		s.lostEdges = int(std::lround(grade(1, 3)));
		s.scratches = int(std::lround(grade(0, 2)));
		// The chance of a nozzle dropout itself rises with severity, from 0 to 0.6.
		s.dropout = rng.Chance(grade(0, 0.6));
		s.errorShare = grade(0, 0.01);
		break;
	case Damage::Jpeg:
		s.jpegQuality = int(std::lround(grade(40, 8)));
		s.noise = grade(4, 14);
		break;
	case Damage::Camera:
		s.tilt = grade(10, 32);
		s.distance = grade(5, 2);
		s.gaussBlur = grade(0.5, 1.0);
		s.gradient = grade(0.15, 0.45);
		s.paper = rng.Uniform(0.6, 0.85);
		s.ink = s.paper - grade(0.5, 0.25);
		s.noise = grade(3, 7);
		s.jpegQuality = int(std::lround(grade(70, 35)));
		s.highlights = rng.Chance(0.4) ? 1 : 0;
		s.highlightStrength = grade(0.2, 0.5);
		s.growth = grade(0, 0.12) * (rng.Chance(0.5) ? 1 : -1);
		s.lostEdges = rng.Chance(grade(0, 0.4)) ? 1 : 0;
		if (rng.Chance(0.5)) {
			s.cylinder = grade(0.1, 0.45);
			s.cylinderLift = rng.Uniform(-0.2, 0.2);
		}
		break;
	case Damage::Count:
		break;
	}
	return s;
}

// A gap in the solid L, a run of the dotted edges lost or smeared, a corner torn off.
void LoseEdges(cv::Mat &mod, int count, double severity, Rng &rng)
{
	const int rows = mod.rows, cols = mod.cols;
	for (int i = 0; i < count; ++i) {
		// Values 2 and above tear a corner; they are reachable only when severity exceeds 0.5.
		const int what = rng.Int(0, severity > 0.5 ? 3 : 1);
		if (what == 0) { // gap in the L
			const bool left = rng.Chance(0.5);
			const int len =
			    rng.Int(2, std::max(2, int(severity * (left ? rows : cols) / 6)));
			// Starting at 1 keeps the corner module of each edge; e.g. 24 rows at severity 1 allow
			// gaps of 2 to 4 modules.
			const int at = rng.Int(1, std::max(1, (left ? rows : cols) - len - 1));
			for (int k = at; k < at + len; ++k)
				(left ? mod.at<uchar>(k, 0) : mod.at<uchar>(rows - 1, k)) = 0;
		} else if (what == 1) { // dotted edge run lost (light) or smeared (dark)
			const bool top = rng.Chance(0.5);
			const int len =
			    rng.Int(3, std::max(3, int(severity * (top ? cols : rows) / 5)));
			const int at = rng.Int(1, std::max(1, (top ? cols : rows) - len - 1));
			// Column 0 and the bottom row are the solid L, so their gaps are light; the top row
			// and right column take either value here.
			const uchar v = rng.Chance(0.7) ? 0 : 1;
			for (int k = at; k < at + len; ++k)
				(top ? mod.at<uchar>(0, k) : mod.at<uchar>(k, cols - 1)) = v;
		} else { // a corner torn off (severe pictures only)
			const int r = 2;
			const int cy = rng.Chance(0.5) ? 0 : rows - 1,
			          cx = rng.Chance(0.5) ? 0 : cols - 1;
			// Clears every module within 2.5 modules of the chosen corner, eight cells in all.
			for (int y = 0; y < rows; ++y)
				for (int x = 0; x < cols; ++x)
					if (std::hypot(y - cy, x - cx) < r + 0.5)
						mod.at<uchar>(y, x) = 0;
		}
	}
}

cv::Mat FlatLabel(const cv::Mat &modules, const Scene &s, int margin, Rng &rng)
{
	const int P = kFlatPx;
	const int quietPx = s.quiet * P;
	// The board is the symbol plus margin modules on each side, each module P by P label pixels,
	// with the symbol's top left at (x0, y0).
	const int w = (modules.cols + 2 * margin) * P, h = (modules.rows + 2 * margin) * P;
	const int x0 = margin * P, y0 = margin * P;
	cv::Mat board(h, w, CV_32F, cv::Scalar(s.paper));

	// The pack's own print beyond the quiet zone.
	const cv::Rect keep(x0 - quietPx, y0 - quietPx, modules.cols * P + 2 * quietPx,
	                    modules.rows * P + 2 * quietPx);
	// The busy print is copied only outside keep, so the quiet zone stays bare paper.
	if (s.printedSurround) {
		cv::Mat print(h, w, CV_32F, cv::Scalar(s.paper));
		for (int i = rng.Int(2, 5); i > 0; --i) {
			const cv::Point a(rng.Int(0, w), rng.Int(0, h));
			const cv::Point b(a.x + rng.Int(-w / 2, w / 2),
			                  a.y + rng.Int(-h / 3, h / 3));
			cv::rectangle(print, a, b, cv::Scalar(rng.Uniform(0.3, s.paper)),
			              cv::FILLED);
		}
		for (int i = rng.Int(6, 16); i > 0; --i) {
			std::string line;
			for (int k = rng.Int(4, 14); k > 0; --k)
				line += char(rng.Chance(0.2)   ? ' '
				             : rng.Chance(0.5) ? 'A' + rng.Int(0, 25)
				                               : '0' + rng.Int(0, 9));
			const double scale = P * rng.Uniform(0.06, 0.2);
			cv::putText(print, line, cv::Point(rng.Int(-w / 4, w), rng.Int(0, h)),
			            rng.Chance(0.5) ? cv::FONT_HERSHEY_SIMPLEX
			                            : cv::FONT_HERSHEY_DUPLEX,
			            scale, cv::Scalar(rng.Uniform(0.0, s.ink + 0.15)),
			            std::max(1, int(scale * 2)), cv::LINE_AA);
		}
		for (int i = rng.Int(1, 4); i > 0; --i) {
			const int y = rng.Int(0, h);
			cv::line(print, cv::Point(0, y), cv::Point(w, y + rng.Int(-h / 8, h / 8)),
			         cv::Scalar(rng.Uniform(0.0, 0.5)), rng.Int(P / 4, P), cv::LINE_AA);
		}
		cv::Mat mask(h, w, CV_8U, cv::Scalar(255));
		mask(keep).setTo(0);
		print.copyTo(board, mask);
	} else {
		// A plain pack colour a little way off the label.
		const int edge = std::max(quietPx + P * 3, int(margin * P * rng.Uniform(0.4, 0.9)));
		cv::Mat mask(h, w, CV_8U, cv::Scalar(255));
		mask(cv::Rect(x0 - edge, y0 - edge, modules.cols * P + 2 * edge,
		              modules.rows * P + 2 * edge) &
		     cv::Rect(0, 0, w, h))
		    .setTo(0);
		board.setTo(cv::Scalar(rng.Uniform(0.35, 0.95)), mask);
	}

	// The symbol: square modules grown or shrunk, or round dots.
	cv::Mat ink(h, w, CV_8U, cv::Scalar(0));
	for (int y = 0; y < modules.rows; ++y)
		for (int x = 0; x < modules.cols; ++x) {
			if (!modules.at<uchar>(y, x))
				continue;
			if (s.dots)
				cv::circle(ink, cv::Point(x0 + x * P + P / 2, y0 + y * P + P / 2),
				           int(std::lround(s.dotSize * P / 2)), cv::Scalar(255),
				           cv::FILLED, cv::LINE_8);
			else
				ink(cv::Rect(x0 + x * P, y0 + y * P, P, P)).setTo(255);
		}
	// Growth is a share of one module, so 0.15 moves every ink edge outwards (or inwards when
	// negative) by 0.15 of a module.
	const int g = int(std::lround(std::abs(s.growth) * P));
	if (g > 0) {
		const cv::Mat k =
		    cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * g + 1, 2 * g + 1));
		if (s.growth > 0)
			cv::dilate(ink, ink, k);
		else
			cv::erode(ink, ink, k);
	}
	// Scratches and a blocked nozzle take ink away.
	for (int i = 0; i < s.scratches; ++i) {
		const double a = rng.Uniform(0, kPi);
		const cv::Point c(x0 + rng.Int(0, modules.cols * P),
		                  y0 + rng.Int(0, modules.rows * P));
		const double len = P * rng.Uniform(4, 10);
		cv::line(ink, c - cv::Point(int(len * std::cos(a)), int(len * std::sin(a))),
		         c + cv::Point(int(len * std::cos(a)), int(len * std::sin(a))),
		         cv::Scalar(0), std::max(1, int(P * rng.Uniform(0.3, 0.6))), cv::LINE_8);
	}
	if (s.dropout) {
		const bool across = rng.Chance(0.5);
		const int at = across ? y0 + rng.Int(P, modules.rows * P - P)
		                      : x0 + rng.Int(P, modules.cols * P - P);
		const int t = std::max(1, int(P * rng.Uniform(0.2, 0.35)));
		if (across)
			ink(cv::Rect(0, at, w, t)).setTo(0);
		else
			ink(cv::Rect(at, 0, t, h)).setTo(0);
	}
	// The ink mask is 255 only over dark module pixels, so those alone take the ink level.
	board.setTo(cv::Scalar(s.ink), ink);

	// Board grain: fine and coarse.
	cv::Mat fine(h, w, CV_32F), coarse(h / 8 + 1, w / 8 + 1, CV_32F);
	// Seeded from rng, so the grain is as reproducible as the rest of the scene.
	cv::RNG cvRng(rng.Next());
	cvRng.fill(fine, cv::RNG::NORMAL, 0, s.grain);
	cvRng.fill(coarse, cv::RNG::NORMAL, 0, s.grain);
	cv::GaussianBlur(fine, fine, cv::Size(), 1.2);
	// Coarse noise drawn at an eighth of the size and upscaled gives blotches several pixels
	// across; the fine noise is doubled to stay visible after its blur.
	cv::resize(coarse, coarse, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
	board += fine * 2.0 + coarse;
	return board;
}

cv::Mat Photograph(const cv::Mat &flat, const cv::Size &symbolPx, const Scene &s, Rng &rng)
{
	const double W = flat.cols, H = flat.rows;
	// At the label centre one label pixel maps to this many supersampled picture pixels.
	const double scale =
	    kSuper * s.modulePx / kFlatPx; // picture pixels per label pixel, centre
	const double symHalfW = symbolPx.width / 2.0, symHalfH = symbolPx.height / 2.0;
	// Cylinder is the angle in radians that half the symbol width wraps around: 0.5 puts the
	// symbol edge half a radian round a radius of twice the half width; 0 keeps the label flat.
	const double radius = s.cylinder > 0 ? symHalfW / s.cylinder : 0;

	// Plane -> picture: rotate in the plane, tilt about an axis, look from `distance`.
	const double rot = s.rotation * kPi / 180, tilt = s.tilt * kPi / 180,
	             axis = s.tiltAxis * kPi / 180;
	const cv::Matx33d rz(std::cos(rot), -std::sin(rot), 0, std::sin(rot), std::cos(rot), 0, 0,
	                     0, 1);
	const double ax = std::cos(axis), ay = std::sin(axis), c = std::cos(tilt),
	             sn = std::sin(tilt);
	// Rotation by the tilt angle about the in-plane unit axis (ax, ay, 0).
	const cv::Matx33d rt(c + ax * ax * (1 - c), ax * ay * (1 - c), ay * sn, ax * ay * (1 - c),
	                     c + ay * ay * (1 - c), -ax * sn, -ay * sn, ax * sn, c);
	const cv::Matx33d view = rt * rz;
	const double dist = s.distance * std::max(symbolPx.width, symbolPx.height);
	// Plane points (x, y, 0) placed at depth dist in front of the camera; the third row becomes
	// the perspective divisor.
	cv::Matx33d hom(view(0, 0), view(0, 1), 0, view(1, 0), view(1, 1), 0, view(2, 0),
	                view(2, 1), dist);
	// Scaling by dist * scale makes a point near the centre map to scale times its plane
	// coordinates, whatever the distance.
	hom = cv::Matx33d(dist * scale, 0, 0, 0, dist * scale, 0, 0, 0, 1) * hom;
	auto forward = [&](double x, double y) {
		const cv::Vec3d p = hom * cv::Vec3d(x, y, 1);
		return cv::Point2d(p[0] / p[2], p[1] / p[2]);
	};
	// The picture frames the symbol with some of the pack around it.
	const double reach = 1.0 + rng.Uniform(0.25, 0.6);
	double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
	// 64 points on a circle stretched by 1.5 and clamped to plus or minus one trace a rounded
	// rectangle reach times the symbol size; their bent and projected images bound the picture.
	for (int i = 0; i < 64; ++i) {
		const double t = 2 * kPi * i / 64;
		double x = std::clamp(std::cos(t) * 1.5, -1.0, 1.0) * symHalfW * reach;
		double y = std::clamp(std::sin(t) * 1.5, -1.0, 1.0) * symHalfH * reach;
		if (radius > 0) {
			const double a = std::clamp(x / radius, -kPi / 2, kPi / 2);
			x = radius * std::sin(a);
			y += s.cylinderLift * radius * (1 - std::cos(a));
		}
		const cv::Point2d p = forward(x, y);
		minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
		minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
	}
	// Rounds up to the next multiple of 2 * kSuper above the extent, so the downscaled picture has
	// even sides; with a step of 8 an extent of 1000 becomes 1008.
	const int outW = (int(std::ceil(maxX - minX)) / (2 * kSuper) + 1) * 2 * kSuper;
	const int outH = (int(std::ceil(maxY - minY)) / (2 * kSuper) + 1) * 2 * kSuper;
	const cv::Matx33d inv = hom.inv();

	// Lighting in the picture: level, gradient, vignette, a soft shadow edge, highlights.
	std::vector<cv::Point3d> blobs; // x, y, radius
	for (int i = 0; i < s.highlights; ++i)
		blobs.emplace_back(rng.Uniform(0.2, 0.8) * outW, rng.Uniform(0.2, 0.8) * outH,
		                   s.highlightSize * std::min(outW, outH) * rng.Uniform(0.7, 1.3));
	const double bandAngle =
	    rng.Uniform(-0.6, 0.6); // highlight on a cylinder: a band along the axis
	const double ga = s.gradientAngle * kPi / 180, sa = s.shadowAngle * kPi / 180;
	const double shadowAt = rng.Uniform(-0.3, 0.3), diag = std::hypot(outW, outH) / 2;
	const double tableGrey = rng.Uniform(0.15, 0.6);

	cv::Mat mapX(outH, outW, CV_32F), mapY(outH, outW, CV_32F), lit(outH, outW, CV_32F),
	    shine(outH, outW, CV_32F);
	for (int py = 0; py < outH; ++py)
		for (int px = 0; px < outW; ++px) {
			// Each supersampled pixel centre, shifted by the bounding box's minimum, goes back
			// through the inverse homography to the plane.
			const cv::Vec3d q = inv * cv::Vec3d(px + minX + 0.5, py + minY + 0.5, 1);
			double x = q[0] / q[2], y = q[1] / q[2];
			double shade = 1, spec = 0;
			bool hidden = false;
			if (radius > 0) {
				// Points beyond the cylinder's silhouette get a map far outside the label, so
				// remap fills them with the table grey.
				if (std::abs(x) >= radius) {
					hidden = true;
				} else {
					const double a = std::asin(x / radius);
					y -= s.cylinderLift * radius * (1 - std::cos(a));
					// Unrolls the cylinder: the arc length becomes the flat label coordinate and
					// the lift is removed from y.
					x = radius * a;
					shade = 0.55 + 0.45 * std::cos(a - 0.3);
					if (s.highlights)
						spec = s.highlightStrength *
						       std::exp(-std::pow(
						           (a - bandAngle) / s.highlightSize, 2));
				}
			}
			// Label coordinates are centred, while the flat image's origin is its corner.
			mapX.at<float>(py, px) = hidden ? -1e4f : float(x + W / 2);
			mapY.at<float>(py, px) = hidden ? -1e4f : float(y + H / 2);
			// u and v run over plus or minus about one across the picture, so gradient and
			// vignette do not depend on the picture size.
			const double u = (px - outW / 2.0) / diag, v = (py - outH / 2.0) / diag;
			double l = s.light * shade *
			           (1 + s.gradient * (u * std::cos(ga) + v * std::sin(ga)) -
			            s.gradient / 2) *
			           (1 - s.vignette * (u * u + v * v));
			if (s.shadow > 0) {
				// A logistic edge along shadowAngle at shadowAt whose transition spans a few
				// module widths; far on the dark side it darkens by the full shadow share.
				const double d = (u * std::cos(sa) + v * std::sin(sa) - shadowAt) *
				                 diag / (6 * s.modulePx * kSuper);
				l *= 1 - s.shadow / (1 + std::exp(-d));
			}
			// Round highlights only on flat labels; a cylinder already got its band along the
			// axis.
			if (radius == 0)
				for (const cv::Point3d &b : blobs) {
					const double d2 =
					    (std::pow(px - b.x, 2) + std::pow(py - b.y, 2)) /
					    (b.z * b.z);
					spec += s.highlightStrength * std::exp(-d2 * 2);
				}
			// A floor of 0.02 keeps the darkest light from reaching zero, and the highlight is
			// capped at full white.
			lit.at<float>(py, px) = float(std::max(0.02, l));
			shine.at<float>(py, px) = float(std::min(1.0, spec));
		}

	// Anti-alias the label for the view's scale before sampling it.
	cv::Mat smooth;
	// The blur widens as the view shrinks the label, so fine modules do not alias when remap
	// samples them.
	cv::GaussianBlur(flat, smooth, cv::Size(), std::max(0.3, 0.45 / scale));
	cv::Mat reflect;
	cv::remap(smooth, reflect, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
	          cv::Scalar(tableGrey));
	// Highlights add light on top of the reflected label, so they can wash ink out.
	cv::Mat radiance = reflect.mul(lit) * 255.0 + shine * 255.0;

	// Optics at picture resolution.
	cv::Mat pic;
	// INTER_AREA averages each kSuper by kSuper block of the supersampled render into one picture
	// pixel.
	cv::resize(radiance, pic, cv::Size(outW / kSuper, outH / kSuper), 0, 0, cv::INTER_AREA);
	if (s.defocus > 0.3) {
		const int r = int(std::ceil(s.defocus));
		cv::Mat k(2 * r + 1, 2 * r + 1, CV_32F, cv::Scalar(0));
		cv::circle(k, cv::Point(r, r), r, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
		// A normalised disc of the defocus radius, so the mean brightness is kept.
		cv::filter2D(pic, pic, -1, k / cv::sum(k)[0], cv::Point(-1, -1), 0,
		             cv::BORDER_REPLICATE);
	}
	if (s.motion > 0.5) {
		// A line kernel motion pixels long at motionAngle; the +1 keeps its ends inside the
		// kernel.
		const int r = int(std::ceil(s.motion / 2)) + 1;
		cv::Mat k(2 * r + 1, 2 * r + 1, CV_32F, cv::Scalar(0));
		const double a = s.motionAngle * kPi / 180, h2 = s.motion / 2;
		cv::line(k, cv::Point2d(r - h2 * std::cos(a), r - h2 * std::sin(a)),
		         cv::Point2d(r + h2 * std::cos(a), r + h2 * std::sin(a)), cv::Scalar(1), 1,
		         cv::LINE_AA);
		cv::filter2D(pic, pic, -1, k / cv::sum(k)[0], cv::Point(-1, -1), 0,
		             cv::BORDER_REPLICATE);
	}
	if (s.gaussBlur > 0)
		cv::GaussianBlur(pic, pic, cv::Size(), s.gaussBlur);
	return SensorOutput(pic, s.noise, s.jpegQuality, rng);
}

// Adds the noise to pic itself, so the caller's float picture changes too.
cv::Mat SensorOutput(cv::Mat &pic, double noise, int jpegQuality, Rng &rng)
{
	cv::Mat grain(pic.size(), CV_32F);
	cv::RNG cvRng(rng.Next());
	cvRng.fill(grain, cv::RNG::NORMAL, 0, noise);
	pic += grain;
	cv::Mat grey;
	// convertTo saturates, so noise pushing values past 0 or 255 clips rather than wraps.
	pic.convertTo(grey, CV_8U);
	// A quality of 0 or less skips the JPEG round trip and returns the noisy grey image as it is.
	if (jpegQuality > 0) {
		std::vector<uchar> jpeg;
		cv::imencode(".jpg", grey, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpegQuality});
		grey = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
	}
	return grey;
}

} // namespace vimbrel::bench
