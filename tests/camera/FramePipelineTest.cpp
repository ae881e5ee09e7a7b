// Slot A's frame pipeline, fed sample by sample by a scripted stream.
#include <opencv2/imgcodecs.hpp>

#include "CameraFixture.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "camera/CameraSlot.h"
#include "scan/FramePipeline.h"

namespace vimbrel::test
{
namespace
{

std::mutex g_hostMutex;
std::vector<int> g_statuses;       /* guarded by g_hostMutex */
std::vector<cv::Mat> g_jpegFrames; /* guarded by g_hostMutex */

void OnCheckCamera(int status)
{
	std::lock_guard lock(g_hostMutex);
	g_statuses.push_back(status);
}

void OnJpeg(unsigned char *jpeg, int size, int width, int height)
{
	const cv::Mat bytes(1, size, CV_8UC1, jpeg);
	cv::Mat picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
	std::lock_guard lock(g_hostMutex);
	EXPECT_EQ(width, 640);
	EXPECT_EQ(height, 480);
	EXPECT_EQ(picture.cols, 640);
	EXPECT_EQ(picture.rows, 480);
	g_jpegFrames.push_back(picture);
}

class PipelineTest : public CameraTest
{
protected:
	PipelineTest()
	{
		std::lock_guard lock(g_hostMutex);
		g_statuses.clear();
		g_jpegFrames.clear();
	}

	void open(int width, int height)
	{
		oneScanner({{kFourccMjpg, width, height}});
		g_settings.cam_width = width;
		g_settings.cam_height = height;
		ASSERT_EQ(Dec_OpenDevice(0), 0);
	}

