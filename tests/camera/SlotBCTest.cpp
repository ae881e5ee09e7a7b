// Camera slots B and C on the virtual camera: open, frames through their own threads and
// callbacks, captures, closes, and the per-slot exports on open and closed slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "Settings.h"
#include "Vimbrel.h"
#include "camera/CameraSlot.h"
#include "platform/VirtualCamera.h"
#include "scan/KeyboardOutput.h"
#include "scan/ScanState.h"
#include "CameraFixture.h"
#include "platform/Capture.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

// What one slot's callbacks saw.
struct SlotFrames {
	std::mutex mutex;
	std::condition_variable changed;
	int rgbFrames = 0;                  /* guarded by mutex */
	int jpegFrames = 0;                 /* guarded by mutex */
	int width = 0;                      /* guarded by mutex */
	int height = 0;                     /* guarded by mutex */
	int jpegWidth = 0;                  /* guarded by mutex */
	int jpegHeight = 0;                 /* guarded by mutex */
	bool jpegValid = false;             /* guarded by mutex */
	cv::Vec3b firstPixel;               /* guarded by mutex */
	cv::Vec3b lastPixelOfFirstRow;      /* guarded by mutex */
	std::set<std::thread::id> threads;  /* guarded by mutex */

	void reset()
	{
		std::lock_guard lock(mutex);
		rgbFrames = jpegFrames = width = height = jpegWidth = jpegHeight = 0;
		jpegValid = false;
		threads.clear();
	}

	// Waits for n more RGB frames than now.
	bool waitForMore(int n)
	{
		std::unique_lock lock(mutex);
		const int target = rgbFrames + n;
		return changed.wait_for(lock, 20s, [&] { return rgbFrames >= target; });
	}

	int frames()
	{
		std::lock_guard lock(mutex);
		return rgbFrames;
	}
};

SlotFrames g_frames[3];

template <int N>
void OnRgb(unsigned char *pixels, int width, int height)
{
	SlotFrames &f = g_frames[N];
	{
		std::lock_guard lock(f.mutex);
		++f.rgbFrames;
		f.width = width;
		f.height = height;
		f.firstPixel = {pixels[0], pixels[1], pixels[2]};
		const unsigned char *last = pixels + (width - 1) * 3;
		f.lastPixelOfFirstRow = {last[0], last[1], last[2]};
		f.threads.insert(std::this_thread::get_id());
	}
	f.changed.notify_all();
}

template <int N>
void OnJpeg(unsigned char *jpeg, int size, int width, int height)
{
	SlotFrames &f = g_frames[N];
	const cv::Mat decoded =
	    cv::imdecode(cv::Mat(1, size, CV_8UC1, jpeg), cv::IMREAD_COLOR);
	std::lock_guard lock(f.mutex);
	++f.jpegFrames;
	f.jpegWidth = width;
	f.jpegHeight = height;
	f.jpegValid = decoded.cols == width && decoded.rows == height;
}

const cv::Vec3b kRed{0, 0, 255};
const cv::Vec3b kWhite{255, 255, 255};

bool Near(cv::Vec3b a, cv::Vec3b b)
{
	for (int c = 0; c < 3; ++c)
		if (std::abs(a[c] - b[c]) > 40)
			return false;
	return true;
}

