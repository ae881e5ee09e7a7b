// The decoding engine through its exports: symbologies, order, row order, cap, bad input, guard.
#include <gtest/gtest.h>

#include "Zeda.h"
#include "support/CodeImages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vimbrel::test;

namespace
{

struct Record {
	int type;
	std::string text;
	int length;
	int centerX, centerY;
	int corners[8];
};

// Decodes a grey buffer (as given, row 0 first) and copies the records out.
std::vector<Record> Decode(const cv::Mat &buffer, int *returned = nullptr, bool withText = true)
{
	auto block = std::make_unique<BarDecodeBlock>();
	block->width = buffer.cols;
	block->height = buffer.rows;
	block->image = const_cast<unsigned char *>(buffer.ptr<unsigned char>());
	const int count = ZediDecodeMultiBar(block.get());
	if (returned)
		*returned = count;
	std::vector<Record> records;
	for (int i = 0; i < count; ++i) {
		const tagBarResult &r = block->results[i];
		records.push_back({r.type,
		                   withText && r.text ? r.text : "",
		                   r.length,
		                   r.centerX,
		                   r.centerY,
		                   {r.x0, r.y0, r.x1, r.y1, r.x2, r.y2, r.x3, r.y3}});
	}
	return records;
}

std::vector<std::string> Texts(const std::vector<Record> &records)
{
	std::vector<std::string> texts;
	for (const Record &r : records)
		texts.push_back(r.text);
	return texts;
}

void EnableAll()
{
	for (int type : {1, 5, 6, 9, 7, 33, 36, 32, 34})
		ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 1), 0);
}

class ZedaTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Sanitizer builds under load take seconds for an 8 MP frame: the watchdog must not
		// take a slow decode for a hung worker.
		setenv("ZEDA_WORKER_TIMEOUT_MS", "120000", 1);
		ASSERT_EQ(ZediInit("Zeda"), 0);
		ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000), 0);
		EnableAll();
	}
};

// Corners of a record, as points, all within `slack` pixels of the box around `centre`.
void ExpectCornersAround(const Record &r, cv::Point centre, int halfWidth, int halfHeight)
{
	const int slack = 12;
	for (int i = 0; i < 4; ++i) {
		EXPECT_LE(std::abs(r.corners[2 * i] - centre.x), halfWidth + slack) << r.text;
		EXPECT_LE(std::abs(r.corners[2 * i + 1] - centre.y), halfHeight + slack) << r.text;
	}
	EXPECT_NEAR(r.centerX, centre.x, 6) << r.text;
	EXPECT_NEAR(r.centerY, centre.y, 6) << r.text;
}

} // namespace

TEST_F(ZedaTest, DecodesEverySymbologyFromABottomUpBuffer)
{
	struct Case {
		CodeKind kind;
		std::string text;
		int type;
		int module;
		double angle;
	};
	const Case cases[] = {
	    {CodeKind::Ean13, "4006381333931", ZEDA_TYPE_EAN13, 3, 0},
	    {CodeKind::Code128, "PZN-12345678", ZEDA_TYPE_CODE128, 3, 0},
	    {CodeKind::Code128, "00012345678905", ZEDA_TYPE_CODE128, 3, 90},
	    {CodeKind::Code39, "LOT 4711-A", ZEDA_TYPE_CODE39, 3, 0},
	    {CodeKind::Code93, "CODE93 TEXT", ZEDA_TYPE_CODE93, 3, 0},
	    {CodeKind::Itf, "04012345678901", ZEDA_TYPE_ITF, 3, 0},
	    {CodeKind::Qr, "https://example.org/qr?x=1", ZEDA_TYPE_QR, 5, 0},
	    {CodeKind::Qr, "Ä-Umlaut €", ZEDA_TYPE_QR, 5, 30},
	    {CodeKind::MicroQr, "12345678", ZEDA_TYPE_MICROQR, 6, 0},
	    {CodeKind::Pdf417, "PDF417 payload 0123", ZEDA_TYPE_PDF417, 3, 0},
	    {CodeKind::DataMatrix, "DM 0104012345678901", ZEDA_TYPE_DATAMATRIX, 6, 0},
	};
	const int width = 900;
	const int height = 700;
	// Off centre, so the position has to be mapped from the upright picture to the buffer.
	const cv::Point placed(420, 260);
	for (const Case &c : cases) {
		PlacedCode code{c.kind, c.text, placed.x, placed.y, c.module};
		code.angle = c.angle;
		const cv::Mat picture = MakeFrame(width, height, {code});
		const std::vector<Record> records = Decode(BottomUp(picture));
		ASSERT_EQ(records.size(), 1u) << c.text;
		const Record &r = records[0];
		EXPECT_EQ(r.type, c.type) << c.text;
		EXPECT_EQ(r.text, c.text);
		EXPECT_EQ(r.length, static_cast<int>(c.text.size())) << c.text;

		// The symbol's extent in the picture, then where that lies in the bottom-up buffer.
		cv::Mat symbol = MakeSymbol(c.kind, c.text, c.module, code.barHeight, 0);
		int halfWidth = symbol.cols / 2;
		int halfHeight = symbol.rows / 2;
		if (c.angle != 0) // a turned symbol's corners reach out along its diagonal
			halfWidth = halfHeight =
			    static_cast<int>(std::hypot(halfWidth, halfHeight));
		ExpectCornersAround(r, {placed.x, height - 1 - placed.y}, halfWidth, halfHeight);
	}
}

