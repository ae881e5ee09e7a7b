// The capture layer and the slots over the fake V4L2 camera.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Settings.h"
#include "V4l2TestSupport.h"
#include "Vimbrel.h"
#include "camera/VideoCapture.h"

using namespace vimbrel;
using namespace vimbrel::test;

namespace {

constexpr int kYuy2 = static_cast<int>(kFourccYuy2);
constexpr int kMjpg = static_cast<int>(kFourccMjpg);

} // namespace

// Property 3 is width, 4 height and 5 frame rate, as the checks below use them.
TEST_F(V4l2CaptureLayerTest, TheFrameRateReachesTheCameraAndTheGrantedOneIsReported)
{
	// A stride of 16 * 2 + 8 = 40 matches the line length the fake gives YUYV at width 16.
	fake_->setPayload(RedOverBlueYuyv(16, 8, 16 * 2 + 8));
	cv::VideoCapture capture(0, 16, 8, kYuy2);
	ASSERT_TRUE(capture.isOpened());
	ASSERT_TRUE(capture.set(3, 16));
	ASSERT_TRUE(capture.set(4, 8));
	EXPECT_EQ(capture.get(5), 0);
	const struct {
		double asked;
		uint32_t rate;
	} cases[] = {{30, 30}, {25, 30}, {5, 5}, {14, 15}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.asked);
		EXPECT_TRUE(capture.set(5, c.asked));
		// The fake's intervals all have numerator 1, so the denominator is the rate.
		EXPECT_EQ(fake_->interval().denominator, c.rate);
		EXPECT_EQ(capture.get(5), c.rate);
		EXPECT_EQ(capture.get(3), 16);
		cv::Mat image;
		EXPECT_TRUE(capture.read(image));
	}
	// A camera whose rate cannot be chosen: the rate it runs at, not the one asked for.
	fake_->setFixedRate();
	// The fake keeps 1/15 and reports capability 0, so 15 is reported.
	EXPECT_TRUE(capture.set(5, 30));
	EXPECT_EQ(capture.get(5), 15);
}

TEST_F(V4l2CaptureLayerTest, ARateTheCameraCannotGiveRestartsTheStreamOnlyOnce)
{
	// The rates of a camera made for television: 30000/1001 and 15000/1001 a second.
	fake_->setIntervals({{1001, 30000}, {1001, 15000}});
	fake_->setPayload(RedOverBlueYuyv(16, 8, 16 * 2 + 8));
	cv::VideoCapture capture(0, 16, 8, kYuy2);
	ASSERT_TRUE(capture.isOpened());
	// A restart keeps the size of the last change of size.
	ASSERT_TRUE(capture.set(3, 16));
	ASSERT_TRUE(capture.set(4, 8));
	const struct {
		double asked;
		double reported;
		// Whether this step sends exactly one VIDIOC_STREAMON. For 25, 1/25 = 0.04 s lies nearer
		// 1001/30000 (0.0334 s) than 1001/15000 (0.0667 s), so 30 is reported.
		bool restarts;
	} steps[] = {
	    {30, 30, true},  {30, 30, false}, {25, 30, true}, {25, 30, false},
	    {25, 30, false}, {30, 30, false}, {15, 15, true}, {16, 15, true},
	    {16, 15, false},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.asked);
		// Taken before each set, so only that call's stream starts are counted.
		const int starts = fake_->streamStarts();
		EXPECT_TRUE(capture.set(5, s.asked));
		EXPECT_EQ(fake_->streamStarts(), starts + (s.restarts ? 1 : 0));
		EXPECT_EQ(capture.get(5), s.reported);
		cv::Mat image;
		EXPECT_TRUE(capture.read(image));
	}
}

