// YUYV and MJPG frames become bottom-up BGR, checked pixel by pixel on small frames.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <vector>

#include "platform/FrameConvert.h"

using namespace vimbrel;

namespace {

struct Bgr {
	int b, g, r;
};

void ExpectPixel(const std::vector<uint8_t> &frame, int width, int row, int x, Bgr want,
		 int tolerance)
{
	const uint8_t *p = frame.data() + (static_cast<size_t>(row) * width + x) * 3;
	EXPECT_LE(std::abs(p[0] - want.b), tolerance) << "row " << row << " x " << x << " blue";
	EXPECT_LE(std::abs(p[1] - want.g), tolerance) << "row " << row << " x " << x << " green";
	EXPECT_LE(std::abs(p[2] - want.r), tolerance) << "row " << row << " x " << x << " red";
}

// Encodes a top-down BGR picture the way a camera sends MJPG.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t> &bgr, int width, int height,
				int subsampling)
{
	tjhandle handle = tjInitCompress();
	unsigned char *jpeg = nullptr;
	unsigned long size = 0;
	EXPECT_EQ(tjCompress2(handle, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size,
			      subsampling, 95, 0),
		  0);
	std::vector<uint8_t> out(jpeg, jpeg + size);
	tjFree(jpeg);
	tjDestroy(handle);
	return out;
}

// Quadrants red, green (top), blue, white (bottom), each size x size pixels.
std::vector<uint8_t> Quadrants(int size)
{
	const Bgr colours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
	const int width = size * 2;
	std::vector<uint8_t> bgr(static_cast<size_t>(width) * width * 3);
	for (int y = 0; y < width; ++y)
		for (int x = 0; x < width; ++x) {
			const Bgr c = colours[(y / size) * 2 + x / size];
			uint8_t *p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
			p[0] = static_cast<uint8_t>(c.b);
			p[1] = static_cast<uint8_t>(c.g);
			p[2] = static_cast<uint8_t>(c.r);
		}
	return bgr;
}

} // namespace

TEST(FrameConvert, YuyvKnownColoursLandBottomRowFirst)
{
	// Three rows of two pixel pairs (Y0 U Y1 V), BT.601 video-range colours; the row stride
	// carries 4 fill bytes that must be skipped.
	const int width = 4, height = 3;
	const size_t stride = width * 2 + 4;
	const uint8_t rows[height][12] = {
		{81, 90, 81, 240, 145, 54, 145, 34, 0xEE, 0xEE, 0xEE, 0xEE},     // red, green
		{41, 240, 41, 110, 235, 128, 235, 128, 0xEE, 0xEE, 0xEE, 0xEE},  // blue, white
		{16, 128, 235, 128, 126, 128, 126, 128, 0xEE, 0xEE, 0xEE, 0xEE}, // black|white, grey
	};
	std::vector<uint8_t> src(&rows[0][0], &rows[0][0] + sizeof rows);
	std::vector<uint8_t> bgr(width * height * 3, 0x55);
	ASSERT_TRUE(YuyvToBgrBottomUp(src.data(), stride, width, height, bgr.data()));

	const Bgr red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255},
		black{0, 0, 0}, grey{128, 128, 128};
	const Bgr want[height][width] = {
		{red, red, green, green},
		{blue, blue, white, white},
		{black, white, grey, grey},
	};
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x)
			ExpectPixel(bgr, width, height - 1 - y, x, want[y][x], 2);

	// Pixels come in pairs: an odd width is no YUYV frame.
	EXPECT_FALSE(YuyvToBgrBottomUp(src.data(), stride, 3, height, bgr.data()));
}

TEST(FrameConvert, MjpegDecodesBottomRowFirstWithinJpegTolerance)
{
	const int size = 16, width = 32;
	const std::vector<uint8_t> picture = Quadrants(size);
	const Bgr colours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
	MjpegDecoder decoder;
	for (int subsampling : {TJSAMP_444, TJSAMP_422}) {
		SCOPED_TRACE(subsampling);
		const std::vector<uint8_t> jpeg = EncodeJpeg(picture, width, width, subsampling);
		std::vector<uint8_t> bgr(width * width * 3);
		ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size(), width, width, bgr.data()));
		// Chroma subsampling blurs colour edges; look two pixels away from them.
		const int margin = subsampling == TJSAMP_444 ? 0 : 2;
		for (int y = 0; y < width; ++y)
			for (int x = 0; x < width; ++x) {
				if (std::abs(x - size + 0.5) < margin || std::abs(y - size + 0.5) < margin)
					continue;
				ExpectPixel(bgr, width, width - 1 - y, x, colours[(y / size) * 2 + x / size],
					    10);
			}
	}
}

TEST(FrameConvert, MjpegWithoutHuffmanTablesDecodes)
{
	// Many UVC cameras leave out the standard Huffman tables (DHT segments) of their frames.
	const int width = 32;
	std::vector<uint8_t> jpeg = EncodeJpeg(Quadrants(16), width, width, TJSAMP_422);
	int removed = 0;
	for (size_t i = 2; i + 4 < jpeg.size();) {
		if (jpeg[i] != 0xFF)
			break;
		const size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
		if (jpeg[i + 1] == 0xC4) {
			jpeg.erase(jpeg.begin() + static_cast<long>(i),
				   jpeg.begin() + static_cast<long>(i + 2 + length));
			++removed;
		} else if (jpeg[i + 1] == 0xDA)
			break;
		else
			i += 2 + length;
	}
	ASSERT_GT(removed, 0);
	std::vector<uint8_t> bgr(width * width * 3);
	MjpegDecoder decoder;
	ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size(), width, width, bgr.data()));
	ExpectPixel(bgr, width, width - 1, 4, {0, 0, 255}, 10); // top-left red is the last row
}

TEST(FrameConvert, MjpegRefusesDataThatIsNoFrameOfTheSize)
{
	const int width = 32;
	const std::vector<uint8_t> jpeg = EncodeJpeg(Quadrants(16), width, width, TJSAMP_444);
	std::vector<uint8_t> bgr(64 * 64 * 3);
	MjpegDecoder decoder;
	EXPECT_FALSE(decoder.decode(jpeg.data(), jpeg.size(), 64, 64, bgr.data())); // other size
	const std::vector<uint8_t> garbage(500, 0x5A);
	EXPECT_FALSE(decoder.decode(garbage.data(), garbage.size(), width, width, bgr.data()));
	EXPECT_FALSE(decoder.decode(jpeg.data(), 0, width, width, bgr.data()));
	EXPECT_FALSE(decoder.decode(jpeg.data(), 20, width, width, bgr.data())); // header cut off
}