// The camera fixture's decoder and keyboard, with the real capture service on the virtual camera.
class SlotBCTest : public CameraTest
{
protected:
	void SetUp() override
	{
		SetCaptureSystemForTest(nullptr);
		// Red above, white below: the turn of a frame shows in its first row.
		cv::Mat image(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
		image(cv::Rect(0, 0, 640, 240)).setTo(cv::Scalar(0, 0, 255));
		ASSERT_TRUE(cv::imwrite(images_.file("a.png"), image));
		setenv(VirtualCamera::kEnvironmentVariable, images_.path().c_str(), 1);
		VirtualCamera::reset();
		VirtualCamera::setFrameRate(60);
		for (SlotFrames &f : g_frames)
			f.reset();
	}

	void TearDown() override
	{
		for (auto close : {QV_ACloseCamera, QV_BCloseCamera, QV_CCloseCamera})
			close();
		for (auto set : {QV_ASetVideoSRGBCallBack, QV_BSetVideoSRGBCallBack,
				 QV_CSetVideoSRGBCallBack})
			set(nullptr);
		for (auto set : {QV_ASetVideoSJpegCallBack, QV_BSetVideoSJpegCallBack,
				 QV_CSetVideoSJpegCallBack})
			set(nullptr);
		unsetenv(VirtualCamera::kEnvironmentVariable);
		VirtualCamera::reset();
	}

	TempDir images_;
};

// The MJPG format of the virtual camera is its first.
constexpr int kMjpg = 0;

TEST_F(SlotBCTest, OpenFailuresReturnTheirCodesAndLeaveTheSlotClosed)
{
	// The device list is filled only by listing the formats.
	EXPECT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), -200);
	EXPECT_TRUE(logHas("OpenCamera -> No camera!"));

	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	for (int type : {1, 2, 3, -1})
		EXPECT_EQ(QV_BOpenCamera(type, kMjpg, 640, 480, 0), -200) << type;
	// A format the slot does not list cannot be opened.
	EXPECT_EQ(QV_BOpenCamera(0, 7, 640, 480, 0), -202);
	EXPECT_TRUE(logHas("OpenCamera -> GetResolutionCount fail!"));

	// The camera leaves after the listing: both attempts fail.
	ASSERT_GT(QV_BGetResolutionCount(0, kMjpg), 0);
	VirtualCamera::unplug();
	EXPECT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), -204);
	EXPECT_TRUE(logHas("OpenCamera -> failed to open!"));
	EXPECT_EQ(QV_BCapture(0, images_.file("x.jpg").c_str()), -1);
	int w = -5, h = -5;
	EXPECT_EQ(QV_BGetActualPreviewWidthHeight(&w, &h), 0); // the lists stay after a failed open
	EXPECT_EQ(g_frames[1].frames(), 0);
}

TEST_F(SlotBCTest, StreamsTurnedFramesToItsOwnCallbacks)
{
	QV_BSetVideoSRGBCallBack(OnRgb<1>);
	QV_BSetVideoSJpegCallBack(OnJpeg<1>);
	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	ASSERT_GT(QV_BGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), 0);
	ASSERT_TRUE(g_frames[1].waitForMore(2));
	{
		SlotFrames &f = g_frames[1];
		std::lock_guard lock(f.mutex);
		EXPECT_EQ(f.width, 640);
		EXPECT_EQ(f.height, 480);
		EXPECT_TRUE(Near(f.firstPixel, kRed)); // top row first
		EXPECT_GT(f.jpegFrames, 0);
		EXPECT_TRUE(f.jpegValid);
		EXPECT_EQ(f.jpegWidth, 640);
		ASSERT_EQ(f.threads.size(), 1u);
		EXPECT_NE(*f.threads.begin(), std::this_thread::get_id());
	}

	struct Turn {
		int rotation;
		int width, height;
		cv::Vec3b first, lastOfFirstRow;
	};
	// Clockwise quarter turns: the red top goes right, down, then left.
	const Turn turns[] = {{1, 480, 640, kWhite, kRed},
			      {2, 640, 480, kWhite, kWhite},
			      {3, 480, 640, kRed, kWhite},
			      {0, 640, 480, kRed, kRed}};
	for (const Turn &t : turns) {
		QV_BSetRotate(t.rotation);
		ASSERT_TRUE(g_frames[1].waitForMore(3));
		SlotFrames &f = g_frames[1];
		std::lock_guard lock(f.mutex);
		EXPECT_EQ(f.width, t.width) << t.rotation;
		EXPECT_EQ(f.height, t.height) << t.rotation;
		EXPECT_TRUE(Near(f.firstPixel, t.first)) << t.rotation;
		EXPECT_TRUE(Near(f.lastPixelOfFirstRow, t.lastOfFirstRow)) << t.rotation;
		EXPECT_EQ(f.jpegWidth, t.width) << t.rotation;
	}

	// Rotation at open time swaps the preview size as well.
	QV_BSetRotate(1);
	int w = 0, h = 0;
	EXPECT_EQ(QV_BCloseCamera(), 0);
	ASSERT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), 0);
	ASSERT_TRUE(g_frames[1].waitForMore(1));
	EXPECT_EQ(QV_BGetActualPreviewWidthHeight(&w, &h), 0);
	EXPECT_EQ(w, 640); // the camera's size; the turn shows in the frames
	{
		std::lock_guard lock(g_frames[1].mutex);
		EXPECT_EQ(g_frames[1].width, 480);
	}

	QV_BSetRotate(0);
	// After the close no frame comes.
	EXPECT_EQ(QV_BCloseCamera(), 0);
	const int after = g_frames[1].frames();
	std::this_thread::sleep_for(200ms); // a running thread would deliver several frames here
	EXPECT_EQ(g_frames[1].frames(), after);
	for (const char *line : {"OpenCamera start", "OpenCamera success", "OpenCamera end",
				 "CloseCamera->start", "CloseCamera->proc is running....",
				 "CloseCamera->proc end", "toCloseCamera->end"})
		EXPECT_TRUE(logHas(line)) << line;
}

