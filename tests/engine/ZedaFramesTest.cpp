// Whole camera frames through the engine: every code in view found, nothing read that is not there.
#include <gtest/gtest.h>

#include "WholeFrameReads.h"
#include "Zeda.h"
#include "support/CodeImages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vimbrel::test;

namespace
{

int TypeOf(CodeKind kind)
{
	switch (kind) {
	case CodeKind::Ean13:
		return ZEDA_TYPE_EAN13;
	case CodeKind::Code128:
		return ZEDA_TYPE_CODE128;
	case CodeKind::Code39:
		return ZEDA_TYPE_CODE39;
	case CodeKind::Code93:
		return ZEDA_TYPE_CODE93;
	case CodeKind::Itf:
		return ZEDA_TYPE_ITF;
	case CodeKind::Qr:
		return ZEDA_TYPE_QR;
	case CodeKind::MicroQr:
		return ZEDA_TYPE_MICROQR;
	case CodeKind::Pdf417:
		return ZEDA_TYPE_PDF417;
	case CodeKind::DataMatrix:
	case CodeKind::DataMatrixRect:
		return ZEDA_TYPE_DATAMATRIX;
	}
	return ZEDA_TYPE_NONE;
}

std::vector<Read> Expected(const std::vector<PlacedCode> &codes)
{
	std::vector<Read> reads;
	for (const PlacedCode &code : codes)
		reads.emplace_back(TypeOf(code.kind), code.text);
	std::sort(reads.begin(), reads.end());
	return reads;
}

// The GS1 check digit (EAN-13, ITF-14) appended to `digits`.
std::string WithCheckDigit(const std::string &digits)
{
	int sum = 0;
	const size_t n = digits.size();
	for (size_t i = 0; i < n; ++i)
		sum += (digits[n - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
	return digits + std::to_string((10 - sum % 10) % 10);
}

// A camera picture of printed text: package inserts, labels and numbers, in several fonts and
// sizes, with the rules and digit runs that look most like bars.
cv::Mat TextPicture(int width, int height, unsigned seed)
{
	const char *lines[] = {
	    "PZN 12345678  Ch.-B. 4711A  verw. bis 12/2027",
	    "1111 0000 1111 0000 ||||| IIIII lllll 11111",
	    "Ibuprofen 400 mg Filmtabletten 20 St. N1",
	    "0401234567890 1 | 0 | 1 | 0 | 1 | 1 | 0 | 0",
	    "Gebrauchsinformation: Information fuer Anwender",
	    "||| || | ||| | || ||| | | || ||| || | |||",
	    "Lot 2026-11-03 EXP 2029-10 SN 88012345678901",
	    "Apotheke am Markt - Tel. 0221 123 45 67",
	};
	const int fonts[] = {cv::FONT_HERSHEY_SIMPLEX, cv::FONT_HERSHEY_PLAIN,
	                     cv::FONT_HERSHEY_DUPLEX,  cv::FONT_HERSHEY_COMPLEX,
	                     cv::FONT_HERSHEY_TRIPLEX, cv::FONT_HERSHEY_COMPLEX_SMALL};
	std::mt19937 rng(seed);
	cv::Mat picture(height, width, CV_8U, cv::Scalar(235));
	int y = 30;
	while (y < height - 10) {
		const int font = fonts[rng() % std::size(fonts)];
		const double scale = 0.6 + static_cast<double>(rng() % 25) / 10.0;
		const int thickness = 1 + static_cast<int>(rng() % 3);
		const std::string line = lines[rng() % std::size(lines)];
		int baseline = 0;
		const cv::Size size = cv::getTextSize(line, font, scale, thickness, &baseline);
		cv::putText(picture, line, cv::Point(static_cast<int>(rng() % 60), y + size.height),
		            font, scale, cv::Scalar(25), thickness, cv::LINE_AA);
		y += size.height + baseline + 8 + static_cast<int>(rng() % 20);
	}
	return picture;
}

class ZedaFramesTest : public WholeFrameTest
{
protected:
	void SetUp() override
	{
		WholeFrameTest::SetUp();
		if (HasFatalFailure())
			return;
		ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000), 0);
	}
};

} // namespace

