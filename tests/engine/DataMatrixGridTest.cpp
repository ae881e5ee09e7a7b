// The Data Matrix grid reader on single crops: large crops, and symbols whose data regions only
// their own alignment patterns place; and on candidates of a frame that its edge cuts.
#include <gtest/gtest.h>

#include "DataMatrixGrid.h"
#include "DataMatrixGridParts.h"
#include "DataMatrixGridReads.h"
#include "support/CodeImages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace vimbrel::test;
using vimbrel::zeda::ReadDataMatrixGrid;

namespace
{

// The dark mask as defined: darker than the mean of the square around, less the margin, with
// sums in doubles.
cv::Mat ReferenceDarkMask(const cv::Mat &grey, int radius, int margin)
{
	cv::Mat sums;
	cv::integral(grey, sums, CV_64F);
	cv::Mat mask(grey.size(), CV_8U);
	for (int y = 0; y < grey.rows; ++y)
		for (int x = 0; x < grey.cols; ++x) {
			const int x0 = std::max(0, x - radius);
			const int x1 = std::min(grey.cols, x + radius + 1);
			const int y0 = std::max(0, y - radius);
			const int y1 = std::min(grey.rows, y + radius + 1);
			const double sum = sums.at<double>(y1, x1) - sums.at<double>(y1, x0) -
			                   sums.at<double>(y0, x1) + sums.at<double>(y0, x0);
			const double count = static_cast<double>(x1 - x0) * (y1 - y0);
			mask.at<uchar>(y, x) = (grey.at<uchar>(y, x) + margin) * count < sum ? 255 : 0;
		}
	return mask;
}

// A picture of `symbol` bent round a cylinder whose axis lies `offCentre` of the symbol's width
// to the side of its middle: the columns crowd towards the far side, one side more than the other.
cv::Mat BentOffCentre(const cv::Mat &symbol, double offCentre)
{
	cv::Mat mapX(symbol.size(), CV_32F);
	cv::Mat mapY(symbol.size(), CV_32F);
	const double radius = symbol.cols * 0.9;
	const double axis = symbol.cols * (0.5 + offCentre);
	for (int y = 0; y < symbol.rows; ++y)
		for (int x = 0; x < symbol.cols; ++x) {
			const double s = std::clamp((x - axis) / radius, -0.99, 0.99);
			mapX.at<float>(y, x) = static_cast<float>(axis + radius * std::asin(s));
			mapY.at<float>(y, x) = static_cast<float>(y);
		}
	cv::Mat bent;
	cv::remap(symbol, bent, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(235));
	return bent;
}

} // namespace

TEST(DarkMaskTest, ExactOnPicturesLargerThanEightMegapixels)
{
	// Light all over, a dark square in the middle; the window covers the whole picture, whose
	// sum no 32-bit integer holds.
	cv::Mat grey(3100, 3100, CV_8U, cv::Scalar(250));
	grey(cv::Rect(1000, 1000, 1100, 1100)).setTo(20);
	const int radius = 3100;
	const cv::Mat mask = vimbrel::zeda::grid::DarkMask(grey, radius, 10);
	EXPECT_EQ(cv::countNonZero(mask != ReferenceDarkMask(grey, radius, 10)), 0);
	EXPECT_EQ(cv::countNonZero(mask), 1100 * 1100);
}

TEST(DataMatrixGridTest, ACropLargerThanTheFrameIsRead)
{
	// Large modules on a crop of 3400 x 3400 pixels (more than an 8 MP frame holds).
	const std::string text = "0104012345678901172812311012AB34";
	const cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, text, 100, 0, 2);
	cv::Mat crop(3400, 3400, CV_8U, cv::Scalar(235));
	symbol.copyTo(crop(cv::Rect((crop.cols - symbol.cols) / 2, (crop.rows - symbol.rows) / 2,
	                            symbol.cols, symbol.rows)));
	cv::GaussianBlur(crop, crop, cv::Size(), 6);
	std::string read;
	std::array<cv::Point2f, 4> corners;
	ASSERT_TRUE(ReadDataMatrixGrid(crop, read, corners));
	EXPECT_EQ(read, text);
	for (const cv::Point2f &corner : corners) {
		EXPECT_NEAR(std::abs(corner.x - 1700), symbol.cols / 2.0 - 200, 30);
		EXPECT_NEAR(std::abs(corner.y - 1700), symbol.rows / 2.0 - 200, 30);
	}
}

