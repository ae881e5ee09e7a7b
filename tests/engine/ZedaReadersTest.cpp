// The engine's ways around ZXing-cpp's single-threaded passes read what ZXing-cpp itself reads.
#include <gtest/gtest.h>

#include "DataMatrixLocator.h"
#include "LinearBands.h"
#include "LocalThreshold.h"
#include "ZxingReader.h"
#include "Zeda.h"
#include "DecodePipeline.h"
#include "support/CodeImages.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

using namespace vimbrel::test;
using vimbrel::zeda::AllKnownTypes;
using vimbrel::zeda::LocalThreshold;
using vimbrel::zeda::ReadLinearInBands;
using vimbrel::zeda::ReadUpright;
using vimbrel::zeda::TexturedRegionSearches;
using vimbrel::zeda::TypeSet;

namespace
{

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

std::vector<std::string> SortedTexts(const ZXing::Results &results)
{
	std::vector<std::string> texts;
	for (const ZXing::Result &r : results)
		texts.push_back(r.text());
	std::sort(texts.begin(), texts.end());
	return texts;
}

std::vector<std::string> SortedTexts(const std::vector<PlacedCode> &codes)
{
	std::vector<std::string> texts;
	for (const PlacedCode &c : codes)
		texts.push_back(c.text);
	std::sort(texts.begin(), texts.end());
	return texts;
}

// The reported position of `text` has its centre within `slack` pixels of (x, y).
void ExpectCentredAt(const ZXing::Results &results, const std::string &text, int x, int y,
                     int slack)
{
	for (const ZXing::Result &r : results) {
		if (r.text() != text)
			continue;
		const ZXing::PointI c = Center(r.position());
		EXPECT_LE(std::abs(c.x - x), slack) << text << " at " << c.x << "," << c.y;
		EXPECT_LE(std::abs(c.y - y), slack) << text << " at " << c.x << "," << c.y;
		return;
	}
	ADD_FAILURE() << text << " not found";
}

// Tall codes centred on the places where 1600 x 1200 pictures are cut into four bands of scan
// lines, and short ones inside a band: the picture as laid out (horizontal codes) and turned a
// quarter (vertical codes, the rotated pass).
struct BandFrame {
	cv::Mat picture;
	std::vector<PlacedCode> codes;
};

BandFrame MakeBandFrame(bool turned)
{
	// Laid out 1200 x 1600 before the turn, where rows 399, 801 and 1200 become the seams.
	const int width = turned ? 1200 : 1600;
	const int height = turned ? 1600 : 1200;
	const std::vector<int> seams = turned ? std::vector<int>{399, 801, 1200}
	                                      : std::vector<int>{300, 600, 900};
	const int tall = width / 3;
	const int small = 2 * width / 3;
	const int first = turned ? 100 : 200;
	const std::vector<PlacedCode> codes = {
	    {CodeKind::Code128, GridText(first), tall, seams[0], 2, 220},
	    {CodeKind::Ean13, "4012345678901", small, seams[0] + 100, 3, 40},
	    {CodeKind::Code128, GridText(first + 1), tall, seams[1], 2, 220},
	    {CodeKind::Ean13, "5901234123457", small, seams[1] + 100, 3, 40},
	    {CodeKind::Code128, GridText(first + 2), tall, seams[2], 2, 220},
	    {CodeKind::Ean13, "4006381333931", small, seams[2] + 100, 3, 40},
	};
	cv::Mat picture = MakeFrame(width, height, codes);
	BlurAndNoise(picture, 0.7, 3.0);
	if (turned)
		picture = QuarterTurn(picture);
	return {picture, codes};
}

} // namespace

TEST(LinearBandsTest, CodesAcrossTheSeamsOfBandsAreReadOnceWhereTheyAre)
{
	for (bool turned : {false, true}) {
		const BandFrame frame = MakeBandFrame(turned);
		const cv::Mat &p = frame.picture;
		for (int bands : {1, 4}) {
			for (bool parallel : {false, true}) {
				const ZXing::Results results = ReadLinearInBands(
				    p.data, p.cols, p.rows, Hints(ZXing::BarcodeFormat::LinearCodes),
				    bands, parallel);
				EXPECT_EQ(SortedTexts(results), SortedTexts(frame.codes))
				    << "turned " << turned << ", bands " << bands;
				for (const PlacedCode &c : frame.codes) {
					// A quarter turn clockwise takes (x, y) to (height - 1 - y, x).
					const int x = turned ? p.cols - 1 - c.centerY : c.centerX;
					const int y = turned ? c.centerX : c.centerY;
					ExpectCentredAt(results, c.text, x, y, 16);
				}
			}
		}
	}
}

