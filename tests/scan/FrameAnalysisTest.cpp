// The document region of generated frames: a sheet on a desk in its many arrangements.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "camera/CameraSlot.h"
#include "scan/FrameAnalysis.h"
#include "support/SheetPictures.h"

namespace vimbrel::test
{
namespace
{

struct Region {
	int result;
	cv::Rect bounds;
	cv::Size size;
	int angle;
};

Region Analyse(CCameraSlot &slot, const cv::Mat &image)
{
	Region region;
	region.result = FindDocumentRegion(slot, image);
	std::lock_guard lock(slot.regionMutex);
	region.bounds = slot.RegionBounds;
	region.size = slot.RegionSize;
	region.angle = slot.RegionAngle;
	return region;
}

Region Analyse(const cv::Mat &image)
{
	CCameraSlot slot;
	return Analyse(slot, image);
}

// A frame of the desk colour with upright rectangles of the sheet colour.
cv::Mat Blocks(cv::Size frame, uint8_t desk, const std::vector<cv::Rect> &sheets,
               cv::Scalar sheet = cv::Scalar(245, 245, 245))
{
	cv::Mat image(frame, CV_8UC3, cv::Scalar(desk, desk, desk));
	for (const cv::Rect &r : sheets)
		image(r).setTo(sheet);
	return image;
}

void ExpectNear(const cv::Rect &actual, const cv::Rect &expected, int tolerance)
{
	EXPECT_NEAR(actual.x, expected.x, tolerance);
	EXPECT_NEAR(actual.y, expected.y, tolerance);
	EXPECT_NEAR(actual.width, expected.width, tolerance);
	EXPECT_NEAR(actual.height, expected.height, tolerance);
}

TEST(ComputeRegionGeometry, AngleSizesAndBoundsFollowTheFirstSide)
{
	struct Case {
		const char *what;
		cv::Point p[4];
		cv::Rect bounds;
		cv::Size size;
		int angle;
	};
	const Case cases[] = {
	    {"vertical first side: no turn, sides (L03, L01)",
	     {{100, 300}, {100, 100}, {400, 100}, {400, 300}},
	     {100, 100, 300, 200},
	     {300, 200},
	     0},
	    {"horizontal first side: 90 + 270",
	     {{100, 100}, {400, 100}, {400, 300}, {100, 300}},
	     {100, 100, 300, 200},
	     {300, 200},
	     360},
	    {"exactly 45 stays 45",
	     {{0, 0}, {3769, 3766}, {3769 - 300, 3766 + 300}, {-300, 300}},
	     {-300, 0, 4069, 4066},
	     {424, 5328},
	     45},
	    {"q = -1 gives 44.977",
	     {{0, 0}, {1000, 1000}, {900, 1100}, {-100, 100}},
	     {-100, 0, 1100, 1100},
	     {141, 1414},
	     44},
	    {"just above 45 turns to just above 315",
	     {{0, 0}, {1000, 999}, {900, 1099}, {-100, 100}},
	     {-100, 0, 1100, 1099},
	     {1413, 141},
	     315},
	    {"a first side rising to the right: 99.99 + 270",
	     {{0, 0}, {1000, -176}, {1035, 21}, {35, 197}},
	     {0, -176, 1035, 373},
	     {1015, 200},
	     369},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		CCameraSlot slot;
		const float angle = ComputeRegionGeometry(c.p, slot);
		EXPECT_EQ(slot.RegionBounds, c.bounds);
		EXPECT_EQ(slot.RegionSize, c.size);
		EXPECT_EQ(static_cast<int>(angle), c.angle);
	}
}

TEST(FindDocumentRegion, ASheetOnADarkDeskIsFoundAtFullSizeCoordinates)
{
	for (const float turn : {0.0f, 20.0f, -30.0f}) {
		SCOPED_TRACE(turn);
		SheetScene scene;
		scene.angle = turn;
		const Region region = Analyse(DrawSheet(scene));
		ASSERT_EQ(region.result, 0);
		// The sheet's sides, whichever way round, to within the quarter-size steps.
		const int longer = std::max(region.size.width, region.size.height);
		const int shorter = std::min(region.size.width, region.size.height);
		EXPECT_NEAR(longer, 600, 12);
		EXPECT_NEAR(shorter, 400, 12);
		const cv::Rect truth =
		    cv::RotatedRect(scene.centre, scene.size, turn).boundingRect();
		ExpectNear(region.bounds, truth, 10);
	}
}

TEST(FindDocumentRegion, ColouredSheetsCountAsBright)
{
	// Pure red is dark in grey (29); its channel spread makes it light grey first.
	const Region region =
	    Analyse(Blocks({640, 480}, 30, {{200, 120, 240, 200}}, cv::Scalar(0, 0, 255)));
	ASSERT_EQ(region.result, 0);
	ExpectNear(region.bounds, {200, 120, 240, 200}, 8);
}

TEST(FindDocumentRegion, ASmallSheetInPiecesIsJoinedWhole)
{
	// Under an eighth of the view, cut in two by a thin dark line.
	cv::Mat image = Blocks({1280, 960}, 30, {{500, 400, 200, 160}});
	image(cv::Rect(500, 476, 200, 6)).setTo(cv::Scalar(30, 30, 30));
	const Region region = Analyse(image);
	ASSERT_EQ(region.result, 0);
	ExpectNear(region.bounds, {500, 400, 200, 160}, 8);
}

TEST(FindDocumentRegion, CandidatesNeedAnAreaAbove600AndTheirMargins)
{
	struct Case {
		const char *what;
		cv::Mat image;
		int result;
	};
	// Blocks on a dark desk, in quarter-size pixels 31 x 21 (area 600) and 31 x 22 (630).
	const Case cases[] = {
	    {"area 600 on a dark desk", Blocks({640, 480}, 30, {{200, 200, 124, 84}}), -2},
	    {"area 630 on a dark desk", Blocks({640, 480}, 30, {{200, 200, 124, 88}}), 0},
	    {"on a dark desk within 2 pixels of the top",
	     Blocks({640, 480}, 30, {{200, 4, 240, 200}}), -2},
	    {"on a dark desk 2 pixels from the top", Blocks({640, 480}, 30, {{200, 8, 240, 200}}),
	     0},
	    // Without a large dark area only the left edge is out of bounds.
	    {"large sheet on the left edge", Blocks({640, 480}, 100, {{0, 20, 560, 440}}), -2},
	    {"large sheet one pixel from the left edge",
	     Blocks({640, 480}, 100, {{4, 20, 560, 440}}), 0},
	    {"large sheet on the top and right edges", Blocks({640, 480}, 100, {{60, 0, 580, 440}}),
	     0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(Analyse(c.image).result, c.result);
	}
}

TEST(FindDocumentRegion, OfTwoEqualSheetsTheLaterContourIsTheRegion)
{
	// OpenCV lists contours found further down the image first.
	const Region region =
	    Analyse(Blocks({1280, 960}, 30, {{200, 100, 240, 200}, {700, 600, 240, 200}}));
	ASSERT_EQ(region.result, 0);
	ExpectNear(region.bounds, {200, 100, 240, 200}, 8);
}

TEST(FindDocumentRegion, AFrameWithoutACandidateKeepsTheEarlierRegion)
{
	CCameraSlot slot;
	const Region found = Analyse(slot, Blocks({640, 480}, 30, {{200, 120, 240, 200}}));
	ASSERT_EQ(found.result, 0);
	for (const cv::Mat &image :
	     {cv::Mat(480, 640, CV_8UC3, cv::Scalar(30, 30, 30)),
	      cv::Mat(3, 640, CV_8UC3, cv::Scalar(245, 245, 245)),
	      cv::Mat(480, 3, CV_8UC3, cv::Scalar(245, 245, 245)), cv::Mat()}) {
		const Region again = Analyse(slot, image);
		EXPECT_EQ(again.result, -2);
		EXPECT_EQ(again.bounds, found.bounds);
		EXPECT_EQ(again.size, found.size);
		EXPECT_EQ(again.angle, found.angle);
	}
}

} // namespace
} // namespace vimbrel::test

namespace vimbrel::test
{
namespace
{

// The analysis's own quarter-size whitened grey equals the steps one by one: cv::resize
// bilinear to a quarter, pixels with a spread of 30 or more made (230, 230, 230), cv::cvtColor's
// RGB-to-grey. On noise, on a turned sheet, on every spread near 30, and on sizes that are not
// multiples of 4 (the steps themselves then).
TEST(QuarterWhitenedGrey, EqualsResizeWhitenAndGreyOneByOne)
{
	std::vector<cv::Mat> frames;
	cv::Mat noise(2448, 3264, CV_8UC3);
	cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
	frames.push_back(noise);
	cv::Mat sheet(960, 1280, CV_8UC3, cv::Scalar(40, 45, 50));
	const cv::RotatedRect turned(cv::Point2f(640, 480), cv::Size2f(700, 500), 20);
	cv::Point2f corners[4];
	turned.points(corners);
	const std::vector<cv::Point> polygon(corners, corners + 4);
	cv::fillConvexPoly(sheet, polygon, cv::Scalar(235, 238, 240), cv::LINE_AA);
	cv::circle(sheet, cv::Point(300, 300), 120, cv::Scalar(30, 200, 60), cv::FILLED);
	frames.push_back(sheet);
	// Blocks whose channels differ by 28 to 32: whitened or not right at the limit.
	cv::Mat spreads(480, 640, CV_8UC3);
	for (int y = 0; y < spreads.rows; ++y)
		for (int x = 0; x < spreads.cols; ++x) {
			const int base = (x / 4 * 7 + y / 4 * 3) % 220;
			const int spread = 28 + (x / 4 + y / 4) % 5;
			spreads.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(base),
			                                        static_cast<uint8_t>(base + spread / 2),
			                                        static_cast<uint8_t>(base + spread));
		}
	frames.push_back(spreads);
	frames.push_back(noise(cv::Rect(0, 0, 643, 481)).clone());
	frames.push_back(noise(cv::Rect(4, 8, 640, 480))); // rows with room at their ends
	for (const cv::Mat &frame : frames) {
		SCOPED_TRACE(testing::Message() << frame.cols << "x" << frame.rows);
		cv::Mat small;
		cv::resize(frame, small, cv::Size(frame.cols / 4, frame.rows / 4), 0, 0,
		           cv::INTER_LINEAR);
		cv::Mat whitened = small.clone();
		for (int y = 0; y < small.rows; ++y)
			for (int x = 0; x < small.cols; ++x) {
				const cv::Vec3b p = small.at<cv::Vec3b>(y, x);
				const int high = std::max({p[0], p[1], p[2]});
				const int low = std::min({p[0], p[1], p[2]});
				if (high - low >= 30)
					whitened.at<cv::Vec3b>(y, x) = cv::Vec3b(230, 230, 230);
			}
		cv::Mat expected;
		cv::cvtColor(whitened, expected, cv::COLOR_RGB2GRAY);
		cv::Mat grey, work;
		QuarterWhitenedGrey(frame, grey, work);
		ASSERT_EQ(grey.size(), expected.size());
		EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0.0);
	}
}

// The rectangle from the row ends of an outline is the rectangle of the whole outline.
TEST(RegionRectOfOutline, EqualsTheRectangleOfEveryPoint)
{
	cv::RNG rng(3);
	std::vector<cv::Point> scratch;
	std::vector<int> rowEnds;
	int compared = 0;
	for (int shape = 0; shape < 200; ++shape) {
		cv::Mat mask(300, 400, CV_8UC1, cv::Scalar(0));
		// Turned sheets with ragged edges, blobs, thin lines, single pixels.
		const cv::RotatedRect sheet(cv::Point2f(rng.uniform(100.f, 300.f), rng.uniform(80.f, 220.f)),
		                            cv::Size2f(rng.uniform(2.f, 220.f), rng.uniform(2.f, 160.f)),
		                            rng.uniform(-90.f, 90.f));
		cv::Point2f corners[4];
		sheet.points(corners);
		const std::vector<cv::Point> polygon(corners, corners + 4);
		cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
		for (int k = 0; k < shape % 40; ++k)
			cv::circle(mask, cv::Point(rng.uniform(0, 400), rng.uniform(0, 300)),
			           rng.uniform(1, 12), cv::Scalar(k % 3 ? 255 : 0), cv::FILLED);
		std::vector<std::vector<cv::Point>> contours;
		cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
		for (const auto &contour : contours) {
			const cv::RotatedRect all = RegionRect(contour);
			const cv::RotatedRect ends = RegionRectOfOutline(contour, scratch, rowEnds);
			ASSERT_EQ(all.center, ends.center) << contour.size() << " points";
			ASSERT_EQ(all.size, ends.size);
			ASSERT_EQ(all.angle, ends.angle);
			++compared;
		}
	}
	EXPECT_GT(compared, 1000);
}

} // namespace
} // namespace vimbrel::test
