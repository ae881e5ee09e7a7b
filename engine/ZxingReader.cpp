// ZXing-cpp 1.4 with the options that are safe on camera frames.
#include "ZxingReader.h"

#include "DataMatrixLocator.h"
#include "Zeda.h"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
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

struct Box {
	int left, top, right, bottom;
};

Box BoundingBox(const Symbol &symbol)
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

bool Overlap(const Box &a, const Box &b)
{
	return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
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
	size_t kept = 0;
	for (size_t i = 0; i < symbols.size(); ++i) {
		if (drop[i])
			continue;
		if (kept != i)
			symbols[kept] = std::move(symbols[i]);
		++kept;
	}
	symbols.resize(kept);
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

// Reads after which safe mode stops even when codes remain.
constexpr int kMaxSafeReads = 128;
// Mean grey difference from the reference line up to which a row still belongs to the code.
constexpr double kSameBarsDifference = 40;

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

// Grey values along the line shifted by `offset` across it; false when it leaves the image.
bool Profile(const cv::Mat &image, const CodeLine &line, float offset, std::vector<int> &values)
{
	const int n = static_cast<int>(line.length) + 1;
	values.resize(static_cast<size_t>(n));
	const cv::Point2f base = line.start + line.across * offset;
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

// How far the bars reach across the line, in pixels, in one direction (+1 or -1).
float BarReach(const cv::Mat &image, const CodeLine &line, const std::vector<int> &reference,
               int direction)
{
	std::vector<int> values;
	const int limit = static_cast<int>(2 * line.length) + 50;
	int reach = 0;
	int misses = 0;
	for (int step = 1; step <= limit && misses < 2; ++step) {
		if (!Profile(image, line, static_cast<float>(direction * step), values))
			break;
		double difference = 0;
		for (size_t i = 0; i < values.size(); ++i)
			difference += std::abs(values[i] - reference[i]);
		difference /= static_cast<double>(values.size());
		if (difference < kSameBarsDifference) {
			reach = step;
			misses = 0;
		} else {
			++misses;
		}
	}
	return static_cast<float>(reach);
}

struct Painted {
	std::array<cv::Point, 4> area;
	CodeLine line;
	std::string text;
};

// The whole bar area of the code found along `line`, and the light level around it.
Painted BarArea(const cv::Mat &image, const CodeLine &line, int &light)
{
	std::vector<int> reference;
	Profile(image, line, 0, reference);
	light = reference.empty() ? 255 : *std::max_element(reference.begin(), reference.end());
	const float above = BarReach(image, line, reference, -1) + 3;
	const float below = BarReach(image, line, reference, 1) + 3;
	const cv::Point2f start = line.start - line.along * 4.0F;
	const cv::Point2f end = line.end + line.along * 4.0F;
	Painted painted;
	painted.line = line;
	painted.area = {cv::Point(start - line.across * above),
	                cv::Point(end - line.across * above), cv::Point(end + line.across * below),
	                cv::Point(start + line.across * below)};
	return painted;
}

// True when `line` lies on a code painted before: inside its area, or the same text along the
// same bars (a part the paint missed).
bool SeenBefore(const std::vector<Painted> &painted, const CodeLine &line, const std::string &text)
{
	const cv::Point2f centre = (line.start + line.end) * 0.5F;
	for (const Painted &p : painted) {
		if (cv::pointPolygonTest(std::vector<cv::Point>(p.area.begin(), p.area.end()),
		                         centre, false) >= 0)
			return true;
		const cv::Point2f d = centre - p.line.start;
		const float along = d.dot(p.line.along);
		const float across = std::abs(d.dot(p.line.across));
		if (text == p.text && along >= 0 && along <= p.line.length &&
		    across < p.line.length / 2)
			return true;
	}
	return false;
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
		if (!SeenBefore(painted, line, text))
			AppendResult(result, symbols);
		int light = 255;
		Painted area = BarArea(work, line, light);
		area.text = text;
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

std::vector<Symbol> ReadUpright(const unsigned char *upright, int width, int height,
                                const TypeSet &enabled, bool safe)
{
	ZXing::BarcodeFormats linear;
	ZXing::BarcodeFormats matrix;
	// Data Matrix has a locator of its own.
	for (const TypeFormat &entry : kTypes) {
		if (entry.type == ZEDA_TYPE_DATAMATRIX ||
		    !enabled.test(static_cast<size_t>(entry.type)))
			continue;
		if (ZXing::BarcodeFormats(BarcodeFormat::LinearCodes).testFlag(entry.format))
			linear |= entry.format;
		else
			matrix |= entry.format;
	}

	std::vector<Symbol> symbols;
	const ZXing::ImageView view(upright, width, height, ZXing::ImageFormat::Lum);
	if (!safe) {
		if (!(linear | matrix).empty())
			AppendResults(ZXing::ReadBarcodes(view, Hints(linear | matrix)), symbols);
	} else {
		if (!matrix.empty())
			AppendResults(ZXing::ReadBarcodes(view, Hints(matrix)), symbols);
		if (!linear.empty())
			ReadLinearOneByOne(upright, width, height, linear, symbols);
	}
	if (enabled.test(ZEDA_TYPE_DATAMATRIX)) {
		std::vector<Symbol> found = ReadDataMatrix(upright, width, height);
		for (Symbol &symbol : found)
			symbols.push_back(std::move(symbol));
	}
	DropPhantomItf(symbols);
	return symbols;
}

} // namespace vimbrel::zeda
