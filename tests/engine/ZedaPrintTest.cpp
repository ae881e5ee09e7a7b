// Codes printed among text, as on a page, a pack or a label: each read, whatever print lies
// around its quiet zone.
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

// A page of small and large print, lines close together, words up to the page's edges.
cv::Mat PrintedPage(int width, int height, unsigned seed)
{
	const char *words[] = {"Tablets", "500 mg", "Paracetamol", "film-coated", "Read the leaflet",
	                       "Store below 25C", "LOT", "EXP", "Rx only", "100 ml", "Oral use",
	                       "Ibuprofen", "Dosage", "Batch", "Pharma GmbH", "sodium"};
	std::mt19937 rng(seed);
	cv::Mat page(height, width, CV_8U, cv::Scalar(238));
	for (int y = 10; y < height;) {
		const double scale = 0.5 + static_cast<double>(rng() % 12) / 10.0;
		const int thickness = scale > 1.1 ? 2 : 1;
		int x = static_cast<int>(rng() % 30);
		int lineHeight = 0;
		while (x < width) {
			const std::string word = words[rng() % std::size(words)];
			int baseline = 0;
			const cv::Size size =
			    cv::getTextSize(word, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
			cv::putText(page, word, cv::Point(x, y + size.height), cv::FONT_HERSHEY_SIMPLEX,
			            scale, cv::Scalar(30), thickness, cv::LINE_AA);
			x += size.width + 12 + static_cast<int>(rng() % 12);
			lineHeight = size.height + baseline;
		}
		y += lineHeight + 4 + static_cast<int>(rng() % 8);
	}
	return page;
}

// The symbol with its quiet zone printed over the page, turned `angle` degrees about its centre.
void PrintOver(cv::Mat &page, const cv::Mat &symbol, cv::Point2f centre, double angle)
{
	cv::Mat toPage = cv::getRotationMatrix2D(
	    cv::Point2f(static_cast<float>(symbol.cols) / 2, static_cast<float>(symbol.rows) / 2),
	    angle, 1.0);
	toPage.at<double>(0, 2) += centre.x - symbol.cols / 2.0;
	toPage.at<double>(1, 2) += centre.y - symbol.rows / 2.0;
	// Drawn into the part of the page it covers only: a frame of many labels stays quick.
	std::vector<cv::Point2f> corners = {{0, 0},
	                                    {static_cast<float>(symbol.cols), 0},
	                                    {static_cast<float>(symbol.cols),
	                                     static_cast<float>(symbol.rows)},
	                                    {0, static_cast<float>(symbol.rows)}};
	cv::transform(corners, corners, toPage);
	const cv::Rect area = (cv::boundingRect(corners) + cv::Size(4, 4) - cv::Point(2, 2)) &
	                      cv::Rect(0, 0, page.cols, page.rows);
	if (area.empty())
		return;
	toPage.at<double>(0, 2) -= area.x;
	toPage.at<double>(1, 2) -= area.y;
	cv::Mat drawn;
	cv::Mat covered;
	cv::warpAffine(symbol, drawn, toPage, area.size(), cv::INTER_AREA);
	cv::warpAffine(cv::Mat(symbol.size(), CV_8U, cv::Scalar(255)), covered, toPage, area.size(),
	               cv::INTER_NEAREST);
	cv::Mat part = page(area);
	drawn.copyTo(part, covered);
}

// The Data Matrix symbols read: the other codes on the labels are the linear reader's.
std::vector<Read> DataMatrixRead(const cv::Mat &picture)
{
	std::vector<Read> reads = DecodedCodes(BottomUp(picture));
	reads.erase(std::remove_if(reads.begin(), reads.end(),
	                           [](const Read &r) { return r.first != ZEDA_TYPE_DATAMATRIX; }),
	            reads.end());
	return reads;
}

using ZedaPrintTest = WholeFrameTest;

} // namespace

TEST_F(ZedaPrintTest, DataMatrixSymbolsOnAPageOfPrintAreAllRead)
{
	// Texture search alone merges each symbol with the text around its narrow quiet zone.
	// Modules of 9 pixels and more leave few edges on a reduced picture.
	const std::pair<unsigned, int> cases[] = {{1U, 7}, {2U, 7}, {3U, 9}, {4U, 10}};
	for (const auto &[seed, module] : cases) {
		cv::Mat page = PrintedPage(3264, 2448, seed);
		std::mt19937 rng(seed);
		std::vector<Read> expected;
		for (int i = 0; i < 3; ++i) {
			const std::string text = "0104012345" + std::to_string(678901 + 1000 * i + seed) +
			                         "17280630" + "10LOT" + std::to_string(40 + i) + "A";
			const cv::Point2f at(600.0F + 1000.0F * static_cast<float>(i),
			                     700.0F + static_cast<float>(rng() % 1000));
			const double angle = static_cast<double>(rng() % 31) - 15.0;
			PrintOver(page, MakeSymbol(CodeKind::DataMatrix, text, module, 0, 2), at,
			          angle);
			expected.emplace_back(ZEDA_TYPE_DATAMATRIX, text);
		}
		BlurAndNoise(page, 0.9, 3.0, seed);
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(DecodedCodes(BottomUp(page)), expected) << "seed " << seed;
	}
}