TEST_F(SlotBCTest, ResolutionIsTheRequestedOneElseTheWidest)
{
	struct Case {
		int width, height;
		int openedWidth, openedHeight;
	};
	const Case cases[] = {{1280, 720, 1280, 720}, {640, 480, 640, 480}, {800, 600, 3264, 2448}};
	for (const Case &c : cases) {
		ASSERT_EQ(QV_CGetVideoFormatCount(0), 2);
		ASSERT_GT(QV_CGetResolutionCount(0, kMjpg), 0);
		ASSERT_EQ(QV_COpenCamera(0, kMjpg, c.width, c.height, 0), 0);
		int w = 0, h = 0;
		EXPECT_EQ(QV_CGetActualPreviewWidthHeight(&w, &h), 0);
		EXPECT_EQ(w, c.openedWidth) << c.width;
		EXPECT_EQ(h, c.openedHeight) << c.width;
		EXPECT_EQ(QV_CCloseCamera(), 0);
		// The close empties the resolution list.
		EXPECT_EQ(QV_CGetResolution(0, &w, &h), -1);
	}
}

// Slot A scans through its own stream while B, then C, streams beside it.
TEST_F(SlotBCTest, SlotsBAndCStreamBesideTheScanningSlot)
{
	g_settings.cam_width = 1280;
	g_settings.cam_height = 720;
	QV_ASetVideoSJpegCallBack(OnJpeg<0>);
	QV_ASetVideoSRGBCallBack(OnRgb<0>); // slot A's raw-frame cell is never called
	QV_BSetVideoSRGBCallBack(OnRgb<1>);
	QV_CSetVideoSRGBCallBack(OnRgb<2>);
	ASSERT_EQ(QV_AGetVideoFormatCount(0), 2);
	ASSERT_EQ(QV_AOpenCamera(0, kMjpg, 320, 240, 0), 0);
	ASSERT_TRUE(decoder.waitForCalls(1));

	struct Second {
		int slot;
		int (*formatCount)(int);
		int (*resolutionCount)(int, int);
		int (*open)(int, int, int, int, HWND);
		int (*close)();
		int format, width, height;
	};
	const Second seconds[] = {
	    {1, QV_BGetVideoFormatCount, QV_BGetResolutionCount, QV_BOpenCamera, QV_BCloseCamera,
	     kMjpg, 640, 480},
	    {2, QV_CGetVideoFormatCount, QV_CGetResolutionCount, QV_COpenCamera, QV_CCloseCamera,
	     1 /* YUY2 */, 1280, 720}};
	for (const Second &s : seconds) {
		SCOPED_TRACE(s.slot);
		ASSERT_EQ(s.formatCount(0), 2);
		ASSERT_GT(s.resolutionCount(0, s.format), 0);
		ASSERT_EQ(s.open(0, s.format, s.width, s.height, 0), 0);
		ASSERT_TRUE(g_frames[s.slot].waitForMore(3));
		const int decodes = decoder.calls();
		EXPECT_EQ(s.close(), 0);
		// Slot A goes on decoding its own frames after the close.
		EXPECT_TRUE(decoder.waitForCalls(decodes + 3));
		int w = 0, h = 0;
		decoder.lastImage(w, h);
		EXPECT_EQ(w, 1280);
		EXPECT_EQ(h, 720);
		SlotFrames &f = g_frames[s.slot];
		std::lock_guard lock(f.mutex);
		EXPECT_EQ(f.width, s.width);
		EXPECT_EQ(f.height, s.height);
		EXPECT_TRUE(Near(f.firstPixel, kRed));
		ASSERT_EQ(f.threads.size(), 1u);
		EXPECT_NE(*f.threads.begin(), std::this_thread::get_id());
	}
	// Slot A's output thread still types after both closes.
	EXPECT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"A1"})));
	EXPECT_EQ(QV_ACloseCamera(), 0);
	EXPECT_EQ(keys.take(), "A1\n");

	std::lock_guard lock(g_frames[0].mutex);
	EXPECT_EQ(g_frames[0].rgbFrames, 0);
	EXPECT_GT(g_frames[0].jpegFrames, 0);
	EXPECT_TRUE(g_frames[0].jpegValid);
}

