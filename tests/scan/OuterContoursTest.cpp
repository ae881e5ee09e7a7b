// Outer contours against cv::findContours on the same pictures: the same list, point for point.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "scan/OuterContours.h"

namespace vimbrel::test
{
namespace
{

void ExpectSameAsOpenCv(const cv::Mat &image, OuterContours &found, const std::string &what)
{
	std::vector<std::vector<cv::Point>> expected;
	cv::findContours(image, expected, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
	found.find(image);
	ASSERT_EQ(found.size(), expected.size()) << what;
	for (size_t i = 0; i < expected.size(); ++i)
		ASSERT_EQ(found[i], expected[i]) << what << ", contour " << i;
}

// Noise of every density (islands in holes, single pixels, touching edges), the same grown into
// blocks, and outlines one pixel wide; one finder for all, so lists of every length follow each
// other.
TEST(OuterContours, EqualOpenCvsOnNoiseBlocksAndThinOutlines)
{
	cv::RNG rng(11);
	OuterContours found;
	for (int picture = 0; picture < 3000; ++picture) {
		const int width = rng.uniform(1, 90), height = rng.uniform(1, 70);
		cv::Mat noise(height, width, CV_8UC1);
		rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
		cv::Mat image = noise < rng.uniform(0.05, 0.95) * 256;
		if (picture % 3 == 1)
			cv::resize(image.clone(), image, cv::Size(width * 3, height * 3), 0, 0,
			           cv::INTER_NEAREST);
		if (picture % 3 == 2) {
			cv::Mat inner;
			cv::erode(image, inner, cv::Mat());
			image -= inner;
		}
		if (picture % 7 == 0)
			image.setTo(37, image); // any non-zero value counts
		ExpectSameAsOpenCv(image, found, "picture " + std::to_string(picture));
	}
}

// Printed text over a turned sheet that runs past its edge, and an empty picture.
TEST(OuterContours, EqualOpenCvsOnASheetWithText)
{
	cv::Mat image(612, 816, CV_8UC1, cv::Scalar(0));
	const cv::RotatedRect sheet(cv::Point2f(408, 306), cv::Size2f(550, 400), 15);
	cv::Point2f corners[4];
	sheet.points(corners);
	cv::fillConvexPoly(image, std::vector<cv::Point>(corners, corners + 4), cv::Scalar(255));
	cv::RNG rng(5);
	for (int i = 0; i < 300; ++i)
		cv::putText(image, "Vimbrel 0123456789",
		            cv::Point(rng.uniform(100, 600), rng.uniform(100, 520)),
		            cv::FONT_HERSHEY_SIMPLEX, 0.4, cv::Scalar(0), 1);
	OuterContours found;
	ExpectSameAsOpenCv(image, found, "sheet");
	EXPECT_GT(found.size(), 10u);
	ExpectSameAsOpenCv(cv::Mat(40, 40, CV_8UC1, cv::Scalar(0)), found, "empty");
	EXPECT_EQ(found.size(), 0u);
	ExpectSameAsOpenCv(cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), found, "full");
}

// Without lone pixels only their one-point outlines go: the rest of the list, its order and
// which outlines the scanner starts are as before. Sparse noise has many lone pixels.
TEST(OuterContours, SkippingLonePixelsDropsOnlyTheirOnePointOutlines)
{
	cv::RNG rng(8);
	OuterContours found;
	int dropped = 0;
	for (int picture = 0; picture < 600; ++picture) {
		cv::Mat noise(rng.uniform(1, 60), rng.uniform(1, 60), CV_8UC1);
		rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
		const cv::Mat image = noise < rng.uniform(0.02, 0.7) * 256;
		std::vector<std::vector<cv::Point>> all, expected;
		cv::findContours(image, all, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
		for (const auto &contour : all)
			if (contour.size() > 1)
				expected.push_back(contour);
		dropped += static_cast<int>(all.size() - expected.size());
		found.findSkippingLonePixels(image);
		ASSERT_EQ(found.size(), expected.size()) << "picture " << picture;
		for (size_t i = 0; i < expected.size(); ++i)
			ASSERT_EQ(found[i], expected[i])
			    << "picture " << picture << ", contour " << i;
	}
	EXPECT_GT(dropped, 1000);
}

} // namespace
} // namespace vimbrel::test
