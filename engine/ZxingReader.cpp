// ZXing-cpp 1.4 with the options that are safe on camera frames.
#include "ZxingReader.h"

#include "EraseMarked.h"
#include "Zeda.h"

#include <ZXing/ReadBarcode.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace vimbrel::zeda {

namespace {

using ZXing::BarcodeFormat;

struct TypeFormat {
	int type;
	BarcodeFormat format;
};

constexpr TypeFormat kTypes[] = {
    {ZEDA_TYPE_EAN13, BarcodeFormat::EAN13},
    {ZEDA_TYPE_CODE128, BarcodeFormat::Code128},
    {ZEDA_TYPE_CODE39, BarcodeFormat::Code39},
    {ZEDA_TYPE_CODE93, BarcodeFormat::Code93},
    {ZEDA_TYPE_ITF, BarcodeFormat::ITF},
    {ZEDA_TYPE_QR, BarcodeFormat::QRCode},
    {ZEDA_TYPE_MICROQR, BarcodeFormat::MicroQRCode},
    {ZEDA_TYPE_PDF417, BarcodeFormat::PDF417},
    {ZEDA_TYPE_DATAMATRIX, BarcodeFormat::DataMatrix},
};

int TypeOf(BarcodeFormat format)
{
	for (const TypeFormat &entry : kTypes)
		if (entry.format == format)
			return entry.type;
	return ZEDA_TYPE_NONE;
}

// Downscaling stays off: with it ZXing-cpp 1.4 trips its own assertion (and aborts the process)
// on ordinary frames. Rotation finds vertical linear codes.
ZXing::DecodeHints Hints(ZXing::BarcodeFormats formats)
{
	ZXing::DecodeHints hints;
	hints.setFormats(formats)
	    .setTryHarder(true)
	    .setTryRotate(true)
	    .setTryDownscale(false)
	    .setBinarizer(ZXing::Binarizer::LocalAverage)
	    .setReturnErrors(true)
	    .setMaxNumberOfSymbols(0xff);
	return hints;
}

void AppendResult(const ZXing::Result &result, std::vector<Symbol> &symbols)
{
	const int type = TypeOf(result.format());
	if (type == ZEDA_TYPE_NONE && result.format() != BarcodeFormat::None)
		return;
	Symbol symbol;
	const bool decoded = !result.error() && type != ZEDA_TYPE_NONE;
	symbol.type = decoded ? type : ZEDA_TYPE_NONE;
	if (decoded)
		symbol.text = result.text();
	const ZXing::Position &position = result.position();
	for (int i = 0; i < 4; ++i)
		symbol.corners[static_cast<size_t>(i)] = {position[i].x, position[i].y};
	symbols.push_back(std::move(symbol));
}

void AppendResults(const ZXing::Results &results, std::vector<Symbol> &symbols)
{
	for (const ZXing::Result &result : results)
		AppendResult(result, symbols);
}

// White kept around the black pixels of a black-and-white frame when the rest is cut off.
constexpr int kInkMargin = 48;
// What is cut off each side is a multiple of this, and the same on opposite sides: the matrix
// readers scan every third, fifth or eighth line from an edge and outwards from the centre, so
// they meet the same lines in the part as in the whole frame.
constexpr int kCutStep = 120;

// The part of a black-and-white frame (0 black) that holds all its black pixels with a margin,
// cut equally from opposite sides; the whole frame when nothing that way can be cut.
cv::Rect InkedPart(const unsigned char *blackWhite, int width, int height)
{
	const size_t w = static_cast<size_t>(width);
	int top = height;
	int bottom = -1;
	int left = width;
	int right = -1;
	for (int y = 0; y < height; ++y) {
		const unsigned char *row = blackWhite + static_cast<size_t>(y) * w;
		const void *first = std::memchr(row, 0, w);
		if (!first)
			continue;
		top = std::min(top, y);
		bottom = y;
		left = std::min(left, static_cast<int>(static_cast<const unsigned char *>(first) - row));
		const void *last = memrchr(row, 0, w);
		right = std::max(right, static_cast<int>(static_cast<const unsigned char *>(last) - row));
	}
	if (bottom < 0)
		return {0, 0, width, height};
	const auto cut = [](int before, int after) {
		const int room = std::min(before, after) - kInkMargin;
		return room > 0 ? room / kCutStep * kCutStep : 0;
	};
	const int x = cut(left, width - 1 - right);
	const int y = cut(top, height - 1 - bottom);
	return {x, y, width - 2 * x, height - 2 * y};
}

// Reads after which safe mode stops even when codes remain.
constexpr int kMaxSafeReads = 128;
// A row belongs to the code while its grey values follow the reference line's (normalised
// correlation) with some contrast; the pattern may slide along the line as rows go by (a tilt).
constexpr double kSameBarsCorrelation = 0.6;
constexpr double kMinBarContrast = 12; // standard deviation in grey levels
constexpr int kMaxSlidePerRow = 2;

// The straight line across a linear code that ZXing-cpp reports (a few scan lines), from its
// start to its end, and the unit vectors along and across it.
struct CodeLine {
	cv::Point2f start, end, along, across;
	float length;
};

CodeLine LineOf(const ZXing::Position &p)
{
	CodeLine line;
	line.start = cv::Point2f((p[0].x + p[3].x) / 2.0F, (p[0].y + p[3].y) / 2.0F);
	line.end = cv::Point2f((p[1].x + p[2].x) / 2.0F, (p[1].y + p[2].y) / 2.0F);
	const cv::Point2f d = line.end - line.start;
	line.length = std::max(1.0F, std::hypot(d.x, d.y));
	line.along = d / line.length;
	line.across = cv::Point2f(-line.along.y, line.along.x);
	return line;
}

// Grey values along the line moved by `offset` across it and `slide` along it, with a margin of
// kMaxSlidePerRow samples on each side; false when it leaves the image.
bool Profile(const cv::Mat &image, const CodeLine &line, float offset, float slide,
             std::vector<float> &values)
{
	const int n = static_cast<int>(line.length) + 1 + 2 * kMaxSlidePerRow;
	values.resize(static_cast<size_t>(n));
	const cv::Point2f base =
	    line.start + line.across * offset + line.along * (slide - kMaxSlidePerRow);
	for (int i = 0; i < n; ++i) {
		const cv::Point2f q = base + line.along * static_cast<float>(i);
		const int x = static_cast<int>(std::lround(q.x));
		const int y = static_cast<int>(std::lround(q.y));
		if (x < 0 || y < 0 || x >= image.cols || y >= image.rows)
			return false;
		values[static_cast<size_t>(i)] = image.at<uchar>(y, x);
	}
	return true;
}

// Normalised correlation of `reference` (its middle part) with `values` moved by `shift`.
double Correlation(const std::vector<float> &reference, const std::vector<float> &values, int shift,
                   double &contrast)
{
	const size_t n = reference.size() - 2 * kMaxSlidePerRow;
	double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
	for (size_t i = 0; i < n; ++i) {
		const double a = reference[i + kMaxSlidePerRow];
		const double b =
		    values[static_cast<size_t>(static_cast<int>(i) + kMaxSlidePerRow + shift)];
		sa += a;
		sb += b;
		saa += a * a;
		sbb += b * b;
		sab += a * b;
	}
	const double count = static_cast<double>(n);
	const double va = saa - sa * sa / count;
	const double vb = sbb - sb * sb / count;
	contrast = std::sqrt(std::max(0.0, vb / count));
	if (va <= 0 || vb <= 0)
		return 0;
	return (sab - sa * sb / count) / std::sqrt(va * vb);
}

// How far the bars reach across the line in one direction (+1 or -1), in pixels, and how far
// their pattern has slid along the line there.
void BarReach(const cv::Mat &image, const CodeLine &line, const std::vector<float> &reference,
              int direction, float &reach, float &slide)
{
	std::vector<float> values;
	const int limit = static_cast<int>(2 * line.length) + 50;
	reach = 0;
	slide = 0;
	float current = 0;
	int misses = 0;
	for (int step = 1; step <= limit && misses < 2; ++step) {
		if (!Profile(image, line, static_cast<float>(direction * step), current, values))
			break;
		double best = -1;
		double bestContrast = 0;
		int bestShift = 0;
		for (int shift = -kMaxSlidePerRow; shift <= kMaxSlidePerRow; ++shift) {
			double contrast = 0;
			const double c = Correlation(reference, values, shift, contrast);
			if (c > best) {
				best = c;
				bestContrast = contrast;
				bestShift = shift;
			}
		}
		if (best >= kSameBarsCorrelation && bestContrast >= kMinBarContrast) {
			current += static_cast<float>(bestShift);
			reach = static_cast<float>(step);
			slide = current;
			misses = 0;
		} else {
			++misses;
		}
	}
}

struct Painted {
	std::array<cv::Point, 4> area;   // painted over: the bars with a margin
	std::array<cv::Point, 4> symbol; // the bars, as the code's corners
	CodeLine line;
	float above, below; // reach of the bars across the line, in pixels
	std::string text;
};

// The whole bar area of the code found along `line`, and the light level around it.
Painted BarArea(const cv::Mat &image, const CodeLine &line, int &light)
{
	Painted painted;
	painted.line = line;
	painted.above = 0;
	painted.below = 0;
	float slideAbove = 0;
	float slideBelow = 0;
	std::vector<float> reference;
	light = 255;
	if (Profile(image, line, 0, 0, reference)) {
		light = static_cast<int>(*std::max_element(reference.begin(), reference.end()));
		BarReach(image, line, reference, -1, painted.above, slideAbove);
		BarReach(image, line, reference, 1, painted.below, slideBelow);
	}
	auto quad = [&](float margin) {
		const cv::Point2f start = line.start - line.along * margin;
		const cv::Point2f end = line.end + line.along * margin;
		const cv::Point2f up =
		    line.along * slideAbove - line.across * (painted.above + margin);
		const cv::Point2f down =
		    line.along * slideBelow + line.across * (painted.below + margin);
		return std::array<cv::Point, 4>{cv::Point(start + up), cv::Point(end + up),
		                                cv::Point(end + down), cv::Point(start + down)};
	};
	painted.area = quad(4);
	painted.symbol = quad(0);
	return painted;
}

// True when `line` lies on a code painted before: its centre on the painted bars, or on the
// same text's bars just beyond them (a part the paint missed).
bool SeenBefore(const std::vector<Painted> &painted, const CodeLine &line, const std::string &text)
{
	const cv::Point2f centre = (line.start + line.end) * 0.5F;
	for (const Painted &p : painted) {
		std::vector<cv::Point> area(p.area.begin(), p.area.end());
		const double distance = cv::pointPolygonTest(area, centre, true);
		if (distance >= (text == p.text ? -12.0 : 0.0))
			return true;
	}
	return false;
}

// std::lround onto the pixel grid without a library call; anything at or below -0.5 is off it.
int NearestPixel(float v)
{
	return v <= -0.5F ? -1 : static_cast<int>(v + 0.5F);
}

// ZXing-cpp 1.4 takes identical linear codes close above one another for one code and reports
// a single result spanning them all. Such a result has rows without bars between rows with bars.
bool SpansSeveralCodes(const cv::Mat &image, const ZXing::Position &p)
{
	const cv::Point2f a0(static_cast<float>(p[0].x), static_cast<float>(p[0].y));
	const cv::Point2f a1(static_cast<float>(p[1].x), static_cast<float>(p[1].y));
	const cv::Point2f b0(static_cast<float>(p[3].x), static_cast<float>(p[3].y));
	const cv::Point2f b1(static_cast<float>(p[2].x), static_cast<float>(p[2].y));
	const float span = std::hypot(b0.x - a0.x, b0.y - a0.y);
	if (span < 8)
		return false;
	const int rows = static_cast<int>(span);
	bool barsBefore = false;
	int plainRun = 0;
	for (int i = 0; i <= rows; ++i) {
		const float t = static_cast<float>(i) / static_cast<float>(rows);
		const cv::Point2f s = a0 + (b0 - a0) * t;
		const cv::Point2f e = a1 + (b1 - a1) * t;
		const int n = std::max(2, static_cast<int>(std::hypot(e.x - s.x, e.y - s.y)));
		double sum = 0;
		double squares = 0;
		int count = 0;
		for (int k = 0; k < n; ++k) {
			const cv::Point2f q =
			    s + (e - s) * (static_cast<float>(k) / static_cast<float>(n));
			const int x = NearestPixel(q.x);
			const int y = NearestPixel(q.y);
			if (x < 0 || y < 0 || x >= image.cols || y >= image.rows)
				continue;
			const double v = image.at<uchar>(y, x);
			sum += v;
			squares += v * v;
			++count;
		}
		if (count < 2)
			continue;
		const double mean = sum / count;
		const bool bars =
		    std::sqrt(std::max(0.0, squares / count - mean * mean)) >= kMinBarContrast;
		if (bars) {
			if (barsBefore && plainRun >= 3)
				return true;
			barsBefore = true;
			plainRun = 0;
		} else {
			++plainRun;
		}
	}
	return false;
}

// True when a result spans several codes; the results are looked at on up to four threads when
// `parallel`, each several hundred rows of a frame.
bool AnySpansSeveralCodes(const cv::Mat &image, const ZXing::Results &results, bool parallel)
{
	const size_t parts = parallel ? std::clamp<size_t>(results.size(), 1, 4) : 1;
	const auto check = [&](size_t part) {
		for (size_t i = part; i < results.size(); i += parts)
			if (SpansSeveralCodes(image, results[i].position()))
				return true;
		return false;
	};
	std::vector<std::future<bool>> others;
	for (size_t part = 1; part < parts; ++part)
		others.push_back(std::async(std::launch::async, check, part));
	bool any = check(0);
	for (std::future<bool> &other : others)
		any = other.get() || any;
	return any;
}

// Linear codes one at a time: the single-result reader stops at its first code, whose whole
// bar area is then painted over in a private copy before the next read.
void ReadLinearOneByOne(const unsigned char *upright, int width, int height,
                        ZXing::BarcodeFormats formats, std::vector<Symbol> &symbols)
{
	cv::Mat work(height, width, CV_8U);
	std::memcpy(work.data, upright, static_cast<size_t>(width) * static_cast<size_t>(height));
	ZXing::DecodeHints hints = Hints(formats);
	hints.setMaxNumberOfSymbols(1);
	std::vector<Painted> painted;
	for (int round = 0; round < kMaxSafeReads; ++round) {
		const ZXing::ImageView view(work.data, width, height, ZXing::ImageFormat::Lum);
		const ZXing::Result result = ZXing::ReadBarcode(view, hints);
		if (!result.isValid())
			break;
		const CodeLine line = LineOf(result.position());
		const std::string text = result.text();
		int light = 255;
		Painted area = BarArea(work, line, light);
		area.text = text;
		if (!SeenBefore(painted, line, text)) {
			// The reader stops after a few lines; the code's corners are those of its
			// bars.
			AppendResult(result, symbols);
			for (size_t i = 0; i < 4; ++i)
				symbols.back().corners[i] = {area.symbol[i].x, area.symbol[i].y};
		}
		cv::fillConvexPoly(work, area.area.data(), 4, cv::Scalar(light));
		painted.push_back(std::move(area));
	}
}
} // namespace