// Three cameras: slot A scans the first, B and C stream the other two at once, each its own.
TEST_F(SlotBCTest, SlotsBAndCStreamTwoOtherCamerasAtOnceBesideTheScanningSlot)
{
	const cv::Scalar colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
	std::string list;
	for (int camera = 0; camera < 3; ++camera) {
		const std::string folder = images_.file("camera" + std::to_string(camera));
		std::filesystem::create_directory(folder);
		ASSERT_TRUE(cv::imwrite(folder + "/frame.png",
					cv::Mat(480, 640, CV_8UC3, colours[camera])));
		list += (camera ? ":" : "") + folder;
	}
	setenv(VirtualCamera::kEnvironmentVariable, list.c_str(), 1);
	VirtualCamera::reset();
	// A slot lists the cameras once; the earlier tests listed one camera.
	for (CCameraSlot *slot : {&SlotA(), &SlotB(), &SlotC()}) {
		std::lock_guard lock(slot->listMutex);
		slot->deviceList.clear();
	}

	QV_BSetVideoSRGBCallBack(OnRgb<1>);
	QV_CSetVideoSRGBCallBack(OnRgb<2>);
	ASSERT_EQ(QV_AGetVideoFormatCount(0), 2);
	ASSERT_EQ(QV_AOpenCamera(0, kMjpg, 640, 480, 0), 0);
	ASSERT_TRUE(decoder.waitForCalls(1));
	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	ASSERT_GT(QV_BGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), 0);
	ASSERT_EQ(QV_CGetVideoFormatCount(0), 2);
	ASSERT_GT(QV_CGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_COpenCamera(0, kMjpg, 640, 480, 0), 0);

	// Both streams go on together, neither taking the other's frames.
	for (int round = 0; round < 2; ++round) {
		ASSERT_TRUE(g_frames[1].waitForMore(5));
		ASSERT_TRUE(g_frames[2].waitForMore(5));
	}
	for (int slot : {1, 2}) {
		std::lock_guard lock(g_frames[slot].mutex);
		EXPECT_TRUE(Near(g_frames[slot].firstPixel,
				 cv::Vec3b(colours[slot][0], colours[slot][1], colours[slot][2])))
		    << "slot " << slot << " shows camera " << slot + 1;
	}
	const int decodes = decoder.calls();
	// Closing one leaves the other streaming and slot A decoding.
	EXPECT_EQ(QV_BCloseCamera(), 0);
	EXPECT_TRUE(g_frames[2].waitForMore(5));
	EXPECT_TRUE(decoder.waitForCalls(decodes + 3));
	EXPECT_EQ(QV_CCloseCamera(), 0);
	EXPECT_EQ(QV_ACloseCamera(), 0);

	// A closed slot gives its camera back: alone, B takes the first camera again.
	ASSERT_GT(QV_BGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), 0);
	ASSERT_TRUE(g_frames[1].waitForMore(2));
	std::lock_guard lock(g_frames[1].mutex);
	EXPECT_TRUE(Near(g_frames[1].firstPixel, kRed));
}

