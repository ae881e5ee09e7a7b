// The preview in a host's window under X: the picture upright and stretched, the outlines of the
// codes, the sizes, the grey fills, moving the preview and the rotation's rebuild.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "CameraFixture.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "camera/CameraSlot.h"
#include "camera/PreviewDisplay.h"
#include "platform/Capture.h"
#include "platform/VirtualCamera.h"
#include "support/HostWindow.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

const Rgb kRed{255, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kGrey{192, 192, 192};
const Rgb kMagenta{255, 0, 255};
const Rgb kYellow{255, 255, 0};

constexpr int kW = 160;
constexpr int kH = 120;

// A bottom-up BGR frame: its first rows (the bottom of the picture) in one colour, the rest
// (the top) in another.
std::vector<uint8_t> TwoColourFrame(Rgb bottom, Rgb top)
{
	std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 3);
	for (int y = 0; y < kH; ++y)
		for (int x = 0; x < kW; ++x) {
			const Rgb &c = y < kH / 2 ? bottom : top;
			uint8_t *p = &frame[(static_cast<size_t>(y) * kW + x) * 3];
			p[0] = static_cast<uint8_t>(c.b);
			p[1] = static_cast<uint8_t>(c.g);
			p[2] = static_cast<uint8_t>(c.r);
		}
	return frame;
}

std::vector<uint8_t> OneColourFrame(Rgb c)
{
	return TwoColourFrame(c, c);
}

class PreviewDisplayTest : public CameraTest
{
protected:
	PreviewDisplayTest() { oneScanner({{kFourccMjpg, kW, kH}}); }

	void open(uintptr_t window) { ASSERT_EQ(Dec_OpenDevice(window), 0); }
	void show(const std::vector<uint8_t> &frame) { ASSERT_TRUE(fake.deliver(frame)); }

	TestDisplay x;
};

// A pixel that is not to change is checked after one that changed with the same drawing, or
// where no drawing was sent at all.
#define EXPECT_PIXEL(window, px, py, colour)                                                       \
	do {                                                                                       \
		const Rgb seen_ = (window).waitForPixel(px, py, colour);                           \
		EXPECT_EQ(seen_, colour) << "at (" << (px) << "," << (py) << ") " << ToString(seen_); \
	} while (false)

TEST_F(PreviewDisplayTest, PictureIsUprightStretchedAndOutlinesTheCodesInTheirColours)
{
	// One code that passes the scan rule (20 characters), one that does not.
	decoder.setRecords({{"12345678901234567890", {20, 60, 60, 20}, {20, 20, 40, 40}},
	                    {"abcd", {100, 140, 140, 100}, {60, 60, 100, 100}}});
	HostWindow window(x.get(), 2 * kW, 2 * kH, kMagenta);
	open(window.id());
	show(TwoColourFrame(kBlue, kYellow));
	ASSERT_TRUE(decoder.waitForCalls(2));
	show(TwoColourFrame(kBlue, kYellow));

	// The frame's first rows are the bottom of the picture; the picture fills the window.
	EXPECT_PIXEL(window, 10, 10, kYellow);
	EXPECT_PIXEL(window, 2 * kW - 1, 0, kYellow);
	EXPECT_PIXEL(window, 10, 2 * kH - 10, kBlue);
	EXPECT_PIXEL(window, 2 * kW - 1, 2 * kH - 1, kBlue);
	// Frame point (x, y) lies at window (2x, 2kH - 1 - 2y): the accepted code's lower side
	// and the refused code's lower side.
	EXPECT_PIXEL(window, 80, 2 * kH - 1 - 40, kGreen);
	EXPECT_PIXEL(window, 2 * 20, 2 * kH - 1 - 60, kGreen);
	EXPECT_PIXEL(window, 240, 2 * kH - 1 - 120, kRed);
	// Inside the outlines the picture is untouched.
	EXPECT_PIXEL(window, 80, 2 * kH - 1 - 60, kBlue);

	// Decoding off: no outlines.
	Dec_StartScanBarcode(0, 1);
	show(TwoColourFrame(kBlue, kYellow));
	EXPECT_PIXEL(window, 80, 2 * kH - 1 - 40, kBlue);
}

