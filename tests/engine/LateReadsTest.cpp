// The reads after the whole-frame pass (the grid reader and the second look) on several threads:
// every spoiled code of a frame read in one pass, each once, as one thread reads them.
#include <gtest/gtest.h>

#include "DecodePipeline.h"
#include "RegionMemory.h"
#include "Zeda.h"
#include "support/CodeImages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace vimbrel::test;
using vimbrel::zeda::AllKnownTypes;
using vimbrel::zeda::DecodeMemory;
using vimbrel::zeda::ReadUpright;

namespace
{

using Read = std::pair<int, std::string>; // type, text

enum class Spoil { LightOnDark, FinderScuffed, OutOfFocus };

struct Spoiled {
	Spoil spoil;
	CodeKind kind;
	int type;
	std::string text;
	int module;
	cv::Point centre;
};

// A frame of 8 megapixels with each code spoiled as its case says, at its own place.
cv::Mat SpoiledFrame(const std::vector<Spoiled> &codes)
{
	cv::Mat frame(2448, 3264, CV_8U, cv::Scalar(235));
	for (const Spoiled &c : codes) {
		constexpr int kQuiet = 4;
		cv::Mat symbol = MakeSymbol(c.kind, c.text, c.module, 0, kQuiet);
		if (c.spoil == Spoil::LightOnDark)
			symbol = 255 - symbol;
		if (c.spoil == Spoil::FinderScuffed) {
			// Across the finder's left leg and into the data, and a dark smear over the
			// timing edge.
			const int modules = symbol.cols / c.module - 2 * kQuiet;
			const auto area = [&](int column, int row, int columns, int rows) {
				return cv::Rect((kQuiet + column) * c.module, (kQuiet + row) * c.module,
				                columns * c.module, rows * c.module);
			};
			symbol(area(0, modules / 4, 2, modules / 3)).setTo(235);
			symbol(area(modules / 3, modules - 2, modules / 4, 2)).setTo(235);
			symbol(area(modules - 3, 0, 3, 2)).setTo(0);
		}
		if (c.spoil == Spoil::OutOfFocus)
			cv::GaussianBlur(symbol, symbol, cv::Size(), c.module * 0.55);
		symbol.copyTo(frame(cv::Rect(c.centre.x - symbol.cols / 2,
		                             c.centre.y - symbol.rows / 2, symbol.cols, symbol.rows)));
	}
	BlurAndNoise(frame, 0.7, 2.0);
	return frame;
}

std::vector<Read> Decoded(const std::vector<vimbrel::zeda::Symbol> &symbols)
{
	std::vector<Read> reads;
	for (const vimbrel::zeda::Symbol &s : symbols)
		if (s.type != ZEDA_TYPE_NONE)
			reads.emplace_back(s.type, s.text);
	std::sort(reads.begin(), reads.end());
	return reads;
}

} // namespace

TEST(LateReadsTest, SpoiledCodesAcrossAFrameAreEachReadOnceInOnePass)
{
	const std::vector<Spoiled> codes = {
	    {Spoil::LightOnDark, CodeKind::Qr, ZEDA_TYPE_QR, "LIGHT ON DARK QR", 4, {500, 500}},
	    {Spoil::LightOnDark, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX, "LOT 4711", 4,
	     {1600, 500}},
	    {Spoil::LightOnDark, CodeKind::MicroQr, ZEDA_TYPE_MICROQR, "12345", 4, {2700, 500}},
	    {Spoil::FinderScuffed, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX,
	     "0104012345678901211234567890ABCD", 6, {500, 1700}},
	    {Spoil::FinderScuffed, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX,
	     "0104012345678901172812311012AB34", 6, {1600, 1700}},
	    {Spoil::OutOfFocus, CodeKind::Qr, ZEDA_TYPE_QR, "BLURRED QR CODE", 14, {2650, 1750}},
	    // Blurred past reading; its regions come before most of the others'.
	    {Spoil::OutOfFocus, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX, "BLURRED DM", 8,
	     {1600, 1100}},
	};
	const Read unreadable{ZEDA_TYPE_DATAMATRIX, "BLURRED DM"};
	const cv::Mat frame = SpoiledFrame(codes);
	std::vector<Read> expected;
	for (const Spoiled &c : codes)
		if (Read(c.type, c.text) != unreadable)
			expected.emplace_back(c.type, c.text);
	std::sort(expected.begin(), expected.end());

	// Each on its own threads and on the calling thread alone. The grid reader's reads and the
	// second look's take turns as one thread would: the regions where the grid reads a code are
	// not looked at again and leave their turn to the regions after them.
	for (const bool parallel : {true, false}) {
		DecodeMemory memory;
		std::vector<Read> reads = Decoded(ReadUpright(frame.data, frame.cols, frame.rows,
		                                              AllKnownTypes(), false, parallel, &memory));
		std::erase(reads, unreadable);
		EXPECT_EQ(reads, expected) << (parallel ? "on several threads" : "on one thread");
	}
}
