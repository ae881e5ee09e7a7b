// Data Matrix as a camera sees it on packs and labels: generated GS1 pack codes and large
// multi-region symbols, each group degraded one way from mild to severe (perspective, curvature,
// blur, light, glare, print, lost edge modules, JPEG) over a camera's usual tilt, blur and noise,
// read by the engine at the picture's own size and in an 8 MP frame.
//
//   bench_datamatrix_photos [--write DIR] [--zxing] [--groups REGEX] [--no-decode] [flags of
//                           Google Benchmark]
//
// Every picture comes from a fixed seed, so each run makes the same pictures. --write saves them
// in the layout of a photograph corpus (one datamatrix-N folder per kind and damage, each picture
// beside a .txt with its exact content, GS1 separators as the byte 0x1d) with an index.tsv of
// each picture's parameters, for the corpus scripts and other decoders. --groups picks folders by
// name or by "kind/damage" (e.g. 'gs1-pack/.*'). The table gives recall per folder, per kind and
// per damage, with the engine's mean time per 8 MP frame; --zxing adds plain ZXing-cpp's reads
// (try-harder, rotation, no downscaling). Google Benchmark then times the 8 MP frames of each
// kind, one frame an iteration.
#include "Zeda.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zint.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

constexpr int kFrameWidth = 3264;
constexpr int kFrameHeight = 2448;
constexpr int kFlatPx = 8;   // label pixels per module before the camera's view
constexpr int kSuper = 2;    // the view is drawn at twice the picture's resolution
constexpr char kGs = '\x1d'; // GS1 field separator as decoders give it
constexpr double kPi = 3.14159265358979323846;

using Clock = std::chrono::steady_clock;

// Portable draws from a fixed seed (the standard distributions differ between libraries).
class Rng
{
public:
	explicit Rng(uint64_t seed) : engine_(seed) {}
	double Uniform(double lo, double hi)
	{
		return lo + (hi - lo) * double(engine_() >> 11) * 0x1.0p-53;
	}
	int Int(int lo, int hi) // inclusive
	{
		return lo + int(engine_() % uint64_t(hi - lo + 1));
	}
	bool Chance(double p) { return Uniform(0, 1) < p; }
	double Normal()
	{
		const double u = Uniform(1e-12, 1), v = Uniform(0, 1);
		return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
	}
	uint64_t Next() { return engine_(); }

private:
	std::mt19937_64 engine_;
};

// ---------------------------------------------------------------------------------------------
// Contents and symbols
// ---------------------------------------------------------------------------------------------

enum class Kind { Gs1Pack, MultiRegion };
const char *KindName(Kind k)
{
	return k == Kind::Gs1Pack ? "gs1-pack" : "multi-region";
}

enum class Damage {
	Perspective,
	Cylinder,
	Defocus,
	Motion,
	LowLight,
	Specular,
	Background,
	Growth,
	Shrink,
	LostEdges,
	Jpeg,
	Camera,
	Count
};
const char *DamageName(Damage d)
{
	static const char *names[] = {"perspective",  "cylinder",   "defocus",    "motion-blur",
	                              "low-light",    "specular",   "background", "print-growth",
	                              "print-shrink", "lost-edges", "jpeg-noise", "camera-mix"};
	return names[int(d)];
}

// libzint's size numbers: 8..24 square 24x24..144x144, 25..30 rectangular 8x18..16x48.
struct SymbolSize {
	int zint, rows, cols;
};
const std::vector<SymbolSize> &Gs1Sizes()
{
	static const std::vector<SymbolSize> s = {
	    {8, 24, 24},  {9, 26, 26},  {10, 32, 32}, {11, 36, 36},   {12, 40, 40},
	    {13, 44, 44}, {14, 48, 48}, {15, 52, 52}, {16, 64, 64},   {17, 72, 72},
	    {18, 80, 80}, {19, 88, 88}, {20, 96, 96}, {21, 104, 104}, {25, 8, 18},
	    {26, 8, 32},  {27, 12, 26}, {28, 12, 36}, {29, 16, 36},   {30, 16, 48}};
	return s;
}
const std::vector<SymbolSize> &LargeSizes()
{
	static const std::vector<SymbolSize> s = {
	    {10, 32, 32}, {11, 36, 36},   {12, 40, 40},   {13, 44, 44},   {14, 48, 48},
	    {15, 52, 52}, {16, 64, 64},   {17, 72, 72},   {18, 80, 80},   {19, 88, 88},
	    {20, 96, 96}, {21, 104, 104}, {22, 120, 120}, {23, 132, 132}, {24, 144, 144}};
	return s;
}