TEST_F(SlotBCTest, PerSlotExportsOnClosedAndOpenSlots)
{
	struct Slot {
		const char *name;
		int (*formatCount)(int);
		int (*resolutionCount)(int, int);
		int (*resolution)(int, int *, int *);
		int (*preview)(int *, int *);
		int (*open)(int, int, int, int, HWND);
		int (*close)();
		int (*capture)(int, const char *);
		int (*procParms)(long, long *, long *, long *, long *, long *);
		int (*controlParms)(long, long *, long *, long *, long *, long *);
		int (*settingsWindow)();
	};
	const Slot slots[] = {
	    {"A", QV_AGetVideoFormatCount, QV_AGetResolutionCount, QV_AGetResolution,
	     QV_AGetActualPreviewWidthHeight, QV_AOpenCamera, QV_ACloseCamera, QV_ACapture,
	     QV_AGetVideoProcParms, QV_AGetCameraCotrolParms, QV_AShowCameraSettingWindow},
	    {"B", QV_BGetVideoFormatCount, QV_BGetResolutionCount, QV_BGetResolution,
	     QV_BGetActualPreviewWidthHeight, QV_BOpenCamera, QV_BCloseCamera, QV_BCapture,
	     QV_BGetVideoProcParms, QV_BGetCameraCotrolParms, QV_BShowCameraSettingWindow},
	    {"C", QV_CGetVideoFormatCount, QV_CGetResolutionCount, QV_CGetResolution,
	     QV_CGetActualPreviewWidthHeight, QV_COpenCamera, QV_CCloseCamera, QV_CCapture,
	     QV_CGetVideoProcParms, QV_CGetCameraCotrolParms, QV_CShowCameraSettingWindow}};
	g_settings.cam_width = 640;
	g_settings.cam_height = 480;
	for (const Slot &s : slots) {
		SCOPED_TRACE(s.name);
		long min = 0, max = 0, def = 0, value = 0, flags = 0;
		int w = -3, h = -3;
		// Closed: nothing listed, nothing to read.
		EXPECT_EQ(s.resolution(0, &w, &h), -1);
		EXPECT_EQ(w, -3);
		EXPECT_EQ(s.preview(&w, &h), -1);
		EXPECT_EQ(s.capture(123, images_.file("closed.jpg").c_str()), -1);
		EXPECT_EQ(s.procParms(0, &min, &max, &def, &value, &flags), -1);
		EXPECT_EQ(s.controlParms(4, &min, &max, &def, &value, &flags), -1);
		EXPECT_EQ(s.close(), 0);

		// Listed and open.
		ASSERT_EQ(s.formatCount(0), 2);
		const int n = s.resolutionCount(0, kMjpg);
		ASSERT_EQ(n, 4);
		for (int bad : {-1, n})
			EXPECT_EQ(s.resolution(bad, &w, &h), -1) << bad;
		EXPECT_EQ(s.resolution(n - 1, &w, &h), 0);
		EXPECT_EQ(w, 640);
		EXPECT_EQ(h, 480);
		ASSERT_EQ(s.open(0, kMjpg, 640, 480, 0), 0);
		EXPECT_EQ(s.preview(&w, &h), 0);
		EXPECT_EQ(w, 640);
		EXPECT_EQ(h, 480);
		EXPECT_EQ(s.close(), 0);
		EXPECT_EQ(s.resolution(0, &w, &h), -1);
	}
	EXPECT_FALSE(std::filesystem::exists(images_.file("closed.jpg")));
}

TEST_F(SlotBCTest, CaptureOfAnOpenSlotPreparesThePathWhateverTheCutType)
{
	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	ASSERT_GT(QV_BGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), 0);
	QV_BSetVideoSRGBCallBack(OnRgb<1>);
	ASSERT_TRUE(g_frames[1].waitForMore(1));

	// Cut type 2 saves nothing, but the folder is made and an old file goes.
	QV_BSetCutType(2);
	const std::string old = images_.file("deep/er/old.png");
	std::filesystem::create_directories(images_.file("deep/er"));
	WriteFile(old, "old");
	EXPECT_EQ(QV_BCapture(123, old.c_str()), 0);
	EXPECT_FALSE(std::filesystem::exists(old));
	const std::string fresh = images_.file("new/folder/x.jpg");
	EXPECT_EQ(QV_BCapture(0, fresh.c_str()), 0);
	EXPECT_TRUE(std::filesystem::is_directory(images_.file("new/folder")));
	EXPECT_FALSE(std::filesystem::exists(fresh));
	// The capture thread goes on while and after the caller reads a frame.
	EXPECT_TRUE(g_frames[1].waitForMore(2));
	EXPECT_TRUE(logHas("Capture start"));
	EXPECT_TRUE(logHas("Capture end"));
	QV_BSetCutType(0);
}