TEST_F(ZedaPrintTest, Code128OfTwoPixelModulesAmongPrintIsRead)
{
	// Lens blur takes the narrow spaces' contrast; ZXing-cpp 1.4 alone reads few lines of them.
	cv::Mat page = PrintedPage(3264, 2448, 7);
	std::mt19937 rng(7);
	std::vector<Read> expected;
	for (int i = 0; i < 12; ++i) {
		std::string digits;
		for (int d = 0; d < 20; ++d)
			digits += static_cast<char>('0' + rng() % 10);
		const cv::Point2f at(450.0F + 780.0F * static_cast<float>(i % 4),
		                     350.0F + 600.0F * static_cast<float>(i / 4));
		const double angle = static_cast<double>(rng() % 9) - 4.0;
		PrintOver(page, MakeSymbol(CodeKind::Code128, digits, 2, 60, 10), at, angle);
		expected.emplace_back(ZEDA_TYPE_CODE128, digits);
	}
	BlurAndNoise(page, 1.1, 3.0, 7);
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(DecodedCodes(BottomUp(page)), expected);
}

TEST_F(ZedaPrintTest, ATrayOfPrintedLabelsIsReadWhole)
{
	// Each label: a Data Matrix of 5-6 pixel modules with a quiet zone of one module, right
	// above a Code 128 of two-pixel modules, both among the label's text; labels up to two
	// degrees askew on a dark tray.
	cv::Mat tray(2448, 3264, CV_8U, cv::Scalar(60));
	std::mt19937 rng(5);
	std::vector<Read> expected;
	for (int i = 0; i < 12; ++i) {
		cv::Mat label = PrintedPage(500, 560, 100 + static_cast<unsigned>(i));
		const std::string text = "01040123456" + std::to_string(78901 + 37 * i) + "172911" +
		                         "3010B" + std::to_string(1000 + i) + "\x1d" + "21S" +
		                         std::to_string(5550000 + i);
		const cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, text, 5 + i % 2, 0, 1);
		const float top = 30.0F + static_cast<float>(rng() % 60);
		const cv::Point2f symbolAt(120.0F + static_cast<float>(rng() % 200),
		                           top + static_cast<float>(symbol.rows) / 2);
		PrintOver(label, symbol, symbolAt, 0);
		std::string digits;
		for (int d = 0; d < 20; ++d)
			digits += static_cast<char>('0' + rng() % 10);
		const cv::Mat bars = MakeSymbol(CodeKind::Code128, digits, 2, 60, 10);
		PrintOver(label, bars,
		          cv::Point2f(250, top + static_cast<float>(symbol.rows + bars.rows / 2 + 2)), 0);
		PrintOver(tray, label,
		          cv::Point2f(300.0F + 880.0F * static_cast<float>(i % 4) - 40 * (i / 4),
		                      330.0F + 800.0F * static_cast<float>(i / 4)),
		          static_cast<double>(rng() % 5) - 2.0);
		expected.emplace_back(ZEDA_TYPE_DATAMATRIX, text);
		expected.emplace_back(ZEDA_TYPE_CODE128, digits);
	}
	BlurAndNoise(tray, 0.9, 3.0, 5);
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(DecodedCodes(BottomUp(tray)), expected);
}

TEST_F(ZedaPrintTest, ATrayOfMoreThanFortySmallLabelsIsReadWhole)
{
	// Labels of a tray of small packs: a Data Matrix of 4-5 pixel modules beside a Code 128 of
	// two-pixel modules, merged by the print around them; more labels than a tray of large
	// packs holds.
	cv::Mat tray(2448, 3264, CV_8U, cv::Scalar(70));
	std::mt19937 rng(9);
	std::vector<Read> expected;
	for (int i = 0; i < 44; ++i) {
		cv::Mat label(300, 380, CV_8U, cv::Scalar(240));
		for (int line = 0; line < 3; ++line)
			cv::putText(label, "LOT 4" + std::to_string(rng() % 1000) + " EXP 2028-0" +
			                       std::to_string(line + 1),
			            cv::Point(16, 40 + 220 * (line / 2) + 24 * (line % 2)),
			            cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(30), 1, cv::LINE_AA);
		const std::string text = "01040123456" + std::to_string(10000 + 137 * i) + "172712" +
		                         "3110K" + std::to_string(2000 + i);
		const cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, text, 4 + i % 2, 0, 1);
		PrintOver(label, symbol,
		          cv::Point2f(20.0F + static_cast<float>(symbol.cols) / 2, 150), 0);
		std::string digits;
		for (int d = 0; d < 14; ++d)
			digits += static_cast<char>('0' + rng() % 10);
		// Standing beside the symbol, its bars across the label.
		const cv::Mat bars = QuarterTurn(MakeSymbol(CodeKind::Code128, digits, 2, 40, 10));
		PrintOver(label, bars,
		          cv::Point2f(static_cast<float>(symbol.cols + 40 + bars.cols / 2), 150), 0);
		PrintOver(tray, label,
		          cv::Point2f(210.0F + 405.0F * static_cast<float>(i % 8),
		                      200.0F + 400.0F * static_cast<float>(i / 8)),
		          static_cast<double>(rng() % 7) - 3.0);
		expected.emplace_back(ZEDA_TYPE_DATAMATRIX, text);
	}
	BlurAndNoise(tray, 0.9, 3.0, 9);
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(DataMatrixRead(tray), expected);
}