TEST_F(PreviewDisplayTest, ClientSizeIsRoundedDownToMultiplesOfFour)
{
	HostWindow window(x.get(), 642, 481, kMagenta);
	open(window.id());
	show(OneColourFrame(kBlue));
	EXPECT_PIXEL(window, 639, 479, kBlue);
	EXPECT_PIXEL(window, 0, 0, kBlue);
	EXPECT_PIXEL(window, 640, 0, kMagenta);
	EXPECT_PIXEL(window, 641, 300, kMagenta);
	EXPECT_PIXEL(window, 10, 480, kMagenta);
	// The size line carries its own line end, so an empty line follows it.
	EXPECT_TRUE(logHasInOrder({"win_w,win_h:640,480", ""}));
}

TEST_F(PreviewDisplayTest, WindowBelowFourPixelsGetsNoPictureAndNoGrey)
{
	HostWindow narrow(x.get(), 3, 50, kMagenta);
	open(narrow.id());
	show(OneColourFrame(kBlue));
	EXPECT_PIXEL(narrow, 1, 10, kMagenta);
	EXPECT_TRUE(logHas("win_w,win_h:0,48"));
}

TEST_F(PreviewDisplayTest, ChangeShowStopsMovesAndGreysTheOldWindow)
{
	HostWindow first(x.get(), kW, kH, kMagenta);
	HostWindow second(x.get(), kW, kH, kMagenta, 300, 400);
	open(first.id());
	show(OneColourFrame(kBlue));
	EXPECT_PIXEL(first, 50, 50, kBlue);

	Dec_ChangeShow(0);
	show(OneColourFrame(kYellow));
	// The old window keeps its last picture.
	EXPECT_PIXEL(first, 50, 50, kBlue);

	Bar_ChangeShow(second.id());
	EXPECT_PIXEL(first, 50, 50, kGrey);
	EXPECT_PIXEL(first, kW - 1, kH - 1, kGrey);
	show(OneColourFrame(kYellow));
	EXPECT_PIXEL(second, 50, 50, kYellow);
	EXPECT_PIXEL(first, 50, 50, kGrey);
}

TEST_F(PreviewDisplayTest, CloseLeavesTheWindowGreyAndReopenDrawsAgain)
{
	HostWindow window(x.get(), kW + 2, kH + 1, kMagenta);
	open(window.id());
	show(OneColourFrame(kBlue));
	Dec_CloseDevice();
	// The whole client area, not only the drawn part.
	EXPECT_PIXEL(window, 10, 10, kGrey);
	EXPECT_PIXEL(window, kW + 1, kH, kGrey);

	open(window.id());
	show(OneColourFrame(kYellow));
	EXPECT_PIXEL(window, 10, 10, kYellow);
}

TEST_F(PreviewDisplayTest, DocumentRegionIsOutlinedInBlueOnlyWithCutTypeOne)
{
	decoder.setRecords({{"12345678901234567890", {20, 60, 60, 20}, {20, 20, 40, 40}}});
	HostWindow window(x.get(), kW, kH, kMagenta);
	open(window.id());
	show(OneColourFrame(kYellow));
	ASSERT_TRUE(decoder.waitForCalls(2));

	CCameraSlot &slot = SlotA();
	slot.RegionCorners[0] = {80, 10};
	slot.RegionCorners[1] = {150, 10};
	slot.RegionCorners[2] = {150, 100};
	slot.RegionCorners[3] = {80, 100};
	QV_SetScanMode(1);
	cv::Mat frame(kH, kW, CV_8UC3, cv::Scalar(0, 255, 255));

	struct Case {
		int cutType;
		Rgb region;
	};
	for (const Case c : {Case{1, kBlue}, Case{0, kYellow}}) {
		SCOPED_TRACE(c.cutType);
		slot.CutType = c.cutType;
		DrawFrame(slot, frame.clone());
		EXPECT_PIXEL(window, 115, kH - 1 - 10, c.region);
		EXPECT_PIXEL(window, 150, kH - 1 - 50, c.region);
		// No code outlines in this mode.
		EXPECT_PIXEL(window, 40, kH - 1 - 20, kYellow);
	}
}