TEST_F(V4l2CaptureLayerTest, ACameraOfSizeRangesOpensAtTheSizeAskedOrTheNearestOnItsSteps)
{
	const struct {
		const char *name;
		uint32_t type;
		v4l2_frmsize_stepwise range;
		int width, height;
		int gotWidth, gotHeight;
	} cases[] = {
	    {"a common size",
	     V4L2_FRMSIZE_TYPE_CONTINUOUS,
	     {16, 1920, 1, 16, 1080, 1},
	     640,
	     480,
	     640,
	     480},
	    {"any size of the range",
	     V4L2_FRMSIZE_TYPE_CONTINUOUS,
	     {16, 1920, 1, 16, 1080, 1},
	     1000,
	     700,
	     1000,
	     700},
	    {"between its steps",
	     V4L2_FRMSIZE_TYPE_STEPWISE,
	     {16, 1920, 8, 16, 1080, 8},
	     1001,
	     701,
	     1000,
	     704},
	    {"beyond it",
	     V4L2_FRMSIZE_TYPE_STEPWISE,
	     {16, 1920, 8, 16, 1080, 8},
	     5000,
	     5000,
	     1920,
	     1080},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A YUYV format with no discrete sizes, only the range.
		fake_->setFormats({{V4L2_PIX_FMT_YUYV, {}, c.type, c.range}});
		fake_->setPayload(RedOverBlueYuyv(c.gotWidth, c.gotHeight, c.gotWidth * 2 + 8));
		cv::VideoCapture capture(0, c.width, c.height, kYuy2);
		ASSERT_TRUE(capture.isOpened());
		EXPECT_EQ(capture.get(3), c.gotWidth);
		EXPECT_EQ(capture.get(4), c.gotHeight);
		EXPECT_EQ(fake_->currentFormat().width, static_cast<uint32_t>(c.gotWidth));
		EXPECT_EQ(fake_->currentFormat().height, static_cast<uint32_t>(c.gotHeight));
		cv::Mat image;
		ASSERT_TRUE(capture.read(image));
		EXPECT_EQ(image.cols, c.gotWidth);
		EXPECT_EQ(image.rows, c.gotHeight);
	}
}

TEST_F(V4l2CaptureLayerTest, ASlotListsTheCommonSizesOfARangeAndItsLargest)
{
	// Format 1 is a continuous range of sizes, listed by its largest size and the common sizes
	// inside it.
	fake_->setFormats(
	    {{V4L2_PIX_FMT_MJPEG, {{32, 32}}},
	     {V4L2_PIX_FMT_YUYV, {}, V4L2_FRMSIZE_TYPE_CONTINUOUS, {16, 1920, 1, 16, 1080, 1}}});
	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	char name[8] = {};
	ASSERT_EQ(QV_BGetVideoFormatName(1, name), 0);
	EXPECT_STREQ(name, "YUY2");
	// The second argument is the format's position: 1 selects YUYV.
	const int count = QV_BGetResolutionCount(0, 1);
	ASSERT_GT(count, 2);
	std::vector<std::pair<int, int>> sizes;
	for (int i = 0; i < count; ++i) {
		int width = 0, height = 0;
		ASSERT_EQ(QV_BGetResolution(i, &width, &height), 0);
		sizes.emplace_back(width, height);
		EXPECT_TRUE(width >= 16 && width <= 1920 && height >= 16 && height <= 1080)
		    << width << "x" << height;
	}
	EXPECT_EQ(sizes.front(), std::pair(1920, 1080));
	for (std::pair<int, int> common :
	     {std::pair(640, 480), std::pair(1280, 720), std::pair(320, 240)})
		EXPECT_NE(std::find(sizes.begin(), sizes.end(), common), sizes.end())
		    << common.first << "x" << common.second;
}