TEST_F(ZedaFramesTest, TwoAndThreeIdenticalCodesAreAllFound)
{
	// ZXing-cpp 1.4 aborts its process on identical linear codes in one call; each pass here
	// must still report every one of them, and the next frame must decode as usual.
	struct Case {
		CodeKind kind;
		const char *text;
		int copies;
		double angle;
	};
	const Case cases[] = {
	    {CodeKind::Code128, "PZN-04711001", 2, 0},  {CodeKind::Code128, "PZN-04711001", 3, 0},
	    {CodeKind::Ean13, "4006381333931", 2, 0},   {CodeKind::Ean13, "4006381333931", 3, 0},
	    {CodeKind::Code128, "PZN-04711002", 3, 90}, {CodeKind::Ean13, "4012345678901", 2, 90},
	};
	const cv::Mat ordinary =
	    BottomUp(MakeFrame(900, 400, {{CodeKind::Code128, "NEXT", 450, 200, 3}}));
	for (const Case &c : cases) {
		std::vector<PlacedCode> codes;
		for (int i = 0; i < c.copies; ++i) {
			PlacedCode code{c.kind, c.text, 300 + 450 * (i % 2), 200 + 330 * (i / 2),
			                3};
			if (c.angle != 0)
				code = {c.kind, c.text, 250 + 400 * i, 400, 3};
			code.angle = c.angle;
			codes.push_back(code);
		}
		cv::Mat picture = MakeFrame(1400, 800, codes);
		BlurAndNoise(picture, 0.7, 3.0);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), Expected(codes))
		    << c.copies << " x " << c.text << " at " << c.angle;
		EXPECT_EQ(DecodeAll(ordinary), (std::vector<Read>{{ZEDA_TYPE_CODE128, "NEXT"}}))
		    << "after " << c.copies << " x " << c.text;
	}
}

TEST_F(ZedaFramesTest, DataMatrixSymbolsAtRandomPlacesAndAnglesAmongOtherCodes)
{
	struct Case {
		int dataMatrix;
		int width, height;
		unsigned seed;
	};
	// 8 MP frames, as the cameras give them; the single symbol also in a smaller frame.
	const Case cases[] = {
	    {1, 1280, 960, 11}, {1, 3264, 2448, 12}, {5, 3264, 2448, 13}, {20, 3264, 2448, 14}};
	for (const Case &c : cases) {
		std::vector<CodeKind> kinds(static_cast<size_t>(c.dataMatrix),
		                            CodeKind::DataMatrix);
		for (CodeKind other : {CodeKind::Qr, CodeKind::Code128, CodeKind::Ean13})
			kinds.push_back(other);
		if (c.dataMatrix > 1)
			for (CodeKind other : {CodeKind::Qr, CodeKind::Code39})
				kinds.push_back(other);
		const std::vector<PlacedCode> codes =
		    ScatteredCodes(c.width, c.height, kinds, c.seed);
		cv::Mat picture = MakeFrame(c.width, c.height, codes);
		BlurAndNoise(picture, 0.8, 3.0, c.seed);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), Expected(codes))
		    << c.dataMatrix << " Data Matrix, seed " << c.seed;
	}
}

TEST_F(ZedaFramesTest, TextAloneReadsAsNothing)
{
	// Rules, digit runs and letters like I and l are where phantom ITF codes come from.
	for (unsigned seed = 1; seed <= 4; ++seed) {
		cv::Mat picture = TextPicture(seed % 2 ? 1600 : 3264, seed % 2 ? 1200 : 2448, seed);
		if (seed == 2)
			picture = QuarterTurn(picture)(cv::Rect(0, 0, 2448, 2448)).clone();
		BlurAndNoise(picture, 0.6, 2.0, seed);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), std::vector<Read>{}) << "seed " << seed;
	}
}

TEST_F(ZedaFramesTest, Code128AloneReadsAsItsCodesOnly)
{
	// Code 128 bars hold interleaved 2 of 5 patterns: no ITF may come out of them.
	struct Case {
		int count;
		int module;
		bool sideways;
	};
	const Case cases[] = {{30, 4, true}, {30, 3, false}, {60, 2, false}};
	for (const Case &c : cases) {
		const int width = c.sideways ? 2448 : 3264;
		const int height = c.sideways ? 3264 : 2448;
		std::vector<PlacedCode> codes = Code128Grid(width, height, c.count, c.module);
		cv::Mat picture = MakeFrame(width, height, codes);
		if (c.sideways)
			picture = QuarterTurn(picture);
		BlurAndNoise(picture, 0.7, 3.0);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), Expected(codes))
		    << c.count << " codes of " << c.module << " px";
	}
}

