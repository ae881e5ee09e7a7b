// The document region of generated frames: a sheet on a desk in its many arrangements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "camera/CameraSlot.h"
#include "scan/FrameAnalysis.h"
#include "support/SheetPictures.h"

namespace vimbrel::test
{
namespace
{

// Snapshot of FindDocumentRegion's result together with the slot's region fields after the call.
struct Region {
	int result;
	cv::Rect bounds;
	cv::Size size;
	int angle;
};

// The region fields are read under slot.regionMutex, after FindDocumentRegion has returned.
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

// Uses a fresh slot, so there is no earlier region to fall back on.
Region Analyse(const cv::Mat &image)
{
	CCameraSlot slot;
	return Analyse(slot, image);
}

// A frame of the desk colour with upright rectangles of the sheet colour.
cv::Mat Blocks(cv::Size frame, uint8_t desk, const std::vector<cv::Rect> &sheets,
               cv::Scalar sheet = cv::Scalar(245, 245, 245))
{
	// Three equal channels make the desk pure grey; each rectangle is in full-size pixels.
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

// The four corners are taken in order, with p[0]→p[1] as the first side, and the bounds are the
// box around all four. A vertical first side gives angle 0. A horizontal one gives 90+270=360, and
// the returned size is (300, 200) both times. Just past 45° the result jumps to about 315.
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
		// The cast truncates, so 44.977° is compared as 44 and 99.99+270 as 369.
		const float angle = ComputeRegionGeometry(c.p, slot);
		EXPECT_EQ(slot.RegionBounds, c.bounds);
		EXPECT_EQ(slot.RegionSize, c.size);
		EXPECT_EQ(static_cast<int>(angle), c.angle);
	}
}

TEST(FindDocumentRegion, ASheetOnADarkDeskIsFoundAtFullSizeCoordinates)
{
	// DrawSheet's default scene is drawn at three turns, two of them negative.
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
		// The expected bounds are the axis-aligned box of the sheet as drawn.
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
	// Full-size rows 476–481 are painted desk colour; that is one or two quarter-size rows,
	// splitting the sheet into two pieces.
	image(cv::Rect(500, 476, 200, 6)).setTo(cv::Scalar(30, 30, 30));
	const Region region = Analyse(image);
	ASSERT_EQ(region.result, 0);
	ExpectNear(region.bounds, {500, 400, 200, 160}, 8);
}

// Areas are those of the contour through pixel centres: 124×84 full size is 31×21 quarter size,
// giving 30×20=600, which fails the strict "> 600". 31×22 gives 30×21=630, which passes. Full-size
// y=4 becomes quarter-size 1, below the 2-pixel margin; y=8 becomes 2, which is allowed.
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
	// The frames are all desk, frames 3 pixels high or wide that shrink to nothing at a quarter,
	// and an empty Mat; none of them yields a candidate.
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
	// A full 3264×2448 frame of uniform noise covers every colour value.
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
			// Colours are constant over each 4×4 block. Bilinear quartering samples between source
			// pixels 4x+1 and 4x+2, so each quarter-size pixel keeps its block's exact spread.
			const int base = (x / 4 * 7 + y / 4 * 3) % 220;
			const int spread = 28 + (x / 4 + y / 4) % 5;
			spreads.at<cv::Vec3b>(y, x) = cv::Vec3b(
			    static_cast<uint8_t>(base), static_cast<uint8_t>(base + spread / 2),
			    static_cast<uint8_t>(base + spread));
		}
	frames.push_back(spreads);
	// 643×481 is not a multiple of 4 and quarters to 160×120.
	frames.push_back(noise(cv::Rect(0, 0, 643, 481)).clone());
	// An ROI of a larger Mat, so its rows are not contiguous.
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
		int histogram[256];
		// QuarterWhitenedGrey produces the grey image and its 256-bin histogram in one call; work
		// is its scratch buffer.
		QuarterWhitenedGrey(frame, grey, work, histogram);
		ASSERT_EQ(grey.size(), expected.size());
		// An infinity-norm of 0 means every pixel is equal, not merely close.
		EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0.0);
		// Reference histogram of the expected grey, compared bin by bin.
		int counted[256] = {};
		for (int y = 0; y < expected.rows; ++y)
			for (int x = 0; x < expected.cols; ++x)
				++counted[expected.at<uint8_t>(y, x)];
		EXPECT_TRUE(std::equal(counted, counted + 256, histogram));
	}
}

