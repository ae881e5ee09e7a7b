// Grey conversion of BGR frames: every instruction-set path against the plain definition.
#include "scan/GrayFromBgrMean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vimbrel
{

// Names the path in test names and messages.
void PrintTo(GreyIsa isa, std::ostream *out)
{
	*out << (isa == GreyIsa::Avx2 ? "Avx2" : isa == GreyIsa::Ssse3 ? "Ssse3" : "Scalar");
}

namespace test
{
namespace
{

constexpr uint8_t kUntouched = 0xA5;

std::vector<uint8_t> Reference(const std::vector<uint8_t> &bgr, size_t pixels)
{
	std::vector<uint8_t> grey(pixels);
	for (size_t i = 0; i < pixels; ++i)
		grey[i] = static_cast<uint8_t>((bgr[3 * i] + bgr[3 * i + 1] + bgr[3 * i + 2]) / 3);
	return grey;
}

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed)
{
	std::mt19937 random(seed);
	std::uniform_int_distribution<int> byte(0, 255);
	std::vector<uint8_t> bytes(size);
	for (uint8_t &b : bytes)
		b = static_cast<uint8_t>(byte(random));
	return bytes;
}

std::string IsaName(const testing::TestParamInfo<GreyIsa> &info)
{
	return testing::PrintToString(info.param);
}

class GreyPathTest : public testing::TestWithParam<GreyIsa>
{
protected:
	void SetUp() override
	{
		if (!GreyIsaSupported(GetParam()))
			GTEST_SKIP() << "this CPU lacks the instruction set";
	}
};

// All 2^24 colours, each a pixel of one 4096 x 4096 frame, made once for every path.
struct EveryColour {
	static constexpr int kSide = 4096;
	static constexpr size_t kPixels = static_cast<size_t>(kSide) * kSide;
	std::vector<uint8_t> bgr = std::vector<uint8_t>(3 * kPixels);
	std::vector<uint8_t> grey;

	EveryColour()
	{
		for (size_t i = 0; i < kPixels; ++i) {
			bgr[3 * i] = static_cast<uint8_t>(i);
			bgr[3 * i + 1] = static_cast<uint8_t>(i >> 8);
			bgr[3 * i + 2] = static_cast<uint8_t>(i >> 16);
		}
		grey = Reference(bgr, kPixels);
	}
};

const EveryColour &EveryColourFrame()
{
	static const EveryColour frame;
	return frame;
}

// Both functions agree with the definition on every colour, whatever position in a vector the
// colour lands on.
TEST_P(GreyPathTest, EveryColourGivesTheTruncatedMean)
{
	const std::vector<uint8_t> &bgr = EveryColourFrame().bgr;
	const std::vector<uint8_t> &expected = EveryColourFrame().grey;
	constexpr int kSide = EveryColour::kSide;
	constexpr size_t pixels = EveryColour::kPixels;

	std::vector<uint8_t> grey(pixels, kUntouched);
	ASSERT_EQ(GrayFromBgrMeanUsing(GetParam(), bgr.data(), kSide, kSide, grey.data()), 1);
	EXPECT_TRUE(grey == expected);

	// The copy of the fused pass is checked below on smaller frames.
	std::fill(grey.begin(), grey.end(), kUntouched);
	ASSERT_EQ(GrayFromBgrMeanAndCopyUsing(GetParam(), bgr.data(), kSide, kSide, grey.data(),
	                                      nullptr, 0),
	          1);
	EXPECT_TRUE(grey == expected);
}

// Widths around every vector width (the tails), a camera width, and single rows. The source is
// exactly the frame's size, so a read past it is caught by AddressSanitizer; bytes after the grey
// image stay untouched.
TEST_P(GreyPathTest, FramesOfAnyWidthMatchTheDefinition)
{
	const int widths[] = {1,  2,  3,  5,  15, 16, 17,   31,   32,  33,
	                      34, 47, 63, 64, 65, 97, 1365, 3263, 3264};
	const int heights[] = {1, 3, 7};
	unsigned seed = 1;
	for (int width : widths)
		for (int height : heights) {
			SCOPED_TRACE(testing::Message() << width << " x " << height);
			const size_t pixels = static_cast<size_t>(width) * height;
			const std::vector<uint8_t> bgr = RandomBytes(3 * pixels, seed++);
			std::vector<uint8_t> expected = Reference(bgr, pixels);
			expected.resize(pixels + 64, kUntouched);

			std::vector<uint8_t> grey(pixels + 64, kUntouched);
			ASSERT_EQ(GrayFromBgrMeanUsing(GetParam(), bgr.data(), width, height,
			                               grey.data()),
			          1);
			EXPECT_TRUE(grey == expected);
		}
}

// The fused pass: the grey image as above, and exactly copyBytes bytes copied to a display buffer
// at any alignment, whether copyBytes ends inside the frame, at its end or beyond it.
TEST_P(GreyPathTest, FusedPassWritesGreyAndCopiesExactlyCopyBytes)
{
	constexpr int kWidth = 3264, kHeight = 9;
	const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
	const size_t frameBytes = 3 * pixels;
	const std::vector<uint8_t> bgr = RandomBytes(frameBytes + 100, 7);
	std::vector<uint8_t> expectedGrey = Reference(bgr, pixels);
	expectedGrey.push_back(kUntouched);

	const size_t copySizes[] = {
	    0, 1, 5, 100, 12289, frameBytes - 7, frameBytes, frameBytes + 100};
	for (size_t copyBytes : copySizes)
		for (size_t misalign : {0, 1, 13}) {
			SCOPED_TRACE(testing::Message() << copyBytes << " bytes at +" << misalign);
			std::vector<uint8_t> grey(pixels + 1, kUntouched);
			std::vector<uint8_t> display(misalign + frameBytes + 164, kUntouched);
			ASSERT_EQ(GrayFromBgrMeanAndCopyUsing(GetParam(), bgr.data(), kWidth,
			                                      kHeight, grey.data(),
			                                      display.data() + misalign, copyBytes),
			          1);
			EXPECT_TRUE(grey == expectedGrey);
			std::vector<uint8_t> expectedDisplay(display.size(), kUntouched);
			std::memcpy(expectedDisplay.data() + misalign, bgr.data(), copyBytes);
			EXPECT_TRUE(display == expectedDisplay);
		}
}

TEST_P(GreyPathTest, BadInputWritesNothingAndReturnsZero)
{
	const std::vector<uint8_t> bgr(3 * 16, 90);
	std::vector<uint8_t> grey(16, kUntouched);
	std::vector<uint8_t> display(3 * 16, kUntouched);
	struct Case {
		const uint8_t *source;
		int width, height;
		uint8_t *grey;
		uint8_t *display;
		size_t copyBytes;
	};
	const Case cases[] = {
	    {nullptr, 4, 4, grey.data(), display.data(), 48},
	    {bgr.data(), 4, 4, nullptr, display.data(), 48},
	    {bgr.data(), 0, 4, grey.data(), display.data(), 48},
	    {bgr.data(), 4, 0, grey.data(), display.data(), 48},
	    {bgr.data(), -4, -4, grey.data(), display.data(), 48},
	    {bgr.data(), 4, 4, grey.data(), nullptr, 48},
	};
	for (const Case &c : cases) {
		if (c.display != nullptr) { // the last case is bad only for the fused pass
			EXPECT_EQ(
			    GrayFromBgrMeanUsing(GetParam(), c.source, c.width, c.height, c.grey),
			    0);
		}
		EXPECT_EQ(GrayFromBgrMeanAndCopyUsing(GetParam(), c.source, c.width, c.height,
		                                      c.grey, c.display, c.copyBytes),
		          0);
	}
	EXPECT_TRUE(grey == std::vector<uint8_t>(16, kUntouched));
	EXPECT_TRUE(display == std::vector<uint8_t>(3 * 16, kUntouched));

	// No copy wanted: no display buffer needed.
	EXPECT_EQ(
	    GrayFromBgrMeanAndCopyUsing(GetParam(), bgr.data(), 4, 4, grey.data(), nullptr, 0), 1);
	EXPECT_TRUE(grey == std::vector<uint8_t>(16, 90));
}

INSTANTIATE_TEST_SUITE_P(AllPaths, GreyPathTest,
                         testing::Values(GreyIsa::Scalar, GreyIsa::Ssse3, GreyIsa::Avx2), IsaName);

// The public functions take the best path this CPU has, and give the documented values.
TEST(GrayFromBgrMeanTest, ChosenPathIsTheBestSupported)
{
	const GreyIsa chosen = ChosenGreyIsa();
	EXPECT_TRUE(GreyIsaSupported(chosen));
	if (GreyIsaSupported(GreyIsa::Avx2)) {
		EXPECT_EQ(chosen, GreyIsa::Avx2);
	} else if (GreyIsaSupported(GreyIsa::Ssse3)) {
		EXPECT_EQ(chosen, GreyIsa::Ssse3);
	}
}

TEST(GrayFromBgrMeanTest, KnownPixels)
{
	constexpr int kWidth = 3264;
	std::vector<uint8_t> bgr(3 * kWidth * 2, 0);
	const uint8_t pixels[][4] = {
	    // b, g, r, grey
	    {10, 20, 31, 20}, {255, 255, 255, 255}, {255, 255, 254, 254}, {0, 0, 2, 0},
	    {1, 1, 1, 1},     {0, 0, 3, 1},         {200, 100, 0, 100},   {0, 255, 0, 85},
	};
	for (size_t i = 0; i < std::size(pixels); ++i)
		std::memcpy(&bgr[3 * (kWidth + 40 + i)], pixels[i], 3);
	std::vector<uint8_t> grey(2 * kWidth, kUntouched);
	std::vector<uint8_t> display(bgr.size());
	ASSERT_EQ(GrayFromBgrMean(bgr.data(), kWidth, 2, grey.data()), 1);
	for (size_t i = 0; i < std::size(pixels); ++i)
		EXPECT_EQ(grey[kWidth + 40 + i], pixels[i][3]) << "pixel " << i;
	EXPECT_EQ(grey[0], 0);

	std::vector<uint8_t> fusedGrey(2 * kWidth, kUntouched);
	ASSERT_EQ(GrayFromBgrMeanAndCopy(bgr.data(), kWidth, 2, fusedGrey.data(), display.data(),
	                                 display.size()),
	          1);
	EXPECT_TRUE(fusedGrey == grey);
	EXPECT_TRUE(display == bgr);
}

} // namespace
} // namespace test
} // namespace vimbrel
