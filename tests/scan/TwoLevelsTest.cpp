// Otsu's two levels against OpenCV's own threshold.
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
			grey(cv::Rect(0, 0, grey.cols / 2 + 1, grey.rows))
			    .setTo(rng.uniform(150, 256));
			grey(cv::Rect(0, 0, grey.cols / 5 + 1, grey.rows / 3 + 1))
			    .setTo(rng.uniform(0, 256));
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
		cv::threshold(grey, expectedInverse, 0, 255,
		              cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
		ASSERT_EQ(OtsuLevel(grey), static_cast<int>(level)) << grey.size();
		cv::Mat bright, dark;
		SplitAtLevel(grey, OtsuLevel(grey), bright, &dark);
		ASSERT_EQ(cv::norm(bright, expected, cv::NORM_INF), 0.0) << grey.size();
		ASSERT_EQ(cv::norm(dark, expectedInverse, cv::NORM_INF), 0.0) << grey.size();
	}
}

} // namespace
} // namespace vimbrel::test