TEST_F(ZedaFramesTest, Itf14IsReadWholeWithItsCheckDigit)
{
	const std::string itf14[] = {WithCheckDigit("1400638133393"),
	                             WithCheckDigit("0401234567890"),
	                             WithCheckDigit("5012345678900")};
	// Alone, upright and sideways, and beside other codes (near, not over them).
	for (double angle : {0.0, 90.0, 3.0}) {
		std::vector<PlacedCode> codes;
		for (size_t i = 0; i < std::size(itf14); ++i) {
			PlacedCode code{CodeKind::Itf, itf14[i], 350 + 700 * static_cast<int>(i),
			                350, 3};
			code.angle = angle;
			code.barHeight = 100;
			codes.push_back(code);
		}
		codes.push_back({CodeKind::Code128, "PZN-12345678", 400, 800, 3});
		codes.push_back({CodeKind::Ean13, WithCheckDigit("400638133393"), 1100, 800, 3});
		codes.push_back({CodeKind::Qr, "ITF NEIGHBOUR", 1750, 800, 5});
		cv::Mat picture = MakeFrame(2100, 1050, codes);
		BlurAndNoise(picture, 0.7, 3.0);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), Expected(codes)) << "at " << angle;
	}
}

TEST_F(ZedaFramesTest, TiltedLinearCodesAreReadWholeAndNothingElse)
{
	// Long codes with short bars, a few degrees off upright or sideways: the scan lines that
	// cross only part of an ITF-14 are where partial ITF reads come from.
	const std::vector<CodeKind> kinds = {
	    CodeKind::Ean13, CodeKind::Code128, CodeKind::Code39, CodeKind::Code93,
	    CodeKind::Itf,   CodeKind::Code128, CodeKind::Ean13,  CodeKind::Code39,
	    CodeKind::Itf,   CodeKind::Code128, CodeKind::Ean13,  CodeKind::Code93};
	for (unsigned seed : {225U, 253U, 259U}) {
		const std::vector<PlacedCode> codes = ScatteredCodes(3264, 2448, kinds, seed);
		cv::Mat picture = MakeFrame(3264, 2448, codes);
		BlurAndNoise(picture, 0.8, 3.0, seed);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), Expected(codes)) << "seed " << seed;
	}
}

TEST_F(ZedaFramesTest, DataMatrixOfEveryShapeInTheCornersOfAFrame)
{
	// Rectangular symbols, square ones of a few dozen pixels and one that the frame's centre lines
	// miss, at the corners and edges of an 8 MP frame; the mirror image of the frame as well.
	const std::vector<PlacedCode> codes = {
	    {CodeKind::DataMatrixRect, "LOT 12", 90, 70, 3},
	    {CodeKind::DataMatrixRect, "0104012345678901", 3150, 2380, 2},
	    {CodeKind::DataMatrixRect, "17291231 10AB1234C", 3180, 180, 4, 80, 90},
	    {CodeKind::DataMatrix, "SN 4711", 60, 2400, 2},
	    {CodeKind::DataMatrix, "PZN-04711001", 1700, 120, 3, 80, 25},
	    {CodeKind::DataMatrixRect, "EDGE", 1200, 2425, 2},
	};
	for (bool mirrored : {false, true}) {
		cv::Mat picture = MakeFrame(3264, 2448, codes);
		if (mirrored)
			cv::flip(picture, picture, 1);
		BlurAndNoise(picture, 0.7, 3.0);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), Expected(codes)) << "mirrored " << mirrored;
	}
}

TEST_F(ZedaFramesTest, ADataMatrixFillingThePictureIsRead)
{
	for (CodeKind kind : {CodeKind::DataMatrix, CodeKind::DataMatrixRect}) {
		const PlacedCode code{kind, "FILLS THE FRAME", 0, 0, 1};
		const cv::Mat modules = MakeSymbol(kind, code.text, 1, 0, 1);
		// Modules as large as the picture allows, with a quiet zone of one module.
		const int module = std::min(1200 / modules.cols, 900 / modules.rows);
		cv::Mat picture = MakeSymbol(kind, code.text, module, 0, 1);
		BlurAndNoise(picture, 0.7, 3.0);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), Expected({code}))
		    << picture.cols << " x " << picture.rows;
	}
}

