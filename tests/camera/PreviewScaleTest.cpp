// The preview's stretch gives cv::resize's bilinear picture, byte for byte, turned over and
// widened to blue, green, red, 255.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "camera/PreviewScale.h"

namespace vimbrel
{
namespace
{

// The target image expected: cv::resize, rows turned over (or not), a fourth byte of 255.
cv::Mat Expected(const cv::Mat &source, int width, int height, bool turnRows)
{
	cv::Mat scaled, wide;
	cv::resize(source, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
	cv::cvtColor(scaled, wide, cv::COLOR_BGR2BGRA);
	if (turnRows)
		cv::flip(wide, wide, 0);
	return wide;
}

TEST(PreviewScaleTest, EqualsResizeBilinearForDownAndUpScalesAndOddSizes)
{
	struct Case {
		int sourceWidth, sourceHeight, width, height;
	};
	const Case cases[] = {
	    {3264, 2448, 1076, 688}, // the preview window of the benchmark, rounded down
	    {3264, 2448, 640, 480},  {640, 480, 640, 480},   {640, 480, 1284, 964},
	    {1280, 960, 4, 4},       {333, 101, 120, 100},   {5, 3, 16, 12},
	    {1920, 1080, 812, 456},  {2, 2, 8, 4},           {1280, 960, 640, 480},
	};
	cv::RNG rng(11);
	PreviewScaleTables tables; // kept over sizes, as a slot keeps it
	for (const Case &c : cases) {
		cv::Mat source(c.sourceHeight, c.sourceWidth, CV_8UC3);
		rng.fill(source, cv::RNG::UNIFORM, 0, 256);
		// Smooth areas and hard edges beside the noise.
		cv::rectangle(source, cv::Rect(0, 0, c.sourceWidth / 2, c.sourceHeight / 3),
		              cv::Scalar(255, 255, 255), cv::FILLED);
		for (const bool turn : {true, false}) {
			// Rows with room at their ends, as a window image may have.
			const size_t step = static_cast<size_t>(c.width) * 4 + 12;
			cv::Mat target(c.height, c.width, CV_8UC4, cv::Scalar::all(7));
			std::vector<uint8_t> buffer(step * static_cast<size_t>(c.height), 0x5a);
			ScaleBilinearToBgrx(source, buffer.data(), step, c.width, c.height, turn, tables);
			const cv::Mat got(c.height, c.width, CV_8UC4, buffer.data(), step);
			const cv::Mat expected = Expected(source, c.width, c.height, turn);
			EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0)
			    << c.sourceWidth << "x" << c.sourceHeight << " to " << c.width << "x"
			    << c.height << (turn ? " turned" : "");
			for (int y = 0; y < c.height; ++y)
				for (size_t b = static_cast<size_t>(c.width) * 4; b < step; ++b)
					ASSERT_EQ(buffer[static_cast<size_t>(y) * step + b], 0x5a)
					    << "written past the row";
		}
	}
}

TEST(PreviewScaleTest, SourceRowsWithRoomAtTheirEndsAreReadAsTheirPixelsOnly)
{
	cv::Mat wide(300, 420, CV_8UC3);
	cv::randu(wide, cv::Scalar::all(0), cv::Scalar::all(256));
	const cv::Mat part = wide(cv::Rect(10, 20, 333, 250)); // rows 1260 bytes apart
	PreviewScaleTables tables;
	std::vector<uint8_t> buffer(static_cast<size_t>(100) * 4 * 80);
	ScaleBilinearToBgrx(part, buffer.data(), 400, 100, 80, false, tables);
	const cv::Mat got(80, 100, CV_8UC4, buffer.data());
	EXPECT_EQ(cv::norm(got, Expected(part.clone(), 100, 80, false), cv::NORM_INF), 0.0);
}

// Outlines drawn band by band into a picture whose rows are turned over: the pixels of cv::line
// drawn on the whole upright picture and then turned over, but for single pixels on the edges
// of the sides (where a side crosses between bands, or its rounding differs turned over).
TEST(PreviewScaleTest, OutlinesDrawnPerBandLandOnTheLinesOfTheWholePicture)
{
	const int width = 1076, height = 688;
	cv::Mat source(2448, 3264, CV_8UC3);
	cv::randu(source, cv::Scalar::all(0), cv::Scalar::all(256));
	cv::RNG rng(5);
	struct Side {
		cv::Point from, to; // in the picture as it is shown, before turning over
		cv::Scalar colour;
		int thickness;
	};
	std::vector<Side> sides;
	for (int i = 0; i < 300; ++i) {
		const cv::Point from(rng.uniform(-20, width + 20), rng.uniform(-20, height + 20));
		// Long and short sides, steep and flat, many across the bands' edges.
		const int reach = i % 3 == 0 ? 400 : 40;
		const cv::Point to(from.x + rng.uniform(-reach, reach),
		                   from.y + rng.uniform(-reach, reach));
		const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256),
		                        255);
		sides.push_back({from, to, colour, i % 2 ? 2 : 4});
	}
	std::vector<OutlineSegment> segments;
	for (const Side &side : sides)
		segments.push_back({cv::Point(side.from.x, height - 1 - side.from.y),
		                    cv::Point(side.to.x, height - 1 - side.to.y), side.colour,
		                    side.thickness});

	cv::Mat upright;
	cv::resize(source, upright, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
	cv::cvtColor(upright, upright, cv::COLOR_BGR2BGRA);
	cv::Mat onLines(height, width, CV_8UC1, cv::Scalar(0)); // pixels of a side, widened by 1
	for (const Side &side : sides) {
		cv::line(upright, side.from, side.to, side.colour, side.thickness, cv::LINE_8, 0);
		cv::line(onLines, side.from, side.to, cv::Scalar(255), side.thickness + 2, cv::LINE_8,
		         0);
	}
	cv::Mat expected;
	cv::flip(upright, expected, 0);
	cv::flip(onLines, onLines, 0);

	PreviewScaleTables tables;
	cv::Mat got(height, width, CV_8UC4);
	ScaleBilinearToBgrx(source, got.data, got.step, width, height, true, tables, &segments);
	cv::Mat differs;
	cv::compare(got, expected, differs, cv::CMP_NE);
	cv::Mat differsAnywhere;
	cv::transform(differs, differsAnywhere, cv::Matx<float, 1, 4>(1, 1, 1, 1));
	const int different = cv::countNonZero(differsAnywhere);
	cv::Mat offLines = differsAnywhere & ~onLines;
	EXPECT_EQ(cv::countNonZero(offLines), 0) << "a changed pixel away from every side";
	EXPECT_LT(different, cv::countNonZero(onLines) / 50) << "more than edge pixels changed";
}

} // namespace
} // namespace vimbrel