TEST_F(SlotBCTest, ACaptureWithoutAFrameRemovesTheEarlierFile)
{
	ASSERT_EQ(QV_CGetVideoFormatCount(0), 2);
	ASSERT_GT(QV_CGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_COpenCamera(0, kMjpg, 640, 480, 0), 0);
	QV_CSetVideoSRGBCallBack(OnRgb<2>);
	ASSERT_TRUE(g_frames[2].waitForMore(1));
	TempDir shots;
	const std::string file = shots.file("shot.png");
	ASSERT_EQ(QV_CCapture(0, file.c_str()), 0);
	EXPECT_EQ(cv::imread(file).size(), cv::Size(640, 480));

	// The camera is gone: the result is 0 as ever, and the missing file tells the failure.
	VirtualCamera::unplug();
	// A frame taken just before the unplug may still be handed on once.
	QV_CCapture(0, file.c_str());
	WriteFile(file, "earlier");
	EXPECT_EQ(QV_CCapture(0, file.c_str()), 0);
	EXPECT_FALSE(std::filesystem::exists(file));
	EXPECT_TRUE(logHas("Capture end"));
}

// A frame callback that closes its own slot (through the slot's close export) on its first call.
struct ClosingCallback {
	int (*close)() = nullptr;
	int (*capture)(int, const char *) = nullptr;
	std::mutex mutex;
	std::condition_variable changed;
	int calls = 0;                              /* guarded by mutex */
	int closeResult = -99;                      /* guarded by mutex */
	int captureAfterClose = -99;                /* guarded by mutex */
	std::chrono::steady_clock::duration took{}; /* guarded by mutex */

	void run()
	{
		{
			std::lock_guard lock(mutex);
			if (++calls > 1)
				return;
		}
		const auto start = std::chrono::steady_clock::now();
		const int closed = close();
		const auto elapsed = std::chrono::steady_clock::now() - start;
		const int captured = capture(0, "/nonexistent/after-close.jpg");
		{
			std::lock_guard lock(mutex);
			closeResult = closed;
			captureAfterClose = captured;
			took = elapsed;
		}
		changed.notify_all();
	}
};

ClosingCallback g_closing;

void ClosingRgb(unsigned char *, int, int)
{
	g_closing.run();
}

void ClosingJpeg(unsigned char *, int, int, int)
{
	g_closing.run();
}