TEST_F(ZedaFramesTest, ShortLinearCodesCrossedByOneOrTwoScanLinesAreReadWhole)
{
	// Bars a few pixels tall in an 8 MP frame, at every phase of the scan lines (about four
	// pixels apart), slightly tilted: often only one line reads the code whole.
	const std::string ean = WithCheckDigit("400638133393");
	for (int shift = 0; shift < 4; ++shift) {
		std::vector<PlacedCode> codes = {
		    {CodeKind::Ean13, ean, 600, 400 + shift, 3, 7, 0.4},
		    {CodeKind::Code128, "LOT-4711", 2400, 1300 + shift, 3, 7, -0.3},
		    {CodeKind::Ean13, WithCheckDigit("401234567890"), 3000, 2380 + shift, 2, 6},
		};
		cv::Mat picture = MakeFrame(3264, 2448, codes);
		BlurAndNoise(picture, 0.6, 2.0);
		EXPECT_EQ(DecodeAll(BottomUp(picture)), Expected(codes)) << "shift " << shift;
	}
}

enum class Spoil { LightOnDark, OutOfFocus, MovedSideways, HalfInShadow };

TEST_F(ZedaFramesTest, CodesZxingMissesInThePictureAsItIsAreReadFromPicturesOfOurOwn)
{
	struct Case {
		Spoil spoil;
		CodeKind kind;
		std::string text;
		int module;
		int width, height;
	};
	const Case cases[] = {
	    {Spoil::LightOnDark, CodeKind::Qr, "LIGHT ON DARK", 3, 3264, 2448},
	    {Spoil::LightOnDark, CodeKind::MicroQr, "12345", 3, 1600, 1200},
	    {Spoil::LightOnDark, CodeKind::DataMatrix, "LOT 4711", 3, 1600, 1200},
	    {Spoil::OutOfFocus, CodeKind::Qr, "BLURRED QR CODE", 20, 1600, 1200},
	    {Spoil::MovedSideways, CodeKind::Qr, "BLURRED QR CODE", 12, 1600, 1200},
	    {Spoil::HalfInShadow, CodeKind::Ean13, WithCheckDigit("400638133393"), 3, 1600, 1200},
	};
	for (const Case &c : cases) {
		cv::Mat symbol = MakeSymbol(c.kind, c.text, c.module, 150, 4);
		if (c.spoil == Spoil::LightOnDark)
			symbol = 255 - symbol;
		cv::Mat frame(c.height, c.width, CV_8U, cv::Scalar(235));
		symbol.copyTo(frame(cv::Rect((c.width - symbol.cols) / 2, (c.height - symbol.rows) / 2,
		                             symbol.cols, symbol.rows)));
		if (c.spoil == Spoil::OutOfFocus)
			cv::GaussianBlur(frame, frame, cv::Size(), 10);
		if (c.spoil == Spoil::MovedSideways)
			cv::blur(frame, frame, cv::Size(18, 1));
		if (c.spoil == Spoil::HalfInShadow) {
			cv::Mat right = frame(cv::Rect(c.width / 2, 0, c.width / 2, c.height));
			right.convertTo(right, -1, 0.5);
		}
		BlurAndNoise(frame, 0.7, 2.0);
		EXPECT_EQ(DecodeAll(BottomUp(frame)), Expected({{c.kind, c.text, 0, 0}}))
		    << static_cast<int>(c.spoil) << " " << c.text;
		// The second look stays when a host switches Data Matrix off.
		if (TypeOf(c.kind) == ZEDA_TYPE_DATAMATRIX)
			continue;
		ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, ZEDA_TYPE_DATAMATRIX, 0), 0);
		EXPECT_EQ(DecodeAll(BottomUp(frame)), Expected({{c.kind, c.text, 0, 0}}))
		    << "Data Matrix off: " << static_cast<int>(c.spoil) << " " << c.text;
		ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, ZEDA_TYPE_DATAMATRIX, 1), 0);
	}
}

