// The locator's image operations against plain per-pixel versions of what they promise.
#include <gtest/gtest.h>

#include "ImageOps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace vimbrel::zeda;

namespace {

// Odd shapes: single pixels, single rows and columns, sizes that no vector width or scale divides.
const std::vector<cv::Size> kSizes = {{1, 1},   {9, 1},   {1, 9},  {2, 2},  {3, 5},   {13, 7},
                                      {17, 31}, {40, 33}, {70, 3}, {3, 70}, {203, 9}, {67, 45}};

// Random bytes (or, with `set`, 255 by a chance of set/256 and else 0) in a window of a larger
// image, so rows are not contiguous.
cv::Mat RandomImage(cv::Size size, unsigned seed, unsigned set = 0)
{
	std::mt19937 random(seed);
	cv::Mat whole(size.height + 2, size.width + 3, CV_8U);
	for (int y = 0; y < whole.rows; ++y)
		for (int x = 0; x < whole.cols; ++x) {
			const unsigned v = random() & 255U;
			whole.at<uchar>(y, x) = static_cast<uchar>(set ? (v < set ? 255 : 0) : v);
		}
	return whole(cv::Rect(1, 1, size.width, size.height));
}

std::string Name(cv::Size size)
{
	return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void ExpectSame(const cv::Mat &expected, const cv::Mat &actual, const std::string &what)
{
	ASSERT_EQ(expected.size(), actual.size()) << what;
	ASSERT_EQ(actual.type(), CV_8U) << what;
	for (int y = 0; y < expected.rows; ++y)
		for (int x = 0; x < expected.cols; ++x)
			ASSERT_EQ(expected.at<uchar>(y, x), actual.at<uchar>(y, x))
			    << what << " at (" << x << ", " << y << ")";
}

cv::Mat ReferenceShrink(const cv::Mat &src, int scale)
{
	cv::Mat dst(src.rows / scale, src.cols / scale, CV_8U);
	const int area = scale * scale;
	for (int y = 0; y < dst.rows; ++y)
		for (int x = 0; x < dst.cols; ++x) {
			int sum = 0;
			for (int dy = 0; dy < scale; ++dy)
				for (int dx = 0; dx < scale; ++dx)
					sum += src.at<uchar>(y * scale + dy, x * scale + dx);
			dst.at<uchar>(y, x) = static_cast<uchar>((sum + area / 2) / area);
		}
	return dst;
}

// Pixels outside the image take no part.
cv::Mat ReferenceRank(const cv::Mat &src, int size, bool maximum)
{
	const int r = size / 2;
	cv::Mat dst(src.size(), CV_8U);
	for (int y = 0; y < src.rows; ++y)
		for (int x = 0; x < src.cols; ++x) {
			int v = maximum ? 0 : 255;
			for (int yy = std::max(0, y - r); yy <= std::min(src.rows - 1, y + r); ++yy)
				for (int xx = std::max(0, x - r);
				     xx <= std::min(src.cols - 1, x + r); ++xx)
					v = maximum ? std::max<int>(v, src.at<uchar>(yy, xx))
					            : std::min<int>(v, src.at<uchar>(yy, xx));
			dst.at<uchar>(y, x) = static_cast<uchar>(v);
		}
	return dst;
}

// Pixels as raster indices, sorted; blobs in the order of their first pixel.
std::vector<std::vector<int>> Indices(const std::vector<std::vector<cv::Point>> &blobs, int width)
{
	std::vector<std::vector<int>> all;
	for (const auto &blob : blobs) {
		std::vector<int> indices;
		for (const cv::Point &p : blob)
			indices.push_back(p.y * width + p.x);
		std::sort(indices.begin(), indices.end());
		all.push_back(indices);
	}
	std::sort(all.begin(), all.end());
	return all;
}

} // namespace

TEST(ImageOpsTest, ShrinkIsTheRoundedBlockMean)
{
	unsigned seed = 1;
	for (const cv::Size size : kSizes)
		for (int scale : {1, 2, 3, 4}) {
			const cv::Mat random = RandomImage(size, seed++);
			ExpectSame(ReferenceShrink(random, scale), Shrink(random, scale),
			           Name(size) + " random, scale " + std::to_string(scale));
			const cv::Mat white(size, CV_8U, cv::Scalar(255)); // largest sums
			ExpectSame(ReferenceShrink(white, scale), Shrink(white, scale),
			           Name(size) + " white, scale " + std::to_string(scale));
		}
}

TEST(ImageOpsTest, RankFilterIgnoresPixelsOutsideTheImage)
{
	unsigned seed = 100;
	for (const cv::Size size : kSizes)
		for (bool binary : {false, true})
			for (int window : {3, 5})
				for (bool maximum : {true, false}) {
					const cv::Mat src =
					    RandomImage(size, seed++, binary ? 90 : 0);
					ExpectSame(ReferenceRank(src, window, maximum),
					           RankFilter(src, window, maximum),
					           Name(size) + (binary ? " mask" : " random") +
					               (maximum ? " max " : " min ") +
					               std::to_string(window));
				}
}

TEST(ImageOpsTest, BinarizeKeepsWhatIsAboveTheLevel)
{
	unsigned seed = 200;
	for (const cv::Size size : kSizes)
		for (int level : {-1, 0, 24, 128, 254, 255, 300}) {
			const cv::Mat src = RandomImage(size, seed++);
			cv::Mat expected(size, CV_8U);
			for (int y = 0; y < src.rows; ++y)
				for (int x = 0; x < src.cols; ++x)
					expected.at<uchar>(y, x) =
					    src.at<uchar>(y, x) > level ? 255 : 0;
			ExpectSame(expected, Binarize(src, level),
			           Name(size) + " level " + std::to_string(level));
		}
}

// With two grey levels every threshold from the lower up to the higher splits alike; the first
// is taken. Any pixel left uncounted at the end of a row can empty one class.
TEST(ImageOpsTest, OtsuSplitsTwoLevelsAtTheLowerOne)
{
	unsigned seed = 250;
	for (cv::Size size : kSizes) {
		if (size.area() < 2)
			continue;
		cv::Mat src = RandomImage(size, seed++, 90);
		src.setTo(200, src == 255);
		src.setTo(40, src == 0);
		src.at<uchar>(0, 0) = 40;
		src.at<uchar>(size.height - 1, size.width - 1) = 200;
		EXPECT_EQ(OtsuLevel(src), 40) << Name(size);
	}
}

TEST(ImageOpsTest, BlobsAreTheEightConnectedComponentsOfTheirSize)
{
	unsigned seed = 300;
	for (cv::Size size : kSizes)
		for (unsigned set : {20U, 90U, 256U}) { // sparse, many small blobs, all set
			const cv::Mat mask = RandomImage(size, seed++, set);
			cv::Mat labels;
			const int count = cv::connectedComponents(mask, labels, 8, CV_32S);
			std::vector<std::vector<cv::Point>> components(static_cast<size_t>(count));
			for (int y = 0; y < mask.rows; ++y)
				for (int x = 0; x < mask.cols; ++x)
					if (const int label = labels.at<int>(y, x))
						components[static_cast<size_t>(label)].push_back(
						    {x, y});
			for (const auto &[least, most] :
			     {std::pair<size_t, size_t>{1, 100000}, {3, 10}}) {
				std::vector<std::vector<cv::Point>> expected;
				for (const auto &c : components)
					if (!c.empty() && c.size() >= least && c.size() <= most)
						expected.push_back(c);
				const auto blobs = Blobs(mask, least, most);
				ASSERT_EQ(Indices(expected, size.width), Indices(blobs, size.width))
				    << Name(size) << " set " << set << ", " << least << " to "
				    << most;
				// Found in the order of their first pixels.
				for (size_t i = 1; i < blobs.size(); ++i)
					EXPECT_LT(Indices({blobs[i - 1]}, size.width)[0][0],
					          Indices({blobs[i]}, size.width)[0][0]);
			}
		}
}