TEST_F(SlotBCTest, AFrameCallbackClosingItsOwnSlotEndsItsStreamAndALaterOpenWorks)
{
	struct Case {
		const char *name;
		int (*formatCount)(int);
		int (*resolutionCount)(int, int);
		int (*resolution)(int, int *, int *);
		int (*open)(int, int, int, int, HWND);
		int (*close)();
		int (*capture)(int, const char *);
		int (*setRgb)(VideoSRGBCallBack);
		int (*setJpeg)(VideoSJpegCallBack);
		bool fromJpeg;
		CCameraSlot &slot;
	};
	const Case cases[] = {
	    {"B from its RGB callback", QV_BGetVideoFormatCount, QV_BGetResolutionCount,
	     QV_BGetResolution, QV_BOpenCamera, QV_BCloseCamera, QV_BCapture,
	     QV_BSetVideoSRGBCallBack, QV_BSetVideoSJpegCallBack, false, SlotB()},
	    {"C from its JPEG callback", QV_CGetVideoFormatCount, QV_CGetResolutionCount,
	     QV_CGetResolution, QV_COpenCamera, QV_CCloseCamera, QV_CCapture,
	     QV_CSetVideoSRGBCallBack, QV_CSetVideoSJpegCallBack, true, SlotC()},
	};
	const auto closes = [&] {
		const std::vector<std::string> lines = logLines();
		return std::count(lines.begin(), lines.end(), "toCloseCamera->end");
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		{
			std::lock_guard lock(g_closing.mutex);
			g_closing.calls = 0;
			g_closing.closeResult = g_closing.captureAfterClose = -99;
		}
		g_closing.close = c.close;
		g_closing.capture = c.capture;
		if (c.fromJpeg)
			c.setJpeg(ClosingJpeg);
		else
			c.setRgb(ClosingRgb);
		const auto closedBefore = closes();
		ASSERT_EQ(c.formatCount(0), 2);
		ASSERT_GT(c.resolutionCount(0, kMjpg), 0);
		ASSERT_EQ(c.open(0, kMjpg, 640, 480, 0), 0);
		{
			std::unique_lock lock(g_closing.mutex);
			ASSERT_TRUE(g_closing.changed.wait_for(
			    lock, 20s, [] { return g_closing.closeResult != -99; }));
			EXPECT_EQ(g_closing.closeResult, 0);
			// The close does not wait for the thread it runs on.
			EXPECT_LT(g_closing.took, 2s);
			EXPECT_EQ(g_closing.captureAfterClose, -1);
		}

		// The thread releases the slot once the callback has returned.
		const auto deadline = std::chrono::steady_clock::now() + 20s;
		while (closes() == closedBefore && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(5ms);
		ASSERT_GT(closes(), closedBefore) << "the slot was never released";
		EXPECT_EQ(c.slot.heldDevice, -1);
		int w = 0, h = 0;
		EXPECT_EQ(c.resolution(0, &w, &h), -1);
		EXPECT_EQ(c.capture(0, images_.file("closed.jpg").c_str()), -1);
		{
			// No frame went to a callback after the close.
			std::lock_guard lock(g_closing.mutex);
			EXPECT_EQ(g_closing.calls, 1);
		}

		// A later open streams again, and its close ends it.
		c.setRgb(nullptr);
		c.setJpeg(nullptr);
		const int slotIndex = &c.slot == &SlotB() ? 1 : 2;
		c.setRgb(slotIndex == 1 ? OnRgb<1> : OnRgb<2>);
		ASSERT_GT(c.resolutionCount(0, kMjpg), 0);
		ASSERT_EQ(c.open(0, kMjpg, 640, 480, 0), 0);
		EXPECT_TRUE(g_frames[slotIndex].waitForMore(3));
		EXPECT_EQ(c.close(), 0);
		c.setRgb(nullptr);
	}
	{
		std::lock_guard lock(g_closing.mutex);
		EXPECT_EQ(g_closing.calls, 1);
	}
}

// The host closes the slot on its own thread while the slot's callback closes it too.
TEST_F(SlotBCTest, ClosesFromTheCallbackAndFromTheHostAtOnceBothEnd)
{
	{
		std::lock_guard lock(g_closing.mutex);
		g_closing.calls = 0;
		g_closing.closeResult = g_closing.captureAfterClose = -99;
	}
	g_closing.close = QV_BCloseCamera;
	g_closing.capture = QV_BCapture;
	QV_BSetVideoSRGBCallBack(OnRgb<1>);
	QV_BSetVideoSJpegCallBack(ClosingJpeg);
	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	ASSERT_GT(QV_BGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), 0);
	// The RGB callback of the same frame comes just before the closing one.
	ASSERT_TRUE(g_frames[1].waitForMore(1));
	EXPECT_EQ(QV_BCloseCamera(), 0);
	{
		std::lock_guard lock(g_closing.mutex);
		EXPECT_LE(g_closing.calls, 1);
	}
	QV_BSetVideoSJpegCallBack(nullptr);
	ASSERT_GT(QV_BGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), 0);
	EXPECT_TRUE(g_frames[1].waitForMore(3));
	EXPECT_EQ(QV_BCloseCamera(), 0);
}

TEST_F(SlotBCTest, ClosingSlotBKeepsTheScanningSlotsHistory)
{
	{
		std::lock_guard lock(g_scanMutex);
		g_sentCodes.push_back({1, u"01234567890123456789"});
	}
	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	ASSERT_GT(QV_BGetResolutionCount(0, kMjpg), 0);
	ASSERT_EQ(QV_BOpenCamera(0, kMjpg, 640, 480, 0), 0);
	EXPECT_EQ(QV_BCloseCamera(), 0);
	std::lock_guard lock(g_scanMutex);
	EXPECT_EQ(g_sentCodes.size(), 1u);
	g_sentCodes.clear();
}

} // namespace
} // namespace vimbrel::test