enum class Damage { FinderPartLost, TimingPartLost, BentPack };

TEST_F(ZedaFramesTest, DataMatrixWithDamagedEdgesOrOnABentPackIsRead)
{
	struct Case {
		Damage damage;
		std::string text;
		double tilt; // degrees of perspective about the vertical axis
		double angle;
	};
	const Case cases[] = {
	    {Damage::FinderPartLost, "0104012345678901211234567890ABCD", 35, 20},
	    {Damage::TimingPartLost, "0104012345678901211234567890ABCD", 25, -35},
	    {Damage::BentPack, "0104012345678901172812311012AB34", 10, 8},
	    // Four data regions, placed one by one on their alignment patterns.
	    {Damage::BentPack,
	     "REEL 4711 LOT 20261215 QTY 2500 PART LM317T-TO220 MFR TEXAS INSTRUMENTS DATE 2650 "
	     "COO MY",
	     0, 30},
	};
	constexpr int kModule = 5;
	constexpr int kQuiet = 2;
	for (const Case &c : cases) {
		cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, c.text, kModule, 0, kQuiet);
		const int modules = symbol.cols / kModule - 2 * kQuiet;
		const auto area = [&](int column, int row, int columns, int rows) {
			return cv::Rect((kQuiet + column) * kModule, (kQuiet + row) * kModule,
			                columns * kModule, rows * kModule);
		};
		if (c.damage == Damage::FinderPartLost) {
			// A scuff across the finder's left leg and into the data.
			symbol(area(0, modules / 4, 2, modules / 3)).setTo(235);
			symbol(area(modules / 3, modules - 2, modules / 4, 2)).setTo(235);
			symbol(area(modules - 3, 0, 3, 2)).setTo(0);
		}
		if (c.damage == Damage::TimingPartLost) {
			symbol(area(modules / 4, 0, modules / 4, 1)).setTo(235);
			symbol(area(modules - 1, modules / 3, 1, modules / 5)).setTo(0);
		}
		if (c.damage == Damage::BentPack) {
			// Round a cylinder about twice the symbol's width: the sides run together.
			cv::Mat mapX(symbol.size(), CV_32F);
			cv::Mat mapY(symbol.size(), CV_32F);
			const double radius = symbol.cols * 0.6;
			const double middle = symbol.cols / 2.0;
			for (int y = 0; y < symbol.rows; ++y)
				for (int x = 0; x < symbol.cols; ++x) {
					const double s =
					    std::clamp((x - middle) / radius, -0.99, 0.99);
					mapX.at<float>(y, x) =
					    static_cast<float>(middle + radius * std::asin(s));
					mapY.at<float>(y, x) = static_cast<float>(
					    y + 0.12 * symbol.rows * std::pow(s, 2));
				}
			cv::Mat bent;
			cv::remap(symbol, bent, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
			          cv::Scalar(235));
			symbol = bent;
		}
		cv::Mat frame(1200, 1600, CV_8U, cv::Scalar(235));
		const cv::Point2f origin(800 - symbol.cols / 2.0F, 600 - symbol.rows / 2.0F);
		const float w = static_cast<float>(symbol.cols);
		const float h = static_cast<float>(symbol.rows);
		const float lean = static_cast<float>(std::sin(c.tilt * CV_PI / 180) * h * 0.25);
		const cv::Point2f from[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
		cv::Point2f to[4] = {
		    {0, -lean}, {w * 0.9F, lean}, {w * 0.9F, h - lean}, {0, h + lean}};
		const cv::Point2f centre(w / 2, h / 2);
		const double a = c.angle * CV_PI / 180;
		for (cv::Point2f &p : to) {
			const cv::Point2f d = p - centre;
			p = origin + centre +
			    cv::Point2f(static_cast<float>(d.x * std::cos(a) - d.y * std::sin(a)),
			                static_cast<float>(d.x * std::sin(a) + d.y * std::cos(a)));
		}
		cv::warpPerspective(symbol, frame, cv::getPerspectiveTransform(from, to),
		                    frame.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
		BlurAndNoise(frame, 1.0, 3.0);
		EXPECT_EQ(DecodeAll(BottomUp(frame)),
		          Expected({{CodeKind::DataMatrix, c.text, 0, 0}}))
		    << static_cast<int>(c.damage);
	}
}