// Module matrix (1 = dark) of a libzint Data Matrix of the given size; empty when it does not fit.
cv::Mat ZintDataMatrix(const std::string &data, int zintSize, bool gs1)
{
	std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(),
	                                                             ZBarcode_Delete);
	symbol->symbology = BARCODE_DATAMATRIX;
	symbol->option_2 = zintSize;
	symbol->input_mode = gs1 ? GS1_MODE : DATA_MODE;
	const int rc =
	    ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(data.data()),
	                    static_cast<int>(data.size()));
	if (rc >= ZINT_ERROR)
		return {};
	cv::Mat modules(symbol->rows, symbol->width, CV_8U);
	for (int y = 0; y < symbol->rows; ++y)
		for (int x = 0; x < symbol->width; ++x)
			modules.at<uchar>(y, x) = (symbol->encoded_data[y][x >> 3] >> (x & 7)) & 1;
	return modules;
}

std::string Digits(Rng &rng, int n)
{
	std::string s;
	for (int i = 0; i < n; ++i)
		s += char('0' + rng.Int(0, 9));
	return s;
}

std::string Gtin14(Rng &rng)
{
	std::string d = Digits(rng, 1) + "40" + Digits(rng, 10); // indicator, prefix, item
	int sum = 0;
	for (int i = 0; i < 13; ++i)
		sum += (d[size_t(i)] - '0') * (i % 2 == 0 ? 3 : 1);
	return d + char('0' + (10 - sum % 10) % 10);
}

std::string Date(Rng &rng)
{
	char b[8];
	snprintf(b, sizeof b, "%02d%02d%02d", rng.Int(24, 35), rng.Int(1, 12), rng.Int(0, 28));
	return b;
}

