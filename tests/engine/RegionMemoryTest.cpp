// The memory of regions read in vain: passed over on the next frames while they look the same,
// read again within a few frames, read at once when a code appears there.
#include <gtest/gtest.h>

#include "DataMatrixLocator.h"
#include "ModuleBlocks.h"
#include "RegionMemory.h"
#include "Zeda.h"
#include "support/CodeImages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace vimbrel::test;
using vimbrel::zeda::FindModuleBlocks;
using vimbrel::zeda::FindTexturedRegions;
using vimbrel::zeda::ReadDataMatrix;
using vimbrel::zeda::RegionMemory;
using vimbrel::zeda::Symbol;

namespace
{

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const cv::Point kPlace(300, 220);
constexpr int kModule = 5;
const std::string kText = "0104012345678901";

// A patch of random modules the size of a Data Matrix symbol of kText: texture a locator takes
// for a symbol, which holds none.
cv::Mat ModuleNoise(unsigned seed = 7)
{
	const cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, kText, kModule, 80, 2);
	cv::Mat patch(symbol.size(), CV_8U, cv::Scalar(235));
	std::mt19937 random(seed);
	const int quiet = 2 * kModule;
	for (int y = quiet; y + kModule <= patch.rows - quiet; y += kModule)
		for (int x = quiet; x + kModule <= patch.cols - quiet; x += kModule)
			if (random() % 2)
				patch(cv::Rect(x, y, kModule, kModule)).setTo(30);
	return patch;
}

// A light frame with `picture` centred on `place`, blurred a little, with noise of `seed`.
cv::Mat FrameWith(const cv::Mat &picture, cv::Point place, unsigned seed)
{
	cv::Mat frame(kHeight, kWidth, CV_8U, cv::Scalar(235));
	picture.copyTo(frame(cv::Rect(place.x - picture.cols / 2, place.y - picture.rows / 2,
	                              picture.cols, picture.rows)));
	BlurAndNoise(frame, 0.7, 4, seed);
	return frame;
}

struct Outcome {
	std::vector<Symbol> symbols;
	bool triedInVain = false; // a candidate at the place was read and gave nothing
};

Outcome ReadFrame(const cv::Mat &frame, RegionMemory &memory, cv::Point place = kPlace)
{
	memory.startFrame(frame.cols, frame.rows);
	std::vector<cv::RotatedRect> missed;
	Outcome outcome;
	outcome.symbols = ReadDataMatrix(
	    frame.data, frame.cols, frame.rows, FindTexturedRegions(frame.data, frame.cols, frame.rows),
	    FindModuleBlocks(frame.data, frame.cols, frame.rows), &missed, {}, &memory);
	outcome.triedInVain = std::any_of(missed.begin(), missed.end(), [&](const cv::RotatedRect &r) {
		return std::hypot(r.center.x - static_cast<float>(place.x),
		                  r.center.y - static_cast<float>(place.y)) < 20;
	});
	return outcome;
}

bool Read(const Outcome &outcome)
{
	return std::any_of(outcome.symbols.begin(), outcome.symbols.end(),
	                   [](const Symbol &s) { return s.text == kText; });
}

TEST(RegionMemoryTest, ARegionReadInVainRestsAFewFramesWhileItLooksTheSame)
{
	RegionMemory memory;
	const cv::Mat noise = ModuleNoise();
	ASSERT_TRUE(ReadFrame(FrameWith(noise, kPlace, 1), memory).triedInVain);
	// The camera's next frames: the same scene under other noise.
	std::vector<bool> tried;
	for (unsigned frame = 2; frame <= 2 + RegionMemory::kSkipFrames; ++frame)
		tried.push_back(ReadFrame(FrameWith(noise, kPlace, frame), memory).triedInVain);
	const std::vector<bool> expected{false, false, false, true};
	EXPECT_EQ(tried, expected) << "passed over for " << RegionMemory::kSkipFrames
	                           << " frames, then read again";
	// Read again in vain, it rests again.
	EXPECT_FALSE(ReadFrame(FrameWith(noise, kPlace, 9), memory).triedInVain);
}

TEST(RegionMemoryTest, WhatChangedInARestingRegionIsReadAtOnce)
{
	const cv::Mat noise = ModuleNoise();
	const cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, kText, kModule, 80, 2);
	ASSERT_EQ(symbol.size(), noise.size());
	struct Case {
		const char *what;
		cv::Mat picture;
		cv::Point place;
		bool read; // the code, else the texture tried again
	};
	const Case cases[] = {
	    {"a code where the texture was", symbol, kPlace, true},
	    {"other texture in its place", ModuleNoise(8), kPlace, false},
	    {"the texture moved", noise, kPlace + cv::Point(120, 60), false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		RegionMemory memory;
		ASSERT_TRUE(ReadFrame(FrameWith(noise, kPlace, 1), memory).triedInVain);
		const Outcome next = ReadFrame(FrameWith(c.picture, c.place, 2), memory, c.place);
		if (c.read)
			EXPECT_TRUE(Read(next));
		else
			EXPECT_TRUE(next.triedInVain) << "the changed picture is read, not passed over";
	}
}