TEST(DataMatrixGridTest, DataRegionsArePlacedOnTheirAlignmentPatterns)
{
	// Several data regions on a pack bent off its middle, the top timing edge scuffed so that
	// it gives no module boundaries: only the solid lines between the regions tell where the
	// crowded columns lie.
	const std::string text =
	    "REEL 4711 LOT 20261215 QTY 2500 PART LM317T-TO220 MFR TEXAS INSTRUMENTS DATE 2650 "
	    "COO MY SHIP TO WAREHOUSE 12 BAY 7 SHELF C ORDER 4400123987 LINE 0010";
	constexpr int kModule = 6;
	constexpr int kQuiet = 3;
	cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, text, kModule, 0, kQuiet);
	const int modules = symbol.cols / kModule - 2 * kQuiet;
	symbol(cv::Rect((kQuiet + modules / 8) * kModule, kQuiet * kModule, 3 * kModule, kModule))
	    .setTo(235);
	symbol(cv::Rect((kQuiet + modules - 1) * kModule, (kQuiet + modules / 6) * kModule,
	                kModule, 3 * kModule))
	    .setTo(235);
	cv::Mat crop = BentOffCentre(symbol, 0.1);
	cv::copyMakeBorder(crop, crop, 60, 60, 60, 60, cv::BORDER_CONSTANT, cv::Scalar(235));
	BlurAndNoise(crop, 1.0, 3.0);
	std::string read;
	std::array<cv::Point2f, 4> corners;
	ASSERT_TRUE(ReadDataMatrixGrid(crop, read, corners)) << modules << " modules";
	EXPECT_EQ(read, text);
}

// A photograph filled by a label: the symbol (`quiet` modules of label around it) turned by
// `angle` degrees on a surround of grey `surround`, `border` pixels of it left at the frame's
// narrowest place.
struct TightLabel {
	int module;
	double angle;
	int surround;
	int quiet;
	int border;
	double blur;
};

TEST(DataMatrixGridReadsTest, ALabelThatFillsTheFrameIsRead)
{
	// The candidate's crop reaches beyond the frame. Cut at the frame's edge, some read and
	// others not; with the edge's pixels repeated out, the reverse.
	const std::string text = "0104012345678901172812311012AB34";
	const std::vector<TightLabel> labels = {
	    {6, 0, 90, 2, 6, 0.8},  {6, 30, 90, 2, 0, 0.8}, {4, 0, 30, 1, 0, 1.6},
	    {6, 12, 30, 2, 0, 1.6}, {4, 12, 30, 4, 0, 1.6}, {3, 12, 90, 2, 0, 0.8},
	};
	for (const TightLabel &l : labels) {
		const cv::Mat symbol = MakeSymbol(CodeKind::DataMatrix, text, l.module, 0, l.quiet);
		const cv::Mat label = symbol * (160.0 / 255.0) + 40;
		const int side = label.cols;
		const double turn = l.angle * CV_PI / 180;
		const int frameSide =
		    static_cast<int>(side * (std::abs(std::cos(turn)) + std::abs(std::sin(turn)))) +
		    2 * l.border;
		cv::Mat toFrame =
		    cv::getRotationMatrix2D(cv::Point2f(side / 2.0F, side / 2.0F), l.angle, 1.0);
		toFrame.at<double>(0, 2) += (frameSide - side) / 2.0;
		toFrame.at<double>(1, 2) += (frameSide - side) / 2.0;
		cv::Mat frame(frameSide, frameSide, CV_8U, cv::Scalar(l.surround));
		cv::Mat placed;
		cv::Mat area;
		cv::warpAffine(label, placed, toFrame, frame.size(), cv::INTER_LINEAR,
		               cv::BORDER_CONSTANT, cv::Scalar(l.surround));
		cv::warpAffine(cv::Mat(label.size(), CV_8U, cv::Scalar(255)), area, toFrame,
		               frame.size());
		placed.copyTo(frame, area > 128);
		cv::GaussianBlur(frame, frame, cv::Size(), l.blur);
		// The region search outlines the label, a little larger than it.
		const cv::RotatedRect candidate(cv::Point2f(frameSide / 2.0F, frameSide / 2.0F),
		                                cv::Size2f(side * 1.1F, side * 1.1F),
		                                static_cast<float>(-l.angle));
		const std::vector<vimbrel::zeda::Symbol> read = vimbrel::zeda::ReadGridCandidates(
		    frame.data, frame.cols, frame.rows, {candidate}, {}, vimbrel::zeda::Budget());
		ASSERT_EQ(read.size(), 1U) << "module " << l.module << ", turned " << l.angle;
		EXPECT_EQ(read[0].text, text);
		for (const vimbrel::zeda::Point &corner : read[0].corners) {
			EXPECT_GE(corner.x, -2);
			EXPECT_LE(corner.x, frameSide + 1);
			EXPECT_GE(corner.y, -2);
			EXPECT_LE(corner.y, frameSide + 1);
		}
		// The crop's views and masks read side by side give the read one thread gives,
		// once.
		for (int threads : {2, 4}) {
			const std::vector<vimbrel::zeda::Symbol> shared =
			    vimbrel::zeda::ReadGridCandidates(
			        frame.data, frame.cols, frame.rows, {candidate}, {},
			        vimbrel::zeda::Budget(), nullptr, threads);
			ASSERT_EQ(shared.size(), 1U) << threads << " threads, module " << l.module;
			EXPECT_EQ(shared[0].text, read[0].text);
			for (size_t i = 0; i < 4; ++i) {
				EXPECT_EQ(shared[0].corners[i].x, read[0].corners[i].x);
				EXPECT_EQ(shared[0].corners[i].y, read[0].corners[i].y);
			}
		}
	}
}