TEST_F(PreviewDisplayTest, SetRotateSetsTheDisplaySizeOfAnOpenSlotOnly)
{
	oneScanner({{kFourccMjpg, 4000, 3000}});
	CCameraSlot &slot = SlotA();

	SetRotate(slot, 2);
	EXPECT_EQ(slot.rotation, 0) << "a closed slot keeps its rotation";

	HostWindow window(x.get(), 100, 80, kMagenta);
	open(window.id());
	struct Case {
		int rotate;
		int rotation, width, height;
	};
	// The 4000 x 3000 mode is shown as 3264 x 2448.
	for (const Case c : {Case{1, 1, 2448, 3264}, Case{5, 0, 3264, 2448}, Case{-1, 0, 3264, 2448},
	                     Case{3, 3, 2448, 3264}, Case{2, 2, 3264, 2448}}) {
		SCOPED_TRACE(c.rotate);
		SetRotate(slot, c.rotate);
		EXPECT_EQ(slot.rotation, c.rotation);
		EXPECT_EQ(slot.displayWidth, c.width);
		EXPECT_EQ(slot.displayHeight, c.height);
		EXPECT_EQ(slot.m_pauseFrames, 0);
	}
	// Each rotation rebuilt the surfaces for the window.
	int sizeLines = 0;
	for (const std::string &line : logLines())
		sizeLines += line == "win_w,win_h:100,80";
	EXPECT_EQ(sizeLines, 6);
}

TEST_F(PreviewDisplayTest, HostWindowDestroyedWhileFramesAreDrawnCostsOnlyThePreview)
{
	HostWindow window(x.get(), kW, kH, kMagenta);
	open(window.id());
	std::atomic<bool> stop{false};
	std::atomic<int> drawn{0};
	std::thread frames([&] {
		const std::vector<uint8_t> frame = OneColourFrame(kBlue);
		while (!stop) {
			fake.deliver(frame);
			++drawn;
		}
	});
	while (drawn < 20)
		std::this_thread::yield();
	window.destroy();
	const int atDestroy = drawn;
	while (drawn < atDestroy + 20)
		std::this_thread::yield();
	stop = true;
	frames.join();

	// The preview carries on in a new window.
	HostWindow next(x.get(), kW, kH, kMagenta);
	Dec_ChangeShow(next.id());
	show(OneColourFrame(kYellow));
	EXPECT_PIXEL(next, 20, 20, kYellow);
}

// Slot B on the virtual camera, closed from its own frame callback.
std::atomic<bool> g_closeSlotB{false};

void CloseSlotBOnRequest(unsigned char *, int, int)
{
	if (g_closeSlotB.exchange(false))
		QV_BCloseCamera();
}

TEST_F(PreviewDisplayTest, SlotBClosedFromItsOwnFrameCallbackLeavesItsWindowGrey)
{
	SetCaptureSystemForTest(nullptr);
	TempDir images;
	ASSERT_TRUE(
	    cv::imwrite(images.file("red.png"), cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 255))));
	setenv(VirtualCamera::kEnvironmentVariable, images.path().c_str(), 1);
	VirtualCamera::reset();
	HostWindow window(x.get(), kW, kH, kMagenta);
	QV_BSetVideoSRGBCallBack(CloseSlotBOnRequest);
	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	ASSERT_GT(QV_BGetResolutionCount(0, 0), 0);
	ASSERT_EQ(QV_BOpenCamera(0, 0, 640, 480, window.id()), 0);
	EXPECT_PIXEL(window, 20, 20, kRed);

	g_closeSlotB = true;
	// The capture thread releases the preview and greys the window once the callback returns.
	EXPECT_PIXEL(window, 20, 20, kGrey);
	EXPECT_PIXEL(window, kW - 1, kH - 1, kGrey);

	QV_BCloseCamera();
	QV_BSetVideoSRGBCallBack(nullptr);
	unsetenv(VirtualCamera::kEnvironmentVariable);
	VirtualCamera::reset();
}

} // namespace
} // namespace vimbrel::test
