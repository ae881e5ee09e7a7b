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

// Six spoiled codes across a frame, and one blurred past reading whose regions come before most
// of the others'.
std::vector<Spoiled> SpoiledCodes()
{
	return {
	    {Spoil::LightOnDark, CodeKind::Qr, ZEDA_TYPE_QR, "LIGHT ON DARK QR", 4, {500, 500}},
	    {Spoil::LightOnDark, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX, "LOT 4711", 4,
	     {1600, 500}},
	    {Spoil::LightOnDark, CodeKind::MicroQr, ZEDA_TYPE_MICROQR, "12345", 4, {2700, 500}},
	    {Spoil::FinderScuffed, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX,
	     "0104012345678901211234567890ABCD", 6, {500, 1700}},
	    {Spoil::FinderScuffed, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX,
	     "0104012345678901172812311012AB34", 6, {1600, 1700}},
	    {Spoil::OutOfFocus, CodeKind::Qr, ZEDA_TYPE_QR, "BLURRED QR CODE", 14, {2650, 1750}},
	    {Spoil::OutOfFocus, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX, "BLURRED DM", 8,
	     {1600, 1100}},
	};
}

const Read kUnreadable{ZEDA_TYPE_DATAMATRIX, "BLURRED DM"};

// The codes of `codes` a pass must read: all but the one blurred past reading.
std::vector<Read> Readable(const std::vector<Spoiled> &codes)
{
	std::vector<Read> expected;
	for (const Spoiled &c : codes)
		if (Read(c.type, c.text) != kUnreadable)
			expected.emplace_back(c.type, c.text);
	std::sort(expected.begin(), expected.end());
	return expected;
}

std::vector<Read> Pass(const cv::Mat &frame, bool parallel, DecodeMemory &memory)
{
	std::vector<Read> reads = Decoded(ReadUpright(frame.data, frame.cols, frame.rows,
	                                              AllKnownTypes(), false, parallel, &memory));
	std::erase(reads, kUnreadable);
	return reads;
}

} // namespace

TEST(LateReadsTest, SpoiledCodesAcrossAFrameAreEachReadOnceInOnePass)
{
	const std::vector<Spoiled> codes = SpoiledCodes();
	const cv::Mat frame = SpoiledFrame(codes);
	const std::vector<Read> expected = Readable(codes);

	// Each on its own threads and on the calling thread alone. The grid reader's reads and the
	// second look's take turns as one thread would: the regions where the grid reads a code are
	// not looked at again and leave their turn to the regions after them.
	for (const bool parallel : {true, false}) {
		DecodeMemory memory;
		EXPECT_EQ(Pass(frame, parallel, memory), expected)
		    << (parallel ? "on several threads" : "on one thread");
	}
}

// The camera sees one scene for many frames: what the regions that gave nothing are spared must
// not cost a code that was read, in any frame while it stays in view.
TEST(LateReadsTest, CodesReadOnceAreReadInEveryLaterFrameOfTheScene)
{
	const std::vector<Spoiled> codes = SpoiledCodes();
	const cv::Mat frame = SpoiledFrame(codes);
	const std::vector<Read> expected = Readable(codes);
	for (const bool parallel : {true, false}) {
		DecodeMemory memory;
		for (int pass = 1; pass <= 5; ++pass)
			EXPECT_EQ(Pass(frame, parallel, memory), expected)
			    << (parallel ? "on several threads" : "on one thread") << ", pass " << pass;
	}
}

// A code put into the scene is read in the first frame that shows it, also where the memory
// holds a region read in vain: the unreadable symbol's place now holds a scuffed one.
TEST(LateReadsTest, ACodeAddedToTheSceneIsReadAtOnce)
{
	const std::vector<Spoiled> before = SpoiledCodes();
	std::vector<Spoiled> after = before;
	after.back() = {Spoil::FinderScuffed, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX,
	                "0104012345678901109876AB", 6, {1600, 1100}};
	after.push_back({Spoil::FinderScuffed, CodeKind::DataMatrix, ZEDA_TYPE_DATAMATRIX,
	                 "0104012345678901215555CD", 6, {2700, 1100}});
	const cv::Mat first = SpoiledFrame(before);
	const cv::Mat second = SpoiledFrame(after);
	for (const bool parallel : {true, false}) {
		DecodeMemory memory;
		const char *threads = parallel ? "on several threads" : "on one thread";
		for (int pass = 1; pass <= 2; ++pass)
			EXPECT_EQ(Pass(first, parallel, memory), Readable(before)) << threads;
		for (int pass = 1; pass <= 2; ++pass)
			EXPECT_EQ(Pass(second, parallel, memory), Readable(after))
			    << threads << ", pass " << pass << " of the changed scene";
	}
}