	std::vector<int> statuses()
	{
		std::lock_guard lock(g_hostMutex);
		return g_statuses;
	}
	size_t jpegCount()
	{
		std::lock_guard lock(g_hostMutex);
		return g_jpegFrames.size();
	}
	cv::Mat lastJpeg()
	{
		std::lock_guard lock(g_hostMutex);
		return g_jpegFrames.empty() ? cv::Mat() : g_jpegFrames.back();
	}
};

TEST_F(PipelineTest, TheEngineGetsTheMeanOfEachPixelWholeFramesInTheFramesRowOrder)
{
	const int width = 3264, height = 2448;
	open(width, height);
	std::vector<uint8_t> frame = Frame(width, height, 255, 255, 254);
	for (int x = 0; x < width; ++x) {
		uint8_t *bottom = &frame[static_cast<size_t>(x) * 3];
		bottom[0] = 10, bottom[1] = 20, bottom[2] = 31; // the first row handed over
		uint8_t *next = &frame[(static_cast<size_t>(width) + x) * 3];
		next[0] = 0, next[1] = 0, next[2] = 255;
	}
	ASSERT_TRUE(fake.deliver(frame));

	std::vector<uint8_t> expected(static_cast<size_t>(width) * height, 254);
	std::fill_n(expected.begin(), width, 20);
	std::fill_n(expected.begin() + width, width, 85);
	ASSERT_TRUE(decoder.waitForImageStarting({20, 20, 20}));
	int decodedWidth = 0, decodedHeight = 0;
	const std::vector<uint8_t> grey = decoder.lastImage(decodedWidth, decodedHeight);
	EXPECT_EQ(decodedWidth, width);
	EXPECT_EQ(decodedHeight, height);
	EXPECT_TRUE(grey == expected);

	// A later frame replaces it whole.
	ASSERT_TRUE(fake.deliver(Frame(width, height, 3, 3, 3)));
	ASSERT_TRUE(decoder.waitForImageStarting({3, 3, 3}));
	EXPECT_TRUE(decoder.lastImage(decodedWidth, decodedHeight) ==
	            std::vector<uint8_t>(static_cast<size_t>(width) * height, 3));
}

TEST_F(PipelineTest, FramesAreCountedPausedFramesSkippedAndTheCounterWraps)
{
	open(640, 480);
	QV_ASetVideoSJpegCallBack(OnJpeg);
	CCameraSlot &slot = SlotA();
	const std::vector<uint8_t> dark = Frame(640, 480, 10, 10, 10);
	const std::vector<uint8_t> light = Frame(640, 480, 200, 200, 200);
	for (int i = 0; i < 3; ++i)
		ASSERT_TRUE(fake.deliver(dark));
	EXPECT_EQ(slot.frameCounter, 3);
	EXPECT_EQ(jpegCount(), 3u);

	// Paused: counted, nothing converted, copied or sent.
	slot.m_pauseFrames = 1;
	ASSERT_TRUE(fake.deliver(light));
	EXPECT_EQ(slot.frameCounter, 4);
	EXPECT_EQ(slot.displayImage.at<cv::Vec3b>(0, 0)[0], 10);
	EXPECT_EQ(jpegCount(), 3u);
	slot.m_pauseFrames = 0;

	// A sample shorter than a frame is counted and dropped.
	ASSERT_TRUE(fake.deliver(light.data(), light.size() / 2));
	EXPECT_EQ(slot.frameCounter, 5);
	EXPECT_EQ(slot.displayImage.at<cv::Vec3b>(0, 0)[0], 10);

	ASSERT_TRUE(fake.deliver(light));
	EXPECT_EQ(slot.displayImage.at<cv::Vec3b>(0, 0)[0], 200);

	slot.frameCounter = 199999;
	ASSERT_TRUE(fake.deliver(light));
	EXPECT_EQ(slot.frameCounter, 200000);
	ASSERT_TRUE(fake.deliver(light));
	EXPECT_EQ(slot.frameCounter, 20);

	Dec_CloseDevice();
	EXPECT_EQ(slot.frameCounter, 0);
}

TEST_F(PipelineTest, EveryThirtyFirstReadFailureReportsStatusTwo)
{
	g_settings.checkCameraCallBack = OnCheckCamera;
	SlotA().readFailureCounter = 0;
	open(640, 480);
	for (int i = 1; i <= 30; ++i) {
		EXPECT_EQ(SampleGrabberCBA().BufferCB(0.0, nullptr, 0), kEPointer);
		ASSERT_TRUE(logHas("read data error num1:" + std::to_string(i)));
	}
	EXPECT_TRUE(statuses().empty());
	EXPECT_EQ(SlotA().frameCounter, 0);

	// Good frames, a close and an open do not start the count again.
	ASSERT_TRUE(fake.deliver(Frame(640, 480, 1, 1, 1)));
	Dec_CloseDevice();
	open(640, 480);
	ASSERT_TRUE(fake.deliver(nullptr, 0));
	EXPECT_EQ(statuses(), std::vector<int>{2});
	EXPECT_EQ(logLines().back(), "read data error num1:0");

	for (int i = 0; i < 31; ++i)
		ASSERT_TRUE(fake.deliver(nullptr, 0));
	EXPECT_EQ(statuses(), (std::vector<int>{2, 2}));
}

TEST_F(PipelineTest, JpegFramesAreUprightWithTheCodesOutlined)
{
	// Codes where the engine reports them, in the grey image's coordinates (bottom row first).
	decoder.setRecords({
	    {"12345678901234567890", {100, 300, 300, 100}, {60, 60, 160, 160}},   // accepted
	    {"http5678901234567890", {400, 600, 600, 400}, {300, 300, 400, 400}}, // refused
	});
	open(640, 480);
	QV_ASetVideoSJpegCallBack(OnJpeg);

	// The picture's upper half light, its lower half dark; the frame starts at the bottom.
	std::vector<uint8_t> frame = Frame(640, 480, 60, 60, 60);
	std::fill(frame.begin() + 640 * 240 * 3, frame.end(), 200);
	ASSERT_TRUE(fake.deliver(frame));
	ASSERT_TRUE(decoder.waitForCalls(2)); // the first pass has published its results
	ASSERT_TRUE(fake.deliver(frame));

	const cv::Mat jpeg = lastJpeg();
	ASSERT_FALSE(jpeg.empty());
	EXPECT_GT(jpeg.at<cv::Vec3b>(20, 320)[1], 170); // top: light
	EXPECT_LT(jpeg.at<cv::Vec3b>(460, 320)[1], 90); // bottom: dark
	// The accepted code's left side, 110 rows above the bottom: green.
	const cv::Vec3b green = jpeg.at<cv::Vec3b>(479 - 110, 100);
	EXPECT_GT(green[1], 170);
	EXPECT_LT(green[2], 100);
	// The refused one's left side, 350 rows above the bottom: red.
	const cv::Vec3b red = jpeg.at<cv::Vec3b>(479 - 350, 400);
	EXPECT_GT(red[2], 170);
	EXPECT_LT(red[1], 100);

	// In frame-analysis mode no outlines.
	g_settings.ScanMode = 1;
	ASSERT_TRUE(fake.deliver(frame));
	EXPECT_LT(lastJpeg().at<cv::Vec3b>(479 - 110, 100)[1], 90);
	g_settings.ScanMode = 0;

	// Without a JPEG callback the display image is left as the frame came.
	QV_ASetVideoSJpegCallBack(nullptr);
	const size_t sent = jpegCount();
	ASSERT_TRUE(fake.deliver(frame));
	EXPECT_EQ(jpegCount(), sent);
	EXPECT_EQ(SlotA().displayImage.at<cv::Vec3b>(110, 100), cv::Vec3b(60, 60, 60));
}

} // namespace
} // namespace vimbrel::test