TEST(LinearBandsTest, ReadsEveryCodeZxingsOwnPassesReadAndNoPartOfOne)
{
	// Upright and sideways codes with small tilts, every linear symbology, ITF-14 among them,
	// in 8 MP frames. ZXing-cpp's own passes also read parts of tilted ITF-14 codes as shorter
	// ITF codes; none of those may come out of the bands.
	const std::vector<CodeKind> kinds = {
	    CodeKind::Ean13, CodeKind::Code128, CodeKind::Code39, CodeKind::Code93,
	    CodeKind::Itf,   CodeKind::Code128, CodeKind::Ean13,  CodeKind::Code39,
	    CodeKind::Itf,   CodeKind::Code128, CodeKind::Ean13,  CodeKind::Code93};
	for (unsigned seed : {225U, 303U}) {
		const std::vector<PlacedCode> codes = ScatteredCodes(3264, 2448, kinds, seed);
		cv::Mat picture = MakeFrame(3264, 2448, codes);
		BlurAndNoise(picture, 0.8, 3.0, seed);
		const auto hints = Hints(ZXing::BarcodeFormat::LinearCodes);
		const ZXing::Results banded =
		    ReadLinearInBands(picture.data, picture.cols, picture.rows, hints, 4, true);
		const ZXing::Results own = ZXing::ReadBarcodes(
		    ZXing::ImageView(picture.data, picture.cols, picture.rows,
		                     ZXing::ImageFormat::Lum),
		    hints);
		const std::vector<std::string> placed = SortedTexts(codes);
		const std::vector<std::string> found = SortedTexts(banded);
		std::vector<std::string> reference;
		for (const std::string &text : SortedTexts(own))
			if (std::binary_search(placed.begin(), placed.end(), text))
				reference.push_back(text);
		EXPECT_GE(reference.size(), 10U) << "seed " << seed;
		EXPECT_TRUE(std::includes(found.begin(), found.end(), reference.begin(),
		                          reference.end()))
		    << "seed " << seed;
		EXPECT_TRUE(std::includes(placed.begin(), placed.end(), found.begin(), found.end()))
		    << "seed " << seed;
		EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end())
		    << "seed " << seed;
	}
}

TEST(LinearBandsTest, FaintCodesOnPlainSurfaceReadAsZxingsOwnPassReadsThem)
{
	// Lines of plain surface are passed over: a code of little contrast is not.
	const std::vector<PlacedCode> codes = {
	    {CodeKind::Code128, GridText(7), 500, 300, 2, 120},
	    {CodeKind::Ean13, "4012345678901", 1100, 800, 3, 90},
	    {CodeKind::Code39, "FAINT-1", 800, 1000, 2, 60, 90},
	};
	const cv::Mat sharp = MakeFrame(1600, 1200, codes);
	const auto hints = Hints(ZXing::BarcodeFormat::LinearCodes);
	for (int contrast : {14, 18, 24, 30, 40}) {
		cv::Mat picture;
		sharp.convertTo(picture, CV_8U, contrast / 255.0, 100);
		BlurAndNoise(picture, 0.6, 0.0);
		const ZXing::Results own = ZXing::ReadBarcodes(
		    ZXing::ImageView(picture.data, picture.cols, picture.rows, ZXing::ImageFormat::Lum),
		    hints);
		const ZXing::Results banded =
		    ReadLinearInBands(picture.data, picture.cols, picture.rows, hints, 4, true);
		EXPECT_EQ(SortedTexts(banded), SortedTexts(own)) << "contrast " << contrast;
	}
}

TEST(LinearBandsTest, ReadsNarrowBlurredCodesOnLinesThroughDarkPrint)
{
	// A tilted Code 128 of two-pixel modules, softened by the lens, on a light label whose rows
	// run on through dark and mid-grey carton print: each line's own threshold is the print's.
	// Across and, turned a quarter, along the picture.
	const std::string text = "00247794437726608194";
	for (bool turned : {false, true}) {
		for (double angle : {-3.0, 2.0}) {
			const PlacedCode code{CodeKind::Code128, text, 1900, 200, 2, 44, angle};
			cv::Mat picture = MakeFrame(2448, 400, {code});
			picture(cv::Rect(0, 0, 900, 400)).setTo(25);
			picture(cv::Rect(900, 0, 500, 400)).setTo(150);
			for (int x = 0; x < 1400; x += 40)
				picture(cv::Rect(x, 0, 14, 400)).setTo(90);
			BlurAndNoise(picture, 1.3, 3.0);
			if (turned)
				picture = QuarterTurn(picture);
			const ZXing::Results results = ReadLinearInBands(
			    picture.data, picture.cols, picture.rows,
			    Hints(ZXing::BarcodeFormat::LinearCodes), 4, true);
			EXPECT_EQ(SortedTexts(results), std::vector<std::string>{text})
			    << "turned " << turned << ", angle " << angle;
		}
	}
}