// The analysis step by step with OpenCV's own operations, as the frame pipeline first ran it.
struct PlainResult {
	// -2 stays when no candidate survives, matching FindDocumentRegion's no-region result.
	int result = -2;
	cv::Point corners[4];
	// Candidate areas, in found order until the end, then sorted largest first.
	std::vector<int> areas;
};

PlainResult PlainAnalysis(const cv::Mat &image)
{
	using Contours = std::vector<std::vector<cv::Point>>;
	// Absolute contour area truncated to int; every size rule below compares this value.
	const auto area = [](const std::vector<cv::Point> &c) {
		return static_cast<int>(std::fabs(cv::contourArea(c, false)));
	};
	cv::Mat small;
	cv::resize(image, small, cv::Size(image.cols / 4, image.rows / 4), 0, 0, cv::INTER_LINEAR);
	for (int y = 0; y < small.rows; ++y)
		for (int x = 0; x < small.cols; ++x) {
			cv::Vec3b &p = small.at<cv::Vec3b>(y, x);
			const int high = std::max({p[0], p[1], p[2]}),
			          low = std::min({p[0], p[1], p[2]});
			if (high - low >= 30)
				p = cv::Vec3b(230, 230, 230);
		}
	cv::Mat greyA, greyB, dark;
	// greyB keeps the untouched grey, because greyA is overwritten by its threshold and the dark
	// branch needs a fresh Otsu threshold later.
	cv::cvtColor(small, greyA, cv::COLOR_RGB2GRAY);
	greyB = greyA.clone();
	const int W = greyA.cols, H = greyA.rows;
	cv::threshold(greyA, greyA, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
	// Inverse Otsu on the already binary greyA simply inverts the bright mask; two erosions then
	// shrink the dark parts.
	cv::threshold(greyA, dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
	cv::erode(dark, dark, cv::Mat(), cv::Point(-1, -1), 2);
	Contours bright, darkAreas, regions;
	cv::findContours(greyA, bright, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
	cv::findContours(dark, darkAreas, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
	const std::vector<cv::Point> *darkArea = nullptr;
	// Only a dark contour larger than a third of the quarter frame counts, and the largest such
	// contour wins.
	int darkSize = W * H / 3;
	for (const auto &c : darkAreas)
		if (area(c) > darkSize) {
			darkSize = area(c);
			darkArea = &c;
		}
	std::vector<const std::vector<cv::Point> *> candidates;
	PlainResult plain;
	// Requires 2 clear quarter-size pixels on every side of the box.
	const auto margin = [&](const cv::Rect &b) {
		return b.x >= 2 && b.y >= 2 && b.x + b.width <= W - 2 && b.y + b.height <= H - 2;
	};
	// With no large dark area, bright contours over 600 are candidates; the margin test is
	// replaced by box.x >= 1, so top and right edges are allowed.
	if (!darkArea) {
		for (const auto &c : bright) {
			const cv::Rect box = cv::boundingRect(c);
			if (area(c) > 600 && box.x >= 1 && box.height >= 1) {
				plain.areas.push_back(area(c));
				candidates.push_back(&c);
			}
		}
	} else {
		// The box around the dark area's rotated rectangle is clamped to the frame. Only there is
		// the grey re-thresholded with its own Otsu level; outside it the mask stays 0.
		cv::Point2f p[4];
		RegionRect(*darkArea).points(p);
		int left = static_cast<int>(p[0].x), right = left, top = static_cast<int>(p[0].y),
		    bottom = top;
		for (const cv::Point2f &q : p) {
			left = std::min(left, static_cast<int>(q.x));
			right = std::max(right, static_cast<int>(q.x));
			top = std::min(top, static_cast<int>(q.y));
			bottom = std::max(bottom, static_cast<int>(q.y));
		}
		left = std::max(left, 0);
		top = std::max(top, 0);
		right = std::min(right, W);
		bottom = std::min(bottom, H);
		cv::Mat mask(H, W, CV_8UC1, cv::Scalar(0));
		if (right > left && bottom > top) {
			const cv::Rect r(left, top, right - left, bottom - top);
			cv::Mat part = greyB(r);
			cv::threshold(part, part, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
			part.copyTo(mask(r));
		}
		cv::findContours(mask, regions, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
		int chosen = -1;
		cv::Rect chosenBox;
		for (const auto &c : regions) {
			const cv::Rect box = cv::boundingRect(c);
			// Finds the largest contour over 600 that keeps the margin.
			if (area(c) > 600 && margin(box) && area(c) > chosen) {
				chosen = area(c);
				chosenBox = box;
			}
		}
		// A chosen box under an eighth of the frame triggers an opening (2) and then a closing
		// (12) that join a sheet cut into pieces. Example: 200×160 in 1280×960 gives 50×40×2=4000
		// < 320×240/4=19200.
		if (chosen >= 0 && chosenBox.width * chosenBox.height * 2 < W * H / 4) {
			cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
			cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
			cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), 12);
			cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 12);
			cv::findContours(mask, regions, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
		}
		for (const auto &c : regions)
			if (area(c) > 600 && margin(cv::boundingRect(c))) {
				plain.areas.push_back(area(c));
				candidates.push_back(&c);
			}
	}
	if (candidates.empty())
		return plain;
	// Picks the largest area; ">=" sends ties to the later candidate.
	size_t last = 0;
	for (size_t i = 1; i < candidates.size(); ++i)
		if (plain.areas[i] >= plain.areas[last])
			last = i;
	cv::Point2f p[4];
	RegionRect(*candidates[last]).points(p);
	// Corners go back to full-size coordinates by ×4, truncated toward zero.
	for (int i = 0; i < 4; ++i)
		plain.corners[i] =
		    cv::Point(static_cast<int>(p[i].x * 4.0f), static_cast<int>(p[i].y * 4.0f));
	std::sort(plain.areas.begin(), plain.areas.end(), std::greater<int>());
	plain.result = 0;
	return plain;
}

// Printed sheets as a camera sees them: text past the sheet's edge, specks of light on the desk,
// a light desk, small sheets, two sheets; the analysis finds what the plain steps find, to the
// last candidate.
TEST(FindDocumentRegion, FindsWhatThePlainStepsFind)
{
	// Fixed seeds make every scene reproducible.
	cv::RNG rng(21);
	for (int scene = 0; scene < 12; ++scene) {
		SCOPED_TRACE(scene);
		// Every third scene uses a 1632×1224 frame, the rest 1280×960.
		const cv::Size frame = scene % 3 == 0 ? cv::Size(1632, 1224) : cv::Size(1280, 960);
		const uint8_t desk = static_cast<uint8_t>(rng.uniform(20, 90));
		cv::Mat picture(frame, CV_8UC3, cv::Scalar(desk, desk + 5, desk + 10));
		// Scenes 4 and 9 draw two narrower sheets side by side.
		const int sheets = scene % 5 == 4 ? 2 : 1;
		for (int k = 0; k < sheets; ++k) {
			// Small sheets are opened and closed; a sheet across the view, past its
			// right edge, leaves no large dark area, so its bright contours are the
			// candidates.
			const float scale = scene % 6 == 5 ? 0.25f : rng.uniform(0.4f, 0.7f);
			const bool across = scene % 4 == 3;
			const cv::RotatedRect sheet =
			    across
			        ? cv::RotatedRect(
			              cv::Point2f(frame.width * 0.53f, frame.height * 0.5f),
			              cv::Size2f(frame.width * 0.98f, frame.height * 0.75f),
			              rng.uniform(-2.f, 2.f))
			        : cv::RotatedRect(
			              cv::Point2f(frame.width *
			                              (sheets == 2 ? 0.3f + 0.4f * k : 0.5f),
			                          frame.height * 0.5f),
			              cv::Size2f(frame.width * scale * (sheets == 2 ? 0.6f : 1.f),
			                         frame.height * scale),
			              rng.uniform(-40.f, 40.f));
			cv::Point2f c[4];
			sheet.points(c);
			cv::fillConvexPoly(picture, std::vector<cv::Point>(c, c + 4),
			                   cv::Scalar(235, 238, 240), cv::LINE_AA);
		}
		// Dark text is scattered over sheet and desk alike, including across the sheet's edges.
		for (int i = 0; i < 150; ++i)
			cv::putText(
			    picture, "Vimbrel 0123456789",
			    cv::Point(rng.uniform(0, frame.width), rng.uniform(0, frame.height)),
			    cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(20, 20, 20), 2, cv::LINE_AA);
		// Light specks are scattered over the frame, desk included.
		for (int i = 0; i < 400; ++i)
			cv::circle(
			    picture,
			    cv::Point(rng.uniform(0, frame.width), rng.uniform(0, frame.height)),
			    rng.uniform(1, 5), cv::Scalar(250, 250, 250), cv::FILLED);
		// Gaussian noise with standard deviation 6 is added with saturation.
		cv::Mat noise(frame, CV_8UC3);
		rng.fill(noise, cv::RNG::NORMAL, 0, 6);
		picture += noise;

		const PlainResult plain = PlainAnalysis(picture);
		CCameraSlot slot;
		// Result, every candidate area and the four corners must match the plain steps exactly.
		ASSERT_EQ(FindDocumentRegion(slot, picture), plain.result);
		EXPECT_EQ(slot.CandidateAreas, plain.areas);
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ(slot.RegionCorners[i], plain.corners[i]) << i;
	}
}

// The rectangle from the row and column ends of an outline is the rectangle of the whole
// outline, also for outlines with long straight sides and along the image's edges.
TEST(RegionRectOfOutline, EqualsTheRectangleOfEveryPoint)
{
	cv::RNG rng(3);
	// Buffers are reused across all contours, so leftovers from an earlier, longer outline would
	// show up as a mismatch.
	std::vector<cv::Point> scratch;
	std::vector<int> rowEnds;
	int compared = 0;
	for (int shape = 0; shape < 200; ++shape) {
		cv::Mat mask(300, 400, CV_8UC1, cv::Scalar(0));
		// Turned sheets with ragged edges, blobs, thin lines, single pixels.
		const cv::RotatedRect sheet(
		    cv::Point2f(rng.uniform(100.f, 300.f), rng.uniform(80.f, 220.f)),
		    cv::Size2f(rng.uniform(2.f, 220.f), rng.uniform(2.f, 160.f)),
		    shape % 5 == 0 ? 0.f : rng.uniform(-90.f, 90.f));
		cv::Point2f corners[4];
		sheet.points(corners);
		const std::vector<cv::Point> polygon(corners, corners + 4);
		cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
		// Circles with k % 3 == 0 cut holes; the others add blobs, which makes ragged outlines.
		for (int k = 0; k < shape % 40; ++k)
			cv::circle(mask, cv::Point(rng.uniform(0, 400), rng.uniform(0, 300)),
			           rng.uniform(1, 12), cv::Scalar(k % 3 ? 255 : 0), cv::FILLED);
		// Inverting makes the outline the frame's border region.
		if (shape % 3 == 0)
			cv::bitwise_not(mask, mask); // the surround, along the image's edges
		std::vector<std::vector<cv::Point>> contours;
		cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
		for (const auto &contour : contours) {
			const cv::RotatedRect all = RegionRect(contour);
			const cv::RotatedRect ends = RegionRectOfOutline(contour, scratch, rowEnds);
			// Centre, size and angle must be bit-identical, not merely close.
			ASSERT_EQ(all.center, ends.center) << contour.size() << " points";
			ASSERT_EQ(all.size, ends.size);
			ASSERT_EQ(all.angle, ends.angle);
			++compared;
		}
	}
	// Over 1000 contours ensures that pieces and specks, not just the sheets, were compared.
	EXPECT_GT(compared, 1000);
}

} // namespace
} // namespace vimbrel::test
