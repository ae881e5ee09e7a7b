// The hand-over of grey images: the pass sees the latest whole frame, never a mixture.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "scan/GreyFrameHandOff.h"

namespace vimbrel::test
{
namespace
{

void put(GreyFrameHandOff &handOff, uint8_t value, int width, int height)
{
	uint8_t *pixels = handOff.beginFrame(width, height);
	ASSERT_NE(pixels, nullptr);
	std::fill(pixels, pixels + width * height, value);
	handOff.publishFrame();
}

TEST(GreyFrameHandOff, ThePassGetsTheLatestFrameAndKeepsItUntilANewOneComes)
{
	GreyFrameHandOff handOff;
	EXPECT_EQ(handOff.acquireLatest(), nullptr);

	put(handOff, 1, 4, 2);
	put(handOff, 2, 3, 3);
	GreyImage *image = handOff.acquireLatest();
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(image->width, 3);
	EXPECT_EQ(image->height, 3);
	EXPECT_EQ(image->pixels[8], 2);

	// No new frame: the same one again.
	image = handOff.acquireLatest();
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(image->pixels[0], 2);

	const uint8_t bytes[6] = {9, 9, 9, 9, 9, 9};
	handOff.putFrame(bytes, 3, 2);
	image = handOff.acquireLatest();
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(image->width, 3);
	EXPECT_EQ(image->height, 2);
	EXPECT_EQ(image->pixels[5], 9);

	EXPECT_EQ(handOff.beginFrame(0, 5), nullptr);
	handOff.reset();
	EXPECT_EQ(handOff.acquireLatest(), nullptr);
}

TEST(GreyFrameHandOff, BuffersAreReusedOnceSized)
{
	GreyFrameHandOff handOff;
	std::set<const uint8_t *> buffers;
	for (int frame = 0; frame < 30; ++frame) {
		buffers.insert(handOff.beginFrame(64, 48));
		handOff.publishFrame();
		if (frame % 3 == 0)
			buffers.insert(handOff.acquireLatest()->pixels.data());
	}
	EXPECT_LE(buffers.size(), 3u);
}

TEST(GreyFrameHandOff, AReaderNeverSeesAHalfWrittenOrOlderFrame)
{
	// Each frame carries its number in its first two bytes and its low byte everywhere else.
	GreyFrameHandOff handOff;
	constexpr int kWidth = 320, kHeight = 240, kFrames = 400;
	std::atomic<bool> done{false};
	std::thread writer([&] {
		for (int frame = 0; frame < kFrames; ++frame) {
			uint8_t *pixels = handOff.beginFrame(kWidth, kHeight);
			std::fill(pixels, pixels + kWidth * kHeight, static_cast<uint8_t>(frame));
			pixels[0] = static_cast<uint8_t>(frame >> 8);
			pixels[1] = static_cast<uint8_t>(frame);
			handOff.publishFrame();
		}
		done = true;
	});

	int mixed = 0;
	int older = 0;
	int last = -1;
	while (!done) {
		GreyImage *image = handOff.acquireLatest();
		if (!image)
			continue;
		const int frame = image->pixels[0] << 8 | image->pixels[1];
		for (int i = 2; i < kWidth * kHeight; i += 61)
			mixed += image->pixels[i] != static_cast<uint8_t>(frame);
		mixed += image->pixels[kWidth * kHeight - 1] != static_cast<uint8_t>(frame);
		older += frame < last;
		last = frame;
	}
	writer.join();
	EXPECT_EQ(mixed, 0);
	EXPECT_EQ(older, 0);
	GreyImage *image = handOff.acquireLatest();
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(image->pixels[0] << 8 | image->pixels[1], kFrames - 1);
}

} // namespace
} // namespace vimbrel::test