TEST_F(V4l2CaptureLayerTest, ADriverThatCannotListSizesOpensInItsCurrentFormat)
{
	// With no size listing, the only capability is the format G_FMT reports.
	fake_->setNoFrameSizes();
	fake_->setCurrentFormat(V4L2_PIX_FMT_YUYV, 16, 8);
	{
		// The device is closed at the end of this block, before the capture opens the camera
		// again.
		const std::unique_ptr<CaptureDevice> device = openCamera();
		std::vector<CaptureCapability> caps;
		ASSERT_EQ(device->capabilities(caps), CaptureStatus::Ok);
		ASSERT_EQ(caps.size(), 1u);
		EXPECT_EQ(std::tuple(caps[0].subtype, caps[0].width, caps[0].height),
		          std::tuple(kFourccYuy2, 16, 8));
	}
	fake_->setPayload(RedOverBlueYuyv(16, 8, 16 * 2 + 8));
	// 640x480 MJPG is asked for, yet the camera opens at its current 16x8 YUY2; property 6 reports
	// that format.
	cv::VideoCapture capture(0, 640, 480, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	EXPECT_EQ(capture.get(3), 16);
	EXPECT_EQ(capture.get(4), 8);
	EXPECT_EQ(capture.get(6), kYuy2);
	cv::Mat image;
	ASSERT_TRUE(capture.read(image));
	EXPECT_EQ(image.size(), cv::Size(16, 8));
}

namespace {

// The size of the last frame slot B handed to its callback.
std::atomic<int> g_slotBWidth{0}, g_slotBHeight{0};

// Written from the thread that delivers slot B frames and polled by the test, hence the atomics.
void RecordSlotBFrame(unsigned char *, int width, int height)
{
	g_slotBWidth = width;
	g_slotBHeight = height;
}

} // namespace

TEST_F(V4l2CaptureLayerTest, ASizeInsideARangeOpensAtThatSizeWhereverItIsAskedFor)
{
	const struct {
		const char *name;
		char slot; // 'A': cam_width and cam_height; 'B': the open's arguments
		uint32_t type;
		v4l2_frmsize_stepwise range;
		int width, height;
		int gotWidth, gotHeight;
	} cases[] = {
	    {"slot B, an uncommon size", 'B', V4L2_FRMSIZE_TYPE_CONTINUOUS,
	     {16, 1920, 1, 16, 1080, 1}, 1000, 700, 1000, 700},
	    {"slot B, on the steps", 'B', V4L2_FRMSIZE_TYPE_STEPWISE,
	     {16, 1920, 8, 16, 1080, 4}, 1000, 704, 1000, 704},
	    {"slot B, off the steps: the widest", 'B', V4L2_FRMSIZE_TYPE_STEPWISE,
	     {16, 1920, 8, 16, 1080, 4}, 1001, 701, 1920, 1080},
	    {"slot B, a listed size", 'B', V4L2_FRMSIZE_TYPE_CONTINUOUS,
	     {16, 1920, 1, 16, 1080, 1}, 640, 480, 640, 480},
	    {"slot A, cfg.ini", 'A', V4L2_FRMSIZE_TYPE_CONTINUOUS,
	     {16, 1920, 1, 16, 1080, 1}, 1000, 700, 1000, 700},
	    {"slot A, beyond the range: the widest", 'A', V4L2_FRMSIZE_TYPE_CONTINUOUS,
	     {16, 1920, 1, 16, 1080, 1}, 3264, 2448, 1920, 1080},
	};
	// g_settings is global, so the sizes slot A reads are put back after the cases.
	const int savedWidth = g_settings.cam_width, savedHeight = g_settings.cam_height;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_->setFormats({{V4L2_PIX_FMT_YUYV, {}, c.type, c.range}});
		fake_->setPayload(RedOverBlueYuyv(c.gotWidth, c.gotHeight, c.gotWidth * 2 + 8));
		int width = 0, height = 0;
		if (c.slot == 'A') {
			g_settings.cam_width = c.width;
			g_settings.cam_height = c.height;
			ASSERT_EQ(QV_AGetVideoFormatCount(0), 1);
			ASSERT_GT(QV_AGetResolutionCount(0, 0), 0);
			// Slot A takes its size from cam_width and cam_height, so zeros are passed here.
			ASSERT_EQ(QV_AOpenCamera(0, 0, 0, 0, 0), 0);
			EXPECT_EQ(QV_AGetActualPreviewWidthHeight(&width, &height), 0);
			EXPECT_EQ(fake_->currentFormat().width, static_cast<uint32_t>(c.gotWidth));
			EXPECT_EQ(fake_->currentFormat().height, static_cast<uint32_t>(c.gotHeight));
			QV_ACloseCamera();
		} else {
			// Reset so the wait below sees only this case's first frame.
			g_slotBWidth = g_slotBHeight = 0;
			QV_BSetVideoSRGBCallBack(RecordSlotBFrame);
			ASSERT_EQ(QV_BGetVideoFormatCount(0), 1);
			ASSERT_GT(QV_BGetResolutionCount(0, 0), 0);
			ASSERT_EQ(QV_BOpenCamera(0, 0, c.width, c.height, 0), 0);
			EXPECT_EQ(QV_BGetActualPreviewWidthHeight(&width, &height), 0);
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			while (g_slotBWidth == 0 && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			EXPECT_EQ(g_slotBWidth, c.gotWidth);
			EXPECT_EQ(g_slotBHeight, c.gotHeight);
			QV_BCloseCamera();
			// Cleared after close so no later frame reaches the recorder.
			QV_BSetVideoSRGBCallBack(nullptr);
		}
		EXPECT_EQ(width, c.gotWidth);
		EXPECT_EQ(height, c.gotHeight);
	}
	g_settings.cam_width = savedWidth;
	g_settings.cam_height = savedHeight;
}