TEST(RegionMemoryTest, AnotherCodeOfTheSameSizeInARestingRegionDoesNotLookTheSame)
{
	// Two packs of one maker: their codes differ in the last digits only.
	const cv::Mat first = MakeSymbol(CodeKind::Ean13, "4006381333931", 2, 60);
	const cv::Mat second = MakeSymbol(CodeKind::Ean13, "4006381333948", 2, 60);
	ASSERT_EQ(first.size(), second.size());
	const cv::RotatedRect rect(cv::Point2f(kPlace), cv::Size2f(first.size()), 0);
	RegionMemory memory;
	memory.startFrame(kWidth, kHeight);
	memory.failed(FrameWith(first, kPlace, 1), rect);
	memory.startFrame(kWidth, kHeight);
	EXPECT_TRUE(memory.skip(FrameWith(first, kPlace, 2), rect));
	EXPECT_FALSE(memory.skip(FrameWith(second, kPlace, 2), rect));
}

TEST(RegionMemoryTest, ACandidatePlacedALittleOtherwiseOnTheSamePictureRests)
{
	// A stage's candidate at one place moves by a few pixels from frame to frame (its edges
	// fall on other pixels under other noise): the picture there is the same.
	const cv::Mat noise = ModuleNoise();
	const cv::RotatedRect failed(cv::Point2f(kPlace), cv::Size2f(noise.size()), 0);
	struct Case {
		const char *what;
		cv::RotatedRect rect;
	};
	const cv::Point2f centre(kPlace);
	const Case cases[] = {
	    {"moved", {centre + cv::Point2f(7, -5), failed.size, 0}},
	    {"larger", {centre, failed.size * 1.12F, 0}},
	    {"turned", {centre + cv::Point2f(-3, 4), failed.size * 0.95F, 8}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		RegionMemory memory;
		memory.startFrame(kWidth, kHeight);
		memory.failed(FrameWith(noise, kPlace, 1), failed);
		memory.startFrame(kWidth, kHeight);
		EXPECT_TRUE(memory.skip(FrameWith(noise, kPlace, 2), c.rect));
		EXPECT_FALSE(memory.skip(FrameWith(ModuleNoise(8), kPlace, 2), c.rect))
		    << "other texture there is read";
	}
}

TEST(RegionMemoryTest, ARegionWhereAnyStageReadACodeIsReadInTheNextFrame)
{
	// One stage read the region in vain, another read a code there in the same frame: the
	// region gave something and is not passed over, when the code is one the stage reads.
	const cv::Mat noise = ModuleNoise();
	const cv::RotatedRect symbolSized(cv::Point2f(kPlace), cv::Size2f(noise.size()), 0);
	// A region of print around the place, five codes wide.
	const cv::RotatedRect large(cv::Point2f(kPlace), cv::Size2f(400, 400), 0);
	const auto symbolAt = [](cv::Point centre, int type) {
		const int half = 40;
		return Symbol{type,
		              "CODE",
		              {{{centre.x - half, centre.y - half},
		                {centre.x + half, centre.y - half},
		                {centre.x + half, centre.y + half},
		                {centre.x - half, centre.y + half}}}};
	};
	const Symbol dataMatrixThere = symbolAt(kPlace + cv::Point(10, -5), ZEDA_TYPE_DATAMATRIX);
	const Symbol qrThere = symbolAt(kPlace + cv::Point(10, -5), ZEDA_TYPE_QR);
	const Symbol dataMatrixAside = symbolAt(kPlace + cv::Point(130, 60), ZEDA_TYPE_DATAMATRIX);
	struct Case {
		const char *what;
		cv::RotatedRect region;
		std::vector<Symbol> read;
		int type; // the codes the stage reads
		bool handsOn;
		bool skipped;
	};
	const Case cases[] = {
	    {"a code on the region", symbolSized, {dataMatrixThere}, ZEDA_TYPE_DATAMATRIX, false,
	     false},
	    {"any code, for a stage of every type", symbolSized, {qrThere}, ZEDA_TYPE_NONE, false,
	     false},
	    {"a code of a type the stage does not read", symbolSized, {qrThere},
	     ZEDA_TYPE_DATAMATRIX, true, true},
	    {"a code elsewhere", symbolSized, {symbolAt(cv::Point(560, 60), ZEDA_TYPE_QR)},
	     ZEDA_TYPE_NONE, false, true},
	    {"a symbol found there but not decoded", symbolSized, {symbolAt(kPlace, 0)},
	     ZEDA_TYPE_NONE, false, true},
	    {"nothing read", symbolSized, {}, ZEDA_TYPE_NONE, false, true},
	    {"a small code in a large region", large, {dataMatrixAside}, ZEDA_TYPE_DATAMATRIX,
	     false, true},
	    {"a small code in a large region handed on", large, {dataMatrixAside},
	     ZEDA_TYPE_DATAMATRIX, true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		RegionMemory memory;
		memory.startFrame(kWidth, kHeight);
		memory.failed(FrameWith(noise, kPlace, 1), c.region);
		memory.readAt(c.read, c.type, c.handsOn);
		memory.startFrame(kWidth, kHeight);
		EXPECT_EQ(memory.skip(FrameWith(noise, kPlace, 2), c.region), c.skipped);
	}
}

} // namespace