TEST(LocalThresholdTest, MatrixReadersFindExactlyWhatZxingsOwnBinarizerGivesThem)
{
	using ZXing::BarcodeFormat;
	const auto formats = BarcodeFormat::QRCode | BarcodeFormat::MicroQRCode |
	                     BarcodeFormat::PDF417;
	struct Case {
		int width, height; // odd sizes leave part blocks at the right and bottom
		unsigned seed;
	};
	const Case cases[] = {{1001, 777, 5}, {1280, 960, 6}, {643, 1203, 7}};
	std::vector<cv::Mat> pictures;
	for (const Case &c : cases) {
		const std::vector<CodeKind> kinds = {CodeKind::Qr, CodeKind::MicroQr, CodeKind::Pdf417,
		                                     CodeKind::Qr};
		cv::Mat picture = MakeFrame(c.width, c.height, ScatteredCodes(c.width, c.height,
		                                                              kinds, c.seed));
		BlurAndNoise(picture, 0.9, 4.0, c.seed);
		pictures.push_back(picture);
	}
	// The smallest picture it takes, with a small QR code filling it.
	pictures.push_back(MakeFrame(45, 47, {{CodeKind::Qr, "A1", 22, 23, 1}}));

	for (const cv::Mat &p : pictures) {
		ZXing::DecodeHints hints = Hints(formats);
		const ZXing::Results own = ZXing::ReadBarcodes(
		    ZXing::ImageView(p.data, p.cols, p.rows, ZXing::ImageFormat::Lum), hints);
		for (bool parallel : {false, true}) {
			cv::Mat blackWhite(p.rows, p.cols, CV_8U, cv::Scalar(128));
			// As the engine does: a picture without neighbouring edges is not read.
			const bool edges =
			    LocalThreshold(p.data, p.cols, p.rows, blackWhite.data, parallel);
			ASSERT_EQ(cv::countNonZero((blackWhite != 0) & (blackWhite != 255)), 0);
			hints.setBinarizer(ZXing::Binarizer::BoolCast);
			const ZXing::Results ours =
			    edges ? ZXing::ReadBarcodes(ZXing::ImageView(blackWhite.data, p.cols, p.rows,
			                                                 ZXing::ImageFormat::Lum),
			                                hints)
			          : ZXing::Results{};
			ASSERT_EQ(ours.size(), own.size()) << p.cols << "x" << p.rows;
			EXPECT_FALSE(own.empty()) << p.cols << "x" << p.rows;
			for (size_t i = 0; i < own.size(); ++i) {
				EXPECT_EQ(ours[i].format(), own[i].format());
				EXPECT_EQ(ours[i].text(), own[i].text());
				EXPECT_EQ(ours[i].position(), own[i].position()) << own[i].text();
			}
		}
	}
}

TEST(MatrixReadsTest, AFewCodesOnPlainSurfaceReadAsOnZxingsOwnWholeFrame)
{
	// Only the part of such a frame with ink is read: what comes back is what ZXing-cpp finds in
	// the whole frame, at the same place. (Where ZXing-cpp 1.4 misses a corner of a PDF417
	// symbol it puts it at the corner of the picture it reads: only the first corner is
	// compared.)
	using ZXing::BarcodeFormat;
	const auto formats = BarcodeFormat::QRCode | BarcodeFormat::MicroQRCode |
	                     BarcodeFormat::PDF417 | BarcodeFormat::DataMatrix;
	struct Case {
		const char *what;
		int width, height;
		std::vector<PlacedCode> codes;
	};
	const Case cases[] = {
	    {"centred",
	     3264,
	     2448,
	     {{CodeKind::Qr, "CENTRE-QR", 1450, 1150, 4},
	      {CodeKind::DataMatrix, "CENTRE-DM", 1800, 1180, 4},
	      {CodeKind::Pdf417, "CENTRE-PDF", 1630, 1330, 2, 80, 90},
	      {CodeKind::MicroQr, "12345", 1630, 1060, 4}}},
	    {"near a corner",
	     2001,
	     1501,
	     {{CodeKind::Qr, "CORNER-QR", 260, 230, 3, 80, 30},
	      {CodeKind::DataMatrix, "CORNER-DM", 470, 260, 4, 80, 10}}},
	    {"at opposite corners",
	     1603,
	     1203,
	     {{CodeKind::Pdf417, "FAR-PDF", 250, 170, 2}, {CodeKind::DataMatrix, "FAR-DM", 1420, 1060, 4}}},
	};
	const auto sorted = [](std::vector<vimbrel::zeda::Symbol> symbols) {
		std::vector<std::tuple<int, std::string, int, int>> keys;
		for (const auto &s : symbols)
			keys.emplace_back(s.type, s.text, s.corners[0].x, s.corners[0].y);
		std::sort(keys.begin(), keys.end());
		return keys;
	};
	for (const Case &c : cases) {
		cv::Mat picture = MakeFrame(c.width, c.height, c.codes, 128);
		BlurAndNoise(picture, 0.7, 2.0);
		const auto own = vimbrel::zeda::ToSymbols(ZXing::ReadBarcodes(
		    ZXing::ImageView(picture.data, picture.cols, picture.rows, ZXing::ImageFormat::Lum),
		    Hints(formats)));
		// ZXing-cpp 1.4 finds one Data Matrix symbol at most, along the middle lines: the others
		// are read.
		size_t wanted = 0;
		for (const PlacedCode &code : c.codes)
			wanted += code.kind != CodeKind::DataMatrix;
		EXPECT_GE(own.size(), wanted) << c.what;
		cv::Mat blackWhite(picture.size(), CV_8U);
		ASSERT_TRUE(LocalThreshold(picture.data, picture.cols, picture.rows, blackWhite.data,
		                           true));
		for (bool parallel : {false, true}) {
			const auto ours = vimbrel::zeda::ReadMatrixCodes(
			    picture.data, blackWhite.data, picture.cols, picture.rows, formats, parallel);
			EXPECT_EQ(sorted(ours), sorted(own)) << c.what;
		}
	}
}