TEST_F(ZedaTest, CornersAreThoseOfTheBufferAsGiven)
{
	const cv::Mat picture = MakeFrame(800, 600,
	                                  {{CodeKind::Qr, "row order", 200, 150, 5},
	                                   {CodeKind::Code128, "ROW-ORDER", 560, 430, 3}});
	const std::vector<Record> records = Decode(BottomUp(picture));
	ASSERT_EQ(records.size(), 2u);
	// In the buffer the picture's lower code comes first.
	EXPECT_EQ(records[0].text, "ROW-ORDER");
	EXPECT_EQ(records[1].text, "row order");
	// The QR code covers picture x 150..250, y 100..200 (modules only): buffer y 399..499.
	const Record &qr = records[1];
	std::vector<int> xs, ys;
	for (int i = 0; i < 4; ++i) {
		xs.push_back(qr.corners[2 * i]);
		ys.push_back(qr.corners[2 * i + 1]);
	}
	EXPECT_NEAR(*std::min_element(xs.begin(), xs.end()), 150, 4);
	EXPECT_NEAR(*std::max_element(xs.begin(), xs.end()), 250, 4);
	EXPECT_NEAR(*std::min_element(ys.begin(), ys.end()), 399, 4);
	EXPECT_NEAR(*std::max_element(ys.begin(), ys.end()), 499, 4);
	EXPECT_NEAR(qr.centerX, 200, 3);
	EXPECT_NEAR(qr.centerY, 449, 3);
	EXPECT_NEAR(records[0].centerY, 599 - 430, 6);

	// A linear code decodes in either row order; its centre is where the buffer has it.
	const cv::Mat topDown = MakeFrame(800, 600, {{CodeKind::Code128, "TOP-DOWN", 300, 100, 3}});
	const std::vector<Record> plain = Decode(topDown);
	ASSERT_EQ(plain.size(), 1u);
	EXPECT_EQ(plain[0].text, "TOP-DOWN");
	EXPECT_NEAR(plain[0].centerY, 100, 6);
}