bool IsKnownType(int type)
{
	return std::any_of(std::begin(kTypes), std::end(kTypes),
	                   [type](const TypeFormat &entry) { return entry.type == type; });
}

bool IsLinearType(int type)
{
	return type == ZEDA_TYPE_EAN13 || type == ZEDA_TYPE_CODE128 || type == ZEDA_TYPE_CODE39 ||
	       type == ZEDA_TYPE_CODE93 || type == ZEDA_TYPE_ITF;
}

TypeSet AllKnownTypes()
{
	TypeSet all;
	for (const TypeFormat &entry : kTypes)
		all.set(static_cast<size_t>(entry.type));
	return all;
}

void FlipRows(const unsigned char *image, int width, int height, unsigned char *upright)
{
	const size_t rowBytes = static_cast<size_t>(width);
	for (int y = 0; y < height; ++y)
		std::memcpy(upright + rowBytes * static_cast<size_t>(y),
		            image + rowBytes * static_cast<size_t>(height - 1 - y), rowBytes);
}

void ToBufferRows(std::vector<Symbol> &symbols, int height)
{
	for (Symbol &symbol : symbols)
		for (Point &p : symbol.corners)
			p.y = height - 1 - p.y;
}

ZXing::DecodeHints FrameHints(ZXing::BarcodeFormats formats)
{
	return Hints(formats);
}