TEST(LocalThresholdTest, ABlankPictureIsToldFromOneWithAnyCode)
{
	struct Case {
		const char *what;
		std::vector<PlacedCode> codes;
		double noise;
		bool edges;
	};
	const Case cases[] = {
	    {"blank, camera noise", {}, 3.0, false},
	    // Noise as strong as print contrast is read as usual.
	    {"blank, heavy noise", {}, 8.0, true},
	    {"the smallest Micro QR", {{CodeKind::MicroQr, "1", 600, 400, 1}}, 3.0, true},
	    {"a short linear code", {{CodeKind::Ean13, "4006381333931", 600, 400, 1, 12}}, 3.0,
	     true},
	};
	for (const Case &c : cases) {
		cv::Mat picture = MakeFrame(1280, 960, c.codes);
		BlurAndNoise(picture, 0.7, c.noise);
		cv::Mat blackWhite(picture.size(), CV_8U);
		EXPECT_EQ(LocalThreshold(picture.data, picture.cols, picture.rows, blackWhite.data,
		                         false),
		          c.edges)
		    << c.what;
	}
}

TEST(LocalThresholdTest, ASymbolDrawnOnTheBlockGridIsNotBlank)
{
	// Modules of eight pixels on the block grid: no block holds an edge, every edge lies between
	// blocks (printed test sheets and scans at their own resolution look like this).
	const cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, "Hello World", 8, 0, 1);
	cv::Mat picture(320, 320, CV_8U, cv::Scalar(255));
	symbol.copyTo(picture(cv::Rect(64, 64, symbol.cols, symbol.rows)));
	cv::Mat blackWhite(picture.size(), CV_8U);
	EXPECT_TRUE(LocalThreshold(picture.data, picture.cols, picture.rows, blackWhite.data, false));
	EXPECT_EQ(cv::countNonZero(blackWhite != picture), 0);
}

// The region search serves the Data Matrix locator and the second look of every symbology: it
// is made whenever anything is to be read, and only then.
TEST(TextureSearchTest, MadeWheneverAnySymbologyIsOn)
{
	const std::vector<PlacedCode> codes = {
	    {CodeKind::DataMatrix, "LOT 4711", 500, 600, 4},
	    {CodeKind::Qr, "QR 0815", 1400, 600, 4},
	};
	const cv::Mat picture = MakeFrame(2000, 1200, codes);
	const TypeSet all = AllKnownTypes();
	TypeSet withoutDataMatrix = all;
	withoutDataMatrix.reset(ZEDA_TYPE_DATAMATRIX);
	const auto read = [&](const TypeSet &types, size_t &searches) {
		const size_t before = TexturedRegionSearches();
		std::vector<std::string> texts;
		for (const vimbrel::zeda::Symbol &s :
		     ReadUpright(picture.data, picture.cols, picture.rows, types, false))
			texts.push_back(s.text);
		std::sort(texts.begin(), texts.end());
		searches = TexturedRegionSearches() - before;
		return texts;
	};
	size_t searches = 0;
	EXPECT_EQ(read(TypeSet(), searches), std::vector<std::string>{});
	EXPECT_EQ(searches, 0U);
	EXPECT_EQ(read(withoutDataMatrix, searches), std::vector<std::string>{"QR 0815"});
	EXPECT_GT(searches, 0U);
	EXPECT_EQ(read(all, searches), (std::vector<std::string>{"LOT 4711", "QR 0815"}));
	EXPECT_GT(searches, 0U);
}