TEST_F(ZedaTest, FindsDataMatrixSymbolsAnywhereAtAnyAngle)
{
	// ZXing-cpp 1.4 alone looks only along the centre lines and stops at one symbol.
	struct Case {
		int x, y, module;
		double angle;
	};
	const Case cases[] = {{300, 250, 4, 0},    {1500, 300, 6, 33},   {2900, 250, 3, 90},
	                      {400, 2150, 8, 200}, {1700, 1900, 5, 317}, {3000, 2200, 7, 12}};
	std::vector<PlacedCode> codes;
	std::vector<std::string> expected;
	for (const Case &c : cases) {
		PlacedCode code{CodeKind::DataMatrix, "(01)0401234567890" + std::to_string(c.x),
		                c.x, c.y, c.module};
		code.angle = c.angle;
		codes.push_back(code);
	}
	cv::Mat picture = MakeFrame(3264, 2448, codes);
	BlurAndNoise(picture, 0.7, 3.0);
	const std::vector<Record> records = Decode(BottomUp(picture));
	// Buffer order: the picture's bottom row first.
	for (int i : {5, 3, 4, 1, 0, 2})
		expected.push_back(codes[static_cast<size_t>(i)].text);
	EXPECT_EQ(Texts(records), expected);
	for (const Record &r : records)
		EXPECT_EQ(r.type, ZEDA_TYPE_DATAMATRIX);
}

TEST_F(ZedaTest, RecordsComeInRowsTopToBottomThenLeftToRight)
{
	// Buffer rows, not picture rows: build the buffer's content directly by flipping a picture
	// laid out upside down, so the expected order reads naturally in buffer coordinates.
	std::vector<PlacedCode> codes = {
	    {CodeKind::Code128, "ROW2-RIGHT", 1150, 450, 3},
	    {CodeKind::Qr, "ROW1-MIDDLE", 700, 152, 5},
	    {CodeKind::Code39, "ROW1-RIGHT", 1150, 148, 3},
	    {CodeKind::Ean13, "4006381333931", 250, 450, 3},
	    {CodeKind::Code93, "ROW1-LEFT", 250, 150, 3},
	    {CodeKind::Pdf417, "ROW3", 700, 750, 3},
	};
	const cv::Mat buffer = MakeFrame(1400, 900, codes);
	const std::vector<Record> records = Decode(buffer);
	EXPECT_EQ(Texts(records),
	          (std::vector<std::string>{"ROW1-LEFT", "ROW1-MIDDLE", "ROW1-RIGHT",
	                                    "4006381333931", "ROW2-RIGHT", "ROW3"}));
}

TEST_F(ZedaTest, AtMostOneHundredRecordsTheFirstInOrder)
{
	// 110 distinct short Code 128 codes, 11 to a row.
	std::vector<PlacedCode> codes;
	for (int i = 0; i < 110; ++i) {
		PlacedCode code{CodeKind::Code128, std::to_string(1000 + i), 90 + 165 * (i % 11),
		                60 + 100 * (i / 11), 2};
		code.barHeight = 50;
		codes.push_back(code);
	}
	const cv::Mat buffer = MakeFrame(1830, 1020, codes);
	int returned = 0;
	const std::vector<Record> records = Decode(buffer, &returned);
	EXPECT_EQ(returned, ZEDA_MAX_RESULTS);
	std::vector<std::string> expected;
	for (int i = 0; i < 100; ++i)
		expected.push_back(std::to_string(1000 + i));
	EXPECT_EQ(Texts(records), expected);
}

TEST_F(ZedaTest, EnableSwitchesSymbologiesByType)
{
	const cv::Mat buffer = MakeFrame(
	    900, 400,
	    {{CodeKind::Code128, "C128", 200, 200, 3}, {CodeKind::Qr, "QR", 650, 200, 5}});
	ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, ZEDA_TYPE_QR, 0), 0);
	EXPECT_EQ(Texts(Decode(buffer)), std::vector<std::string>{"C128"});
	// Only b == 1 switches a symbology on.
	ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, ZEDA_TYPE_QR, 2), 0);
	ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, ZEDA_TYPE_CODE128, 0), 0);
	EXPECT_TRUE(Decode(buffer).empty());
	ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, ZEDA_TYPE_QR, 1), 0);
	EXPECT_EQ(Texts(Decode(buffer)), std::vector<std::string>{"QR"});
	// A fresh init switches everything on again.
	ASSERT_EQ(ZediInit("Zeda"), 0);
	EXPECT_EQ(Texts(Decode(buffer)), (std::vector<std::string>{"C128", "QR"}));
}

