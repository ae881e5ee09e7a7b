// Otsu's two levels and the removal of lone pixels against OpenCV's own steps.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "scan/TwoLevels.h"

namespace vimbrel::test
{
namespace
{

int OtsuLevel(const cv::Mat &grey)
{
	int histogram[256];
	CountLevels(grey, histogram);
	return OtsuLevelOf(histogram, grey.rows * grey.cols);
}

std::vector<cv::Mat> Greys()
{
	cv::RNG rng(4);
	std::vector<cv::Mat> greys;
	for (int i = 0; i < 60; ++i) {
		cv::Mat grey(rng.uniform(1, 300), rng.uniform(1, 300), CV_8UC1);
		if (i % 4 == 0) {
			rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
		} else if (i % 4 == 1) {
			rng.fill(grey, cv::RNG::NORMAL, rng.uniform(20, 230), rng.uniform(1, 40));
		} else if (i % 4 == 2) {
			// Two or three flat levels: dark desk, sheet, print.
			grey.setTo(rng.uniform(0, 80));
			grey(cv::Rect(0, 0, grey.cols / 2 + 1, grey.rows)).setTo(rng.uniform(150, 256));
			grey(cv::Rect(0, 0, grey.cols / 5 + 1, grey.rows / 3 + 1)).setTo(rng.uniform(0, 256));
		} else {
			grey.setTo(rng.uniform(0, 256)); // one level only
		}
		greys.push_back(grey);
	}
	// A part of a larger image, whose rows are not next to each other.
	cv::Mat large(200, 300, CV_8UC1);
	rng.fill(large, cv::RNG::NORMAL, 128, 50);
	greys.push_back(large(cv::Rect(17, 9, 151, 77)));
	return greys;
}

TEST(TwoLevels, LevelAndBothSidesEqualOpenCvsOtsuThreshold)
{
	for (const cv::Mat &grey : Greys()) {
		cv::Mat expected, expectedInverse;
		const double level =
		    cv::threshold(grey, expected, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
		cv::threshold(grey, expectedInverse, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
		ASSERT_EQ(OtsuLevel(grey), static_cast<int>(level)) << grey.size();
		cv::Mat bright, dark;
		SplitAtLevel(grey, OtsuLevel(grey), bright, &dark);
		ASSERT_EQ(cv::norm(bright, expected, cv::NORM_INF), 0.0) << grey.size();
		ASSERT_EQ(cv::norm(dark, expectedInverse, cv::NORM_INF), 0.0) << grey.size();
	}
}

TEST(TwoLevels, WithoutLonePixelsOnlyOnePointContoursGoAndErosionsAreUnchanged)
{
	cv::RNG rng(8);
	for (int i = 0; i < 300; ++i) {
		cv::Mat noise(rng.uniform(2, 60), rng.uniform(2, 60), CV_8UC1);
		rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
		const cv::Mat image = noise < rng.uniform(0.02, 0.7) * 256;
		cv::Mat cleaned;
		CopyWithoutLonePixels(image, cleaned);

		std::vector<std::vector<cv::Point>> before, after;
		cv::findContours(image, before, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
		cv::findContours(cleaned, after, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
		std::vector<std::vector<cv::Point>> expected;
		for (const auto &contour : before)
			if (contour.size() > 1)
				expected.push_back(contour);
		ASSERT_EQ(after, expected) << image.size();

		cv::Mat erodedBefore, erodedAfter;
		cv::erode(image, erodedBefore, cv::Mat(), cv::Point(-1, -1), 2);
		cv::erode(cleaned, erodedAfter, cv::Mat(), cv::Point(-1, -1), 2);
		ASSERT_EQ(cv::norm(erodedBefore, erodedAfter, cv::NORM_INF), 0.0);
		// Nothing else changed: every removed pixel was set and had no set neighbour.
		const cv::Mat ring = (cv::Mat_<uint8_t>(3, 3) << 1, 1, 1, 1, 0, 1, 1, 1, 1);
		cv::Mat neighbours;
		cv::dilate(image, neighbours, ring, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, 0);
		cv::Mat expectedCleaned = image.clone();
		expectedCleaned.setTo(0, neighbours == 0);
		ASSERT_EQ(cv::norm(cleaned, expectedCleaned, cv::NORM_INF), 0.0);
	}
}

} // namespace
} // namespace vimbrel::test