Formats FormatsOf(const TypeSet &enabled)
{
	Formats formats;
	for (const TypeFormat &entry : kTypes) {
		if (!enabled.test(static_cast<size_t>(entry.type)))
			continue;
		if (ZXing::BarcodeFormats(BarcodeFormat::LinearCodes).testFlag(entry.format))
			formats.linear |= entry.format;
		else
			formats.matrix |= entry.format;
	}
	return formats;
}

bool AnySpansSeveralCodes(const unsigned char *upright, int width, int height,
                          const ZXing::Results &results, bool parallel)
{
	const cv::Mat image(height, width, CV_8U, const_cast<unsigned char *>(upright));
	return AnySpansSeveralCodes(image, results, parallel);
}

std::vector<Symbol> ToSymbols(const ZXing::Results &results)
{
	std::vector<Symbol> symbols;
	AppendResults(results, symbols);
	return symbols;
}

std::vector<Symbol> ReadLinearOneByOne(const unsigned char *upright, int width, int height,
                                       ZXing::BarcodeFormats formats)
{
	std::vector<Symbol> symbols;
	ReadLinearOneByOne(upright, width, height, formats, symbols);
	return symbols;
}

std::vector<Symbol> ReadMatrixCodes(const unsigned char *upright, const unsigned char *blackWhite,
                                    int width, int height, ZXing::BarcodeFormats formats,
                                    bool parallel)
{
	ZXing::DecodeHints hints = Hints(formats);
	if (!blackWhite)
		return ToSymbols(ZXing::ReadBarcodes(
		    ZXing::ImageView(upright, width, height, ZXing::ImageFormat::Lum), hints));
	// On a frame mostly of plain surface only the part with black pixels is read: the readers
	// copy, turn and scan the whole picture they are given, several times each.
	const cv::Rect part = InkedPart(blackWhite, width, height);
	const ZXing::ImageView view(blackWhite + static_cast<size_t>(part.y) * static_cast<size_t>(width) +
	                                static_cast<size_t>(part.x),
	                            part.width, part.height, ZXing::ImageFormat::Lum, width);
	// Black is 0.
	hints.setBinarizer(ZXing::Binarizer::BoolCast);
	const std::launch launch = parallel ? std::launch::async : std::launch::deferred;
	std::vector<std::future<ZXing::Results>> parts;
	for (BarcodeFormat format : formats) {
		ZXing::DecodeHints one = hints;
		one.setFormats(format);
		parts.push_back(
		    std::async(launch, [&view, one] { return ZXing::ReadBarcodes(view, one); }));
	}
	std::vector<Symbol> symbols;
	for (std::future<ZXing::Results> &read : parts)
		AppendResults(read.get(), symbols);
	for (Symbol &symbol : symbols)
		for (Point &p : symbol.corners) {
			p.x += part.x;
			p.y += part.y;
		}
	return symbols;
}

// ZXing-cpp 1.4 reads short phantom ITF codes out of the bars and modules of other symbols:
// an ITF read that overlaps another symbol is dropped.
void DropPhantomItf(std::vector<Symbol> &symbols)
{
	std::vector<Box> boxes;
	boxes.reserve(symbols.size());
	for (const Symbol &symbol : symbols)
		boxes.push_back(BoundingBox(symbol));
	std::vector<bool> drop(symbols.size(), false);
	for (size_t i = 0; i < symbols.size(); ++i) {
		if (symbols[i].type != ZEDA_TYPE_ITF)
			continue;
		for (size_t j = 0; j < symbols.size(); ++j)
			if (j != i && symbols[j].type != ZEDA_TYPE_ITF &&
			    Overlap(boxes[i], boxes[j]))
				drop[i] = true;
	}
	EraseMarked(symbols, drop);
}

} // namespace vimbrel::zeda