TEST_F(ZedaTest, SetBarAnswers)
{
	EXPECT_EQ(ZediSetBar(ZEDA_SET_BAR_PARAM, 12345, -7), 0); // accepted, stored
	EXPECT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, 2, 1), -1);    // no such symbology here
	EXPECT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, -1, 1), -1);
	EXPECT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, 1000, 1), -1);
	EXPECT_EQ(ZediSetBar(0x12345678, 1, 1), -1);
	EXPECT_EQ(ZediInit(nullptr), -1);
}

TEST_F(ZedaTest, BadInputGivesNoRecords)
{
	EXPECT_LE(ZediDecodeMultiBar(nullptr), 0);
	EXPECT_EQ(ZediDecodeBar(nullptr), 0);

	// 64 x 64 bytes exist; every size beyond that must be refused before the image is read.
	std::vector<unsigned char> pixels(64 * 64, 200);
	auto block = std::make_unique<BarDecodeBlock>();
	struct Case {
		int width;
		int height;
		bool image;
	};
	const Case cases[] = {
	    {64, 64, false},
	    {0, 64, true},
	    {64, 0, true},
	    {-64, 64, true},
	    {64, -1, true},
	    {-5, -5, true},
	    {1 << 20, 1 << 20, true},
	    {100000, 1, true},
	    {1, 100000, true},
	    {40000, 40000, true},
	    {1, 1, true},
	    {64, 1, true},
	    {1, 64, true},
	    {2, 2, true},
	    {64, 64, true},
	};
	for (const Case &c : cases) {
		block->width = c.width;
		block->height = c.height;
		block->image = c.image ? pixels.data() : nullptr;
		EXPECT_LE(ZediDecodeMultiBar(block.get()), 0) << c.width << "x" << c.height;
		EXPECT_EQ(ZediDecodeBar(block.get()), 0) << c.width << "x" << c.height;
	}
}

TEST_F(ZedaTest, DecodeBarReportsOneDecodedSymbol)
{
	const cv::Mat buffer = MakeFrame(
	    900, 400,
	    {{CodeKind::Code128, "FIRST", 200, 200, 3}, {CodeKind::Qr, "SECOND", 650, 200, 5}});
	auto block = std::make_unique<BarDecodeBlock>();
	block->width = buffer.cols;
	block->height = buffer.rows;
	block->image = const_cast<unsigned char *>(buffer.ptr<unsigned char>());
	ASSERT_EQ(ZediDecodeBar(block.get()), 1);
	EXPECT_STREQ(block->results[0].text, "FIRST");
	EXPECT_EQ(block->results[0].type, ZEDA_TYPE_CODE128);

	const cv::Mat blank(300, 300, CV_8U, cv::Scalar(230));
	block->width = blank.cols;
	block->height = blank.rows;
	block->image = const_cast<unsigned char *>(blank.ptr<unsigned char>());
	EXPECT_EQ(ZediDecodeBar(block.get()), 0);
}

TEST_F(ZedaTest, OverlappingCallsFromSeveralThreadsAreSerialised)
{
	const cv::Mat a = MakeFrame(700, 300, {{CodeKind::Code128, "THREAD-A", 350, 150, 3}});
	const cv::Mat b = MakeFrame(500, 500, {{CodeKind::Qr, "THREAD-B", 250, 250, 5}});
	// The texts belong to the engine only until the next call, which may be the other
	// thread's, so only types and lengths are compared here.
	auto worker = [](const cv::Mat *buffer, int type, int length, int *good) {
		for (int i = 0; i < 15; ++i) {
			const std::vector<Record> records = Decode(*buffer, nullptr, false);
			if (records.size() == 1 && records[0].type == type &&
			    records[0].length == length)
				++*good;
		}
	};
	int goodA = 0;
	int goodB = 0;
	std::thread ta(worker, &a, ZEDA_TYPE_CODE128, 8, &goodA);
	std::thread tb(worker, &b, ZEDA_TYPE_QR, 8, &goodB);
	for (int i = 0; i < 15; ++i)
		ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000 + i);
	ta.join();
	tb.join();
	EXPECT_EQ(goodA, 15);
	EXPECT_EQ(goodB, 15);
}