// Batch and serial numbers: upper case and digits, now and then a dash or slash.
std::string Field(Rng &rng, int n)
{
	static const char alnum[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
	std::string s;
	for (int i = 0; i < n; ++i)
		s += (i > 0 && i < n - 1 && rng.Chance(0.05)) ? (rng.Chance(0.5) ? '-' : '/')
		                                              : alnum[rng.Int(0, 33)];
	return s;
}

// A pack code: libzint's bracketed input and the text a decoder gives (FNC1 after a field of
// variable length that is followed by another field becomes GS).
struct Gs1Content {
	std::string zintInput, text;
};

Gs1Content PackContent(Rng &rng, int maxText)
{
	struct Ai {
		std::string ai, value;
		bool fixed;
	};
	std::vector<Ai> ais;
	for (int attempt = 0;; ++attempt) {
		ais.clear();
		const int budget = std::max(8, maxText);
		if (budget >= 16)
			ais.push_back({"01", Gtin14(rng), true});
		if (budget >= 24 || budget < 16)
			ais.push_back({"17", Date(rng), true});
		int left = budget - 8 * (budget < 16) - 16 * (budget >= 16) - 8 * (budget >= 24);
		if (left >= 6) {
			// Batch and serial share what is left; the order on packs varies.
			const bool both = left >= 10;
			const int batch =
			    both ? rng.Int(3, std::min(20, left / 2 - 2)) : std::min(20, left - 3);
			const int serial = both ? std::min(20, left - batch - 6) : 0;
			std::vector<Ai> vars;
			if (batch >= 1)
				vars.push_back({"10", Field(rng, batch), false});
			if (serial >= 1)
				vars.push_back({"21", Field(rng, serial), false});
			if (rng.Chance(0.5))
				std::reverse(vars.begin(), vars.end());
			// Serial before the expiry on some packs.
			for (Ai &v : vars)
				ais.insert(rng.Chance(0.3) && ais.size() > 1 ? ais.end() - 1
				                                             : ais.end(),
				           v);
		}
		Gs1Content c;
		for (size_t i = 0; i < ais.size(); ++i) {
			c.zintInput += "[" + ais[i].ai + "]" + ais[i].value;
			c.text += ais[i].ai + ais[i].value;
			if (!ais[i].fixed && i + 1 < ais.size())
				c.text += kGs;
		}
		if (int(c.text.size()) <= maxText || attempt > 50)
			return c;
	}
}

// A label text for the large symbols: part numbers, quantities, lots and free text.
std::string LabelText(Rng &rng, size_t length)
{
	static const char *words[] = {"PN",   "QTY",   "LOT",  "MFR",  "DATE", "REEL",  "CAP",
	                              "RES",  "10uF",  "X7R",  "0603", "SMD",  "TAPE",  "ROHS",
	                              "Vimb", "Label", "part", "Ohm",  "25V",  "batch", "CUSTPO"};
	static const char chars[] =
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	std::string s;
	while (s.size() < length) {
		switch (rng.Int(0, 3)) {
		case 0:
			s += words[rng.Int(0, 20)];
			break;
		case 1:
			s += Digits(rng, rng.Int(2, 9));
			break;
		default:
			for (int i = rng.Int(3, 8); i > 0; --i)
				s += chars[rng.Int(0, 61)];
		}
		s += " -/:.,;+"[rng.Int(0, 7)];
	}
	s.resize(length);
	return s;
}

struct Symbol {
	cv::Mat modules; // 1 = dark
	std::string text;
};

Symbol MakeSymbol(Kind kind, const SymbolSize &size, Rng &rng)
{
	Symbol s;
	if (kind == Kind::Gs1Pack) {
		for (int maxText = rng.Int(40, 70); s.modules.empty(); maxText -= 2) {
			if (maxText < 8)
				throw std::runtime_error("no GS1 content fits " +
				                         std::to_string(size.rows) + "x" +
				                         std::to_string(size.cols));
			const Gs1Content c = PackContent(rng, maxText);
			s.modules = ZintDataMatrix(c.zintInput, size.zint, true);
			s.text = c.text;
		}
		return s;
	}
	// The longest label text that fits, then 70-100 % of it (the symbol size is fixed).
	const std::string longText = LabelText(rng, 3200);
	size_t lo = 1, hi = longText.size();
	while (lo < hi) {
		const size_t mid = (lo + hi + 1) / 2;
		if (ZintDataMatrix(longText.substr(0, mid), size.zint, false).empty())
			hi = mid - 1;
		else
			lo = mid;
	}
	const size_t length = std::max<size_t>(1, size_t(double(lo) * rng.Uniform(0.7, 1.0)));
	s.text = longText.substr(0, length);
	s.modules = ZintDataMatrix(s.text, size.zint, false);
	return s;
}

// ---------------------------------------------------------------------------------------------
// Degradation
// ---------------------------------------------------------------------------------------------

// Everything that makes one picture, drawn from its seed.
struct Scene {
	// print
	double paper = 0.85, ink = 0.12; // reflectance
	double growth = 0;    // dark edge moves outwards by this share of a module (<0 shrinks)
	bool dots = false;    // modules printed as round dots (ink jet)
	double dotSize = 0.8; // their diameter in modules
	int quiet = 3;        // light modules around the symbol
	double grain = 0.02;  // board texture, reflectance
	bool printedSurround = false; // text and blocks printed around the quiet zone
	int lostEdges = 0;            // finder and timing damages
	int scratches = 0;
	bool dropout = false;  // a line of missing ink across (a blocked nozzle)
	double errorShare = 0; // data modules flipped
	// view
	double modulePx = 4;
	double rotation = 0, tilt = 0, tiltAxis = 0; // degrees
	double distance = 4;                         // camera distance in symbol widths
	double cylinder = 0;     // half the symbol's arc on a cylinder (rad), 0 = flat
	double cylinderLift = 0; // viewed from above/below the axis
	int quarterTurns = 0;
	// light
	double light = 1, gradient = 0, gradientAngle = 0, vignette = 0, shadow = 0,
	       shadowAngle = 0;
	int highlights = 0;
	double highlightStrength = 0, highlightSize = 0.3;
	// camera
	double gaussBlur = 0.4, defocus = 0, motion = 0, motionAngle = 0; // pixels
	double noise = 2;
	int jpegQuality = 0; // 0 = none
};

// `severity` (0..1) runs each damage from what most cameras and packs show to the worst that
// still leaves a readable symbol.
Scene DrawScene(Kind kind, Damage damage, double severity, Rng &rng)
{
	Scene s;
	const double t = severity;
	auto grade = [&](double mild, double strong) {
		return mild + (strong - mild) * std::clamp(t + rng.Uniform(-0.1, 0.1), 0.0, 1.0);
	};
	// Every picture is a camera's: some tilt, blur, noise, JPEG and uneven light.
	const bool small = kind == Kind::Gs1Pack;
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
	switch (damage) {
	case Damage::Perspective:
		s.tilt = grade(20, 40);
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
		s.modulePx = std::max(s.modulePx, 3.0);
		s.defocus = s.modulePx * grade(0.25, 0.75);
		break;
	case Damage::Motion:
		s.motion = s.modulePx * grade(0.4, 1.4);
		s.motionAngle = rng.Uniform(0, 180);
		break;
	case Damage::LowLight:
		s.paper = rng.Uniform(0.55, 0.85);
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
		s.growth = s.dots ? 0 : -grade(0.05, 0.25);
		break;
	case Damage::LostEdges:
		s.lostEdges = int(std::lround(grade(1, 3)));
		s.scratches = int(std::lround(grade(0, 2)));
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

// Finder and timing damage: a gap in the solid L, a run of the dotted edges lost or smeared, a
// corner torn off. Works on the module matrix (row 0 is the top; the L is the left column and
// the bottom row).
void LoseEdges(cv::Mat &mod, int count, double severity, Rng &rng)
{
	const int rows = mod.rows, cols = mod.cols;
	for (int i = 0; i < count; ++i) {
		const int what = rng.Int(0, severity > 0.5 ? 3 : 1);
		if (what == 0) { // gap in the L
			const bool left = rng.Chance(0.5);
			const int len =
			    rng.Int(2, std::max(2, int(severity * (left ? rows : cols) / 6)));
			const int at = rng.Int(1, std::max(1, (left ? rows : cols) - len - 1));
			for (int k = at; k < at + len; ++k)
				(left ? mod.at<uchar>(k, 0) : mod.at<uchar>(rows - 1, k)) = 0;
		} else if (what == 1) { // dotted edge run lost (light) or smeared (dark)
			const bool top = rng.Chance(0.5);
			const int len =
			    rng.Int(3, std::max(3, int(severity * (top ? cols : rows) / 5)));
			const int at = rng.Int(1, std::max(1, (top ? cols : rows) - len - 1));
			const uchar v = rng.Chance(0.7) ? 0 : 1;
			for (int k = at; k < at + len; ++k)
				(top ? mod.at<uchar>(0, k) : mod.at<uchar>(k, cols - 1)) = v;
		} else { // a corner torn off (severe pictures only)
			const int r = 2;
			const int cy = rng.Chance(0.5) ? 0 : rows - 1,
			          cx = rng.Chance(0.5) ? 0 : cols - 1;
			for (int y = 0; y < rows; ++y)
				for (int x = 0; x < cols; ++x)
					if (std::hypot(y - cy, x - cx) < r + 0.5)
						mod.at<uchar>(y, x) = 0;
		}
	}
}

// The printed label: reflectance at kFlatPx pixels a module, the symbol with its quiet zone in
// the middle of `margin` modules of pack print around it.
cv::Mat FlatLabel(const cv::Mat &modules, const Scene &s, int margin, Rng &rng)
{
	const int P = kFlatPx;
	const int quietPx = s.quiet * P;
	const int w = (modules.cols + 2 * margin) * P, h = (modules.rows + 2 * margin) * P;
	const int x0 = margin * P, y0 = margin * P;
	cv::Mat board(h, w, CV_32F, cv::Scalar(s.paper));

	// The pack's own print beyond the quiet zone.
	const cv::Rect keep(x0 - quietPx, y0 - quietPx, modules.cols * P + 2 * quietPx,
	                    modules.rows * P + 2 * quietPx);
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
	board.setTo(cv::Scalar(s.ink), ink);

	// Board grain: fine and coarse.
	cv::Mat fine(h, w, CV_32F), coarse(h / 8 + 1, w / 8 + 1, CV_32F);
	cv::RNG cvRng(rng.Next());
	cvRng.fill(fine, cv::RNG::NORMAL, 0, s.grain);
	cvRng.fill(coarse, cv::RNG::NORMAL, 0, s.grain);
	cv::GaussianBlur(fine, fine, cv::Size(), 1.2);
	cv::resize(coarse, coarse, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
	board += fine * 2.0 + coarse;
	return board;
}

// The camera: cylinder, then a tilted plane seen in perspective, lighting, optics, sensor, JPEG.
cv::Mat Photograph(const cv::Mat &flat, const cv::Size &symbolPx, const Scene &s, Rng &rng)
{
	const double W = flat.cols, H = flat.rows;
	const double scale =
	    kSuper * s.modulePx / kFlatPx; // picture pixels per label pixel, centre
	const double symHalfW = symbolPx.width / 2.0, symHalfH = symbolPx.height / 2.0;
	const double radius = s.cylinder > 0 ? symHalfW / s.cylinder : 0;

	// Plane -> picture: rotate in the plane, tilt about an axis, look from `distance`.
	const double rot = s.rotation * kPi / 180, tilt = s.tilt * kPi / 180,
	             axis = s.tiltAxis * kPi / 180;
	const cv::Matx33d rz(std::cos(rot), -std::sin(rot), 0, std::sin(rot), std::cos(rot), 0, 0,
	                     0, 1);
	const double ax = std::cos(axis), ay = std::sin(axis), c = std::cos(tilt),
	             sn = std::sin(tilt);
	const cv::Matx33d rt(c + ax * ax * (1 - c), ax * ay * (1 - c), ay * sn, ax * ay * (1 - c),
	                     c + ay * ay * (1 - c), -ax * sn, -ay * sn, ax * sn, c);
	const cv::Matx33d view = rt * rz;
	const double dist = s.distance * std::max(symbolPx.width, symbolPx.height);
	cv::Matx33d hom(view(0, 0), view(0, 1), 0, view(1, 0), view(1, 1), 0, view(2, 0),
	                view(2, 1), dist);
	hom = cv::Matx33d(dist * scale, 0, 0, 0, dist * scale, 0, 0, 0, 1) * hom;
	auto forward = [&](double x, double y) {
		const cv::Vec3d p = hom * cv::Vec3d(x, y, 1);
		return cv::Point2d(p[0] / p[2], p[1] / p[2]);
	};
	// The picture frames the symbol with some of the pack around it.
	const double reach = 1.0 + rng.Uniform(0.25, 0.6);
	double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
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
			const cv::Vec3d q = inv * cv::Vec3d(px + minX + 0.5, py + minY + 0.5, 1);
			double x = q[0] / q[2], y = q[1] / q[2];
			double shade = 1, spec = 0;
			bool hidden = false;
			if (radius > 0) {
				if (std::abs(x) >= radius) {
					hidden = true;
				} else {
					const double a = std::asin(x / radius);
					y -= s.cylinderLift * radius * (1 - std::cos(a));
					x = radius * a;
					shade = 0.55 + 0.45 * std::cos(a - 0.3);
					if (s.highlights)
						spec = s.highlightStrength *
						       std::exp(-std::pow(
						           (a - bandAngle) / s.highlightSize, 2));
				}
			}
			mapX.at<float>(py, px) = hidden ? -1e4f : float(x + W / 2);
			mapY.at<float>(py, px) = hidden ? -1e4f : float(y + H / 2);
			const double u = (px - outW / 2.0) / diag, v = (py - outH / 2.0) / diag;
			double l = s.light * shade *
			           (1 + s.gradient * (u * std::cos(ga) + v * std::sin(ga)) -
			            s.gradient / 2) *
			           (1 - s.vignette * (u * u + v * v));
			if (s.shadow > 0) {
				const double d = (u * std::cos(sa) + v * std::sin(sa) - shadowAt) *
				                 diag / (6 * s.modulePx * kSuper);
				l *= 1 - s.shadow / (1 + std::exp(-d));
			}
			if (radius == 0)
				for (const cv::Point3d &b : blobs) {
					const double d2 =
					    (std::pow(px - b.x, 2) + std::pow(py - b.y, 2)) /
					    (b.z * b.z);
					spec += s.highlightStrength * std::exp(-d2 * 2);
				}
			lit.at<float>(py, px) = float(std::max(0.02, l));
			shine.at<float>(py, px) = float(std::min(1.0, spec));
		}

	// Anti-alias the label for the view's scale before sampling it.
	cv::Mat smooth;
	cv::GaussianBlur(flat, smooth, cv::Size(), std::max(0.3, 0.45 / scale));
	cv::Mat reflect;
	cv::remap(smooth, reflect, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
	          cv::Scalar(tableGrey));
	cv::Mat radiance = reflect.mul(lit) * 255.0 + shine * 255.0;

	// Optics at picture resolution.
	cv::Mat pic;
	cv::resize(radiance, pic, cv::Size(outW / kSuper, outH / kSuper), 0, 0, cv::INTER_AREA);
	if (s.defocus > 0.3) {
		const int r = int(std::ceil(s.defocus));
		cv::Mat k(2 * r + 1, 2 * r + 1, CV_32F, cv::Scalar(0));
		cv::circle(k, cv::Point(r, r), r, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
		cv::filter2D(pic, pic, -1, k / cv::sum(k)[0], cv::Point(-1, -1), 0,
		             cv::BORDER_REPLICATE);
	}
	if (s.motion > 0.5) {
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
	cv::Mat noise(pic.size(), CV_32F);
	cv::RNG cvRng(rng.Next());
	cvRng.fill(noise, cv::RNG::NORMAL, 0, s.noise);
	pic += noise;
	cv::Mat grey;
	pic.convertTo(grey, CV_8U);
	if (s.jpegQuality > 0) {
		std::vector<uchar> jpeg;
		cv::imencode(".jpg", grey, jpeg, {cv::IMWRITE_JPEG_QUALITY, s.jpegQuality});
		grey = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
	}
	return grey;
}

struct Picture {
	std::string folder, name, text;
	Kind kind;
	Damage damage;
	cv::Mat grey;
	std::string params;
};

std::string FolderName(Kind kind, Damage damage)
{
	return "datamatrix-" +
	       std::to_string((kind == Kind::Gs1Pack ? 100 : 200) + int(damage) + 1);
}

// A clean symbol must read back as the text the set promises (GS1 separators included).
void CheckReadsBack(const Symbol &sym, Kind kind, const SymbolSize &size)
{
	cv::Mat img;
	cv::resize(sym.modules, img, cv::Size(), 4, 4, cv::INTER_NEAREST);
	img = 255 - img * 255;
	cv::copyMakeBorder(img, img, 16, 16, 16, 16, cv::BORDER_CONSTANT, cv::Scalar(255));
	ZXing::DecodeHints hints;
	hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
	const ZXing::Result r = ZXing::ReadBarcode(
	    ZXing::ImageView(img.data, img.cols, img.rows, ZXing::ImageFormat::Lum), hints);
	if (r.text() != sym.text)
		throw std::runtime_error(std::string("generated ") + KindName(kind) + " " +
		                         std::to_string(size.rows) + "x" +
		                         std::to_string(size.cols) + " reads back as \"" +
		                         r.text() + "\", not \"" + sym.text + "\"");
}

// The whole set, in a fixed order from fixed seeds.
std::vector<Picture> MakePictures(const std::regex &groups)
{
	std::vector<Picture> all;
	for (Kind kind : {Kind::Gs1Pack, Kind::MultiRegion})
		for (int d = 0; d < int(Damage::Count); ++d) {
			const Damage damage = Damage(d);
			const std::string folder = FolderName(kind, damage);
			if (!std::regex_match(folder, groups) &&
			    !std::regex_match(
			        std::string(KindName(kind)) + "/" + DamageName(damage), groups))
				continue;
			const auto &sizes = kind == Kind::Gs1Pack ? Gs1Sizes() : LargeSizes();
			// Severities spread evenly over the group, in an order unrelated to the
			// sizes.
			std::vector<double> severity(sizes.size());
			Rng order(0x5EEDull + uint64_t(kind == Kind::MultiRegion) * 0x100 +
			          uint64_t(d));
			for (size_t i = 0; i < sizes.size(); ++i)
				severity[i] =
				    (double(i) + order.Uniform(0, 1)) / double(sizes.size());
			for (size_t i = sizes.size(); i > 1; --i)
				std::swap(severity[i - 1],
				          severity[size_t(order.Int(0, int(i) - 1))]);
			for (size_t i = 0; i < sizes.size(); ++i) {
				const SymbolSize &size = sizes[i];
				Rng rng(0x5EED0000ull +
				        uint64_t(kind == Kind::MultiRegion) * 0x10000 +
				        uint64_t(d) * 0x100 + i);
				Symbol sym = MakeSymbol(kind, size, rng);
				CheckReadsBack(sym, kind, size);
				const Scene scene = DrawScene(kind, damage, severity[i], rng);
				cv::Mat modules = sym.modules.clone();
				if (scene.lostEdges)
					LoseEdges(modules, scene.lostEdges, severity[i], rng);
				if (scene.errorShare > 0)
					for (int k = int(scene.errorShare * modules.total()); k > 0;
					     --k) {
						const int y = rng.Int(1, modules.rows - 2),
						          x = rng.Int(1, modules.cols - 2);
						modules.at<uchar>(y, x) ^= 1;
					}
				for (int t = 0; t < scene.quarterTurns; ++t)
					cv::rotate(modules, modules, cv::ROTATE_90_CLOCKWISE);
				const int margin = std::max(12, modules.cols * 3 / 4);
				const cv::Mat flat = FlatLabel(modules, scene, margin, rng);
				Picture p;
				p.kind = kind;
				p.damage = damage;
				p.folder = folder;
				char name[64];
				snprintf(name, sizeof name, "%02zu-%dx%d.png", i + 1, size.rows,
				         size.cols);
				p.name = name;
				p.text = sym.text;
				p.grey = Photograph(
				    flat, cv::Size(modules.cols * kFlatPx, modules.rows * kFlatPx),
				    scene, rng);
				char params[320];
				snprintf(params, sizeof params,
				         "%s\t%s\t%.2f\t%dx%d\t%zu\t%.1f\t%.0f\t%.0f\t%.2f\t%.2f\t%"
				         ".2f\t%.2f\t%.2f\t%.2f\t%d\t%.1f\t%d",
				         KindName(kind), DamageName(damage), severity[i], size.rows,
				         size.cols, sym.text.size(), scene.modulePx, scene.rotation,
				         scene.tilt, scene.cylinder, scene.defocus, scene.motion,
				         scene.paper - scene.ink, scene.growth,
				         scene.highlightStrength * scene.highlights,
				         scene.lostEdges, scene.noise, scene.jpegQuality);
				p.params = params;
				all.push_back(std::move(p));
			}
		}
	return all;
}

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

struct Engine {
	std::unique_ptr<BarDecodeBlock> block = std::make_unique<BarDecodeBlock>();
	cv::Mat frame = cv::Mat(kFrameHeight, kFrameWidth, CV_8U);

	// Reads an upright picture; `inFrame` pastes it unscaled in the centre of an 8 MP frame.
	bool Reads(const cv::Mat &grey, const std::string &text, bool inFrame, double &ms)
	{
		cv::Mat bottomUp;
		if (inFrame) {
			frame.setTo(128);
			const int x = (kFrameWidth - grey.cols) / 2,
			          y = (kFrameHeight - grey.rows) / 2;
			// Bottom row first: the upright picture lands flipped at the mirrored
			// place.
			cv::flip(
			    grey,
			    frame(cv::Rect(x, kFrameHeight - y - grey.rows, grey.cols, grey.rows)),
			    0);
			bottomUp = frame;
		} else {
			cv::flip(grey, bottomUp, 0);
		}
		block->width = bottomUp.cols;
		block->height = bottomUp.rows;
		block->image = bottomUp.data;
		const Clock::time_point start = Clock::now();
		const int n = ZediDecodeMultiBar(block.get());
		ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
		for (int i = 0; i < n; ++i) {
			const tagBarResult &r = block->results[i];
			if (r.type == ZEDA_TYPE_DATAMATRIX && r.text &&
			    std::string(r.text, size_t(r.length)) == text)
				return true;
		}
		return false;
	}
};

// Plain ZXing-cpp, in a child process (1.4 can abort on an assertion).
bool ZxingReads(const cv::Mat &grey, const std::string &text, bool inFrame)
{
	cv::Mat img = grey;
	if (inFrame) {
		img = cv::Mat(kFrameHeight, kFrameWidth, CV_8U, cv::Scalar(128));
		grey.copyTo(img(cv::Rect((kFrameWidth - grey.cols) / 2,
		                         (kFrameHeight - grey.rows) / 2, grey.cols, grey.rows)));
	}
	const pid_t child = fork();
	if (child == 0) {
		alarm(120);
		ZXing::DecodeHints hints;
		hints.setTryHarder(true).setTryRotate(true).setTryDownscale(false).setBinarizer(
		    ZXing::Binarizer::LocalAverage);
		const ZXing::Results results =
		    ZXing::ReadBarcodes(ZXing::ImageView(img.data, img.cols, img.rows,
		                                         ZXing::ImageFormat::Lum, int(img.step[0])),
		                        hints);
		for (const ZXing::Result &r : results)
			if (r.text() == text)
				_exit(0);
		_exit(1);
	}
	int status = 0;
	waitpid(child, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Tally {
	int pictures = 0, engine[2] = {0, 0}, zxing[2] = {0, 0};
	double frameMs = 0, frameMaxMs = 0;
	void Add(const Tally &t)
	{
		pictures += t.pictures;
		for (int v = 0; v < 2; ++v)
			engine[v] += t.engine[v], zxing[v] += t.zxing[v];
		frameMs += t.frameMs;
		frameMaxMs = std::max(frameMaxMs, t.frameMaxMs);
	}
};

void PrintRow(const std::string &name, const Tally &t, bool zxing)
{
	auto pct = [&](int k) {
		char b[24];
		snprintf(b, sizeof b, "%3d %3.0f%%", k, t.pictures ? 100.0 * k / t.pictures : 0.0);
		return std::string(b);
	};
	printf("%-40s %4d | %9s %9s", name.c_str(), t.pictures, pct(t.engine[0]).c_str(),
	       pct(t.engine[1]).c_str());
	if (zxing)
		printf(" | %9s %9s", pct(t.zxing[0]).c_str(), pct(t.zxing[1]).c_str());
	printf(" | %7.1f %7.1f\n", t.pictures ? t.frameMs / t.pictures : 0, t.frameMaxMs);
}

void PrintHeader(const char *title, bool zxing)
{
	printf("\n%-40s %4s | %9s %9s", title, "pics", "E own", "E 8MP");
	if (zxing)
		printf(" | %9s %9s", "Z own", "Z 8MP");
	printf(" | %7s %7s\n", "8MP ms", "max ms");
}

// Frames for the timing benchmark, one set per kind.
std::map<std::string, std::vector<const Picture *>> g_timed;

void BM_DataMatrixPhotoFrame(benchmark::State &state, const std::string &kind)
{
	Engine engine;
	const auto &pics = g_timed[kind];
	size_t i = 0, read = 0, calls = 0;
	for (auto _ : state) {
		double ms = 0;
		read += engine.Reads(pics[i]->grey, pics[i]->text, true, ms);
		++calls;
		i = (i + 1) % pics.size();
	}
	state.counters["read"] = calls ? double(read) / double(calls) : 0;
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	std::string writeTo, groups = ".*";
	bool zxing = false, decode = true;
	for (int i = 1; i < argc; ++i) {
		const std::string a = argv[i];
		if (a == "--write" && i + 1 < argc)
			writeTo = argv[++i];
		else if (a == "--groups" && i + 1 < argc)
			groups = argv[++i];
		else if (a == "--zxing")
			zxing = true;
		else if (a == "--no-decode")
			decode = false;
		else {
			fprintf(stderr,
			        "usage: %s [--write DIR] [--zxing] [--groups REGEX] [--no-decode] "
			        "[benchmark flags]\n",
			        argv[0]);
			return 2;
		}
	}
	cv::setNumThreads(0);
	std::vector<Picture> pictures;
	try {
		pictures = MakePictures(std::regex(groups));
	} catch (const std::exception &e) {
		fprintf(stderr, "generator: %s\n", e.what());
		return 1;
	}
	fprintf(stderr, "%zu pictures\n", pictures.size());

	if (!writeTo.empty()) {
		const fs::path root = writeTo;
		fs::create_directories(root);
		std::ofstream index(root / "index.tsv");
		index << "folder\tfile\tkind\tdamage\tseverity\tsize\tchars\tmodule_"
		         "px\trotation\ttilt\tcylinder\tdefocus_px"
		         "\tmotion_px\tcontrast\tgrowth\thighlight\tlost_edges\tnoise\tjpeg_"
		         "quality\n";
		for (const Picture &p : pictures) {
			fs::create_directories(root / p.folder);
			cv::imwrite((root / p.folder / p.name).string(), p.grey);
			std::ofstream txt(root / p.folder /
			                      fs::path(p.name).replace_extension(".txt"),
			                  std::ios::binary);
			txt << p.text;
			index << p.folder << '\t' << p.name << '\t' << p.params << '\n';
		}
		fprintf(stderr, "written to %s\n", writeTo.c_str());
	}
	if (!decode)
		return 0;

	if (ZediInit("Zeda") != 0) {
		fprintf(stderr, "engine: ZediInit failed\n");
		return 1;
	}
	ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000);
	for (int type : {1, 5, 6, 9, 7, 33, 36, 32, 34})
		ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 1);

	Engine engine;
	std::map<std::string, Tally> byFolder, byKind, byDamage;
	std::map<std::string, std::string> folderTitle;
	Tally total;
	for (const Picture &p : pictures) {
		Tally t;
		t.pictures = 1;
		double ms = 0;
		t.engine[0] = engine.Reads(p.grey, p.text, false, ms);
		t.engine[1] = engine.Reads(p.grey, p.text, true, ms);
		t.frameMs = t.frameMaxMs = ms;
		if (zxing) {
			t.zxing[0] = ZxingReads(p.grey, p.text, false);
			t.zxing[1] = ZxingReads(p.grey, p.text, true);
		}
		byFolder[p.folder].Add(t);
		folderTitle[p.folder] =
		    p.folder + " " + KindName(p.kind) + "/" + DamageName(p.damage);
		byKind[KindName(p.kind)].Add(t);
		byDamage[DamageName(p.damage)].Add(t);
		total.Add(t);
		g_timed[KindName(p.kind)].push_back(&p);
	}
	PrintHeader("folder kind/damage", zxing);
	for (const auto &[folder, t] : byFolder)
		PrintRow(folderTitle[folder], t, zxing);
	PrintHeader("kind", zxing);
	for (const auto &[kind, t] : byKind)
		PrintRow(kind, t, zxing);
	PrintRow("TOTAL", total, zxing);
	PrintHeader("damage", zxing);
	for (const auto &[damage, t] : byDamage)
		PrintRow(damage, t, zxing);
	printf("(E = engine, Z = plain ZXing-cpp; own = the picture at its own size, 8MP = pasted "
	       "unscaled in a "
	       "%d x %d frame; ms = engine per 8 MP frame)\n\n",
	       kFrameWidth, kFrameHeight);
	fflush(stdout);

	// Wall time: the engine decodes in its worker process.
	for (const auto &[kind, pics] : g_timed)
		benchmark::RegisterBenchmark(("BM_DataMatrixPhotoFrame/" + kind).c_str(),
		                             BM_DataMatrixPhotoFrame, kind)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime()
		    ->Iterations(int64_t(pics.size()));
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
