// The capture layer: cameras by number, shared back ends, format negotiation, frames one at a
// time and properties by id, on a scripted capture service and on the virtual camera.
#include <gtest/gtest.h>

#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "CaptureLayerSupport.h"
#include "camera/CvCaptureCAM_DShow.h"
#include "camera/VideoCapture.h"
#include "platform/VirtualCamera.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

// Kept as int because the capture object's open, get and set take and report the FOURCC as a
// number, not as uint32_t.
constexpr int kMjpg = static_cast<int>(kFourccMjpg);
constexpr int kYuy2 = static_cast<int>(kFourccYuy2);
// Used only as a capability subtype offered by a fake camera, never passed to the capture object.
constexpr uint32_t kBgr3 = MakeFourcc('B', 'G', 'R', '3');
// The FOURCC value get(6) reports when the BGR3 capability is the one accepted.
constexpr int kRgb24 = static_cast<int>(0xE436EB7Du);
// Offered by no camera in these tests, so asking for it shows what happens with a FOURCC the
// negotiation table lacks.
constexpr int kH264 = static_cast<int>(MakeFourcc('H', '2', '6', '4'));

// Every test here routes the capture layer through noting, which wraps fake. The destructor
// restores the default system and removes any settings-window hook, so the next test starts clean.
// fake is declared before noting because noting holds a reference to it.
class CaptureLayerTest : public ::testing::Test
{
protected:
	CaptureLayerTest() { SetCaptureSystemForTest(&noting); }
	~CaptureLayerTest() override
	{
		SetCaptureSystemForTest(nullptr);
		SetSettingsWindowHook(nullptr);
	}

	// count cameras, camera i offering caps(i).
	template <typename Caps> void cameras(int count, Caps caps)
	{
		// Clears first, so each call replaces the camera list. Every camera gets the same path
		// value and a distinct name.
		fake.cameras.clear();
		for (int i = 0; i < count; ++i)
			fake.cameras.push_back({ScannerPath(ScannerIds()), "Camera " + std::to_string(i),
						caps(i)});
	}
	void oneCamera(std::vector<CaptureCapability> caps)
	{
		// The lambda captures caps by reference, which holds because cameras calls it only before
		// returning.
		cameras(1, [&](int) { return caps; });
	}

	FakeCaptureSystem fake;
	NotingCaptureSystem noting{fake};
};

// The cases show that camera numbers 703 and 700 reach devices 3 and 0, while numbers such as 150,
// 300, 1400 and the negatives open nothing at all.
TEST_F(CaptureLayerTest, CameraNumberReachesTheCameraOnlyInItsFamilies)
{
	// Camera i offers one size only, 160 (i + 1) wide, so the width tells which one opened.
	cameras(5, [](int i) { return std::vector<CaptureCapability>{{kFourccMjpg, 160 * (i + 1), 120}}; });
	const struct {
		int number;
		int device; // -1: nothing opens
	} cases[] = {{0, 0}, {3, 3}, {703, 3}, {700, 0}, {150, -1}, {300, -1}, {1400, -1},
		     {-1, -1}, {-99, -1}, {99, -1}, {799, -1}, {-700, -1}};
	// Both open overloads resolve the number, so each case is tried through each.
	for (const auto &c : cases) {
		for (bool withSize : {true, false}) {
			SCOPED_TRACE("camera number " + std::to_string(c.number) +
				     (withSize ? " with size" : ""));
			// The previous iteration's capture is destroyed at the end of its loop body, so its
			// stop is logged before this clear. The log then holds only this open.
			noting.clear();
			cv::VideoCapture capture;
			const bool opened = withSize ? capture.open(c.number, 640, 480, kMjpg)
						     : capture.open(c.number);
			EXPECT_EQ(opened, c.device >= 0);
			EXPECT_EQ(capture.isOpened(), c.device >= 0);
			if (c.device >= 0) {
				// Camera i is 160 (i + 1) wide, so device 3 reads back 640.
				EXPECT_EQ(capture.get(3), 160 * (c.device + 1));
				EXPECT_EQ(noting.events("start"),
					  std::vector<std::string>{"start " + std::to_string(c.device)});
			} else {
				EXPECT_TRUE(noting.events("open").empty());
			}
		}
	}
	// Every capture has been destroyed by now, so no stream may be left running.
	EXPECT_EQ(fake.streams, 0);
}

TEST_F(CaptureLayerTest, NoCameraOrIndexTwentyAndAboveOpensNothing)
{
	cv::VideoCapture capture;
	cameras(0, [](int) { return std::vector<CaptureCapability>{}; });
	EXPECT_FALSE(capture.open(0, 640, 480, kMjpg));
	cameras(22, [](int) { return std::vector<CaptureCapability>{{kFourccMjpg, 640, 480}}; });
	// With 22 cameras present, indexes 20 and 21 still fail and no device is opened (checked
	// below), while 19 opens. The limit is on the index, not on how many cameras exist.
	EXPECT_FALSE(capture.open(20, 640, 480, kMjpg));
	EXPECT_FALSE(capture.open(21));
	EXPECT_TRUE(noting.events("open").empty());
	EXPECT_TRUE(capture.open(19, 640, 480, kMjpg));
}

TEST_F(CaptureLayerTest, CopiesShareOneBackEndUntilTheLastLetsGo)
{
	oneCamera({{kFourccMjpg, 64, 48}});
	cv::VideoCapture slot;
	// As a slot opens: a temporary's back end is taken over, and the temporary goes.
	slot = cv::VideoCapture(0, 64, 48, kMjpg);
	ASSERT_TRUE(slot.isOpened());
	EXPECT_EQ(fake.streams, 1);

	// Copying, assigning and self-assigning all share the one back end, so streams stays at 1 and
	// the camera survives the first two releases.
	cv::VideoCapture copy(slot);
	cv::VideoCapture assigned;
	assigned = copy;
	assigned = assigned;
	slot.release();
	copy.release();
	EXPECT_FALSE(slot.isOpened());
	EXPECT_FALSE(copy.isOpened());
	ASSERT_TRUE(assigned.isOpened());
	EXPECT_EQ(fake.streams, 1);

	// deliver succeeds only while a stream is running; after the last release it fails, as the
	// sharing test below shows.
	ASSERT_TRUE(fake.deliver(RowCodedFrame(64, 48, 5)));
	cv::Mat image;
	EXPECT_TRUE(assigned.read(image));
	EXPECT_TRUE(IsFrame(image, 64, 48, 5));

	assigned.release();
	EXPECT_EQ(fake.streams, 0);
	// Exactly one stop is logged, although three objects held the back end.
	EXPECT_EQ(noting.events("stop"), std::vector<std::string>{"stop 0"});
}

TEST_F(CaptureLayerTest, AStaticCaptureStillOpenAtExitStopsItsCameraCleanly)
{
	oneCamera({{kFourccMjpg, 64, 48}});
	// The child process exits with the static capture still open, and its destructor runs during
	// std::exit. Code 0 needs the open to have succeeded and that teardown neither to crash nor to
	// hang.
	EXPECT_EXIT(
		{
			static cv::VideoCapture capture;
			std::exit(capture.open(0, 64, 48, kMjpg) ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST_F(CaptureLayerTest, OpeningAnotherIndexStopsTheFirstDeviceBeforeTheSecondIsSetUp)
{
	cameras(2, [](int) { return std::vector<CaptureCapability>{{kFourccMjpg, 64, 48}}; });
	cv::VideoCapture capture(0, 64, 48, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	noting.clear();
	ASSERT_TRUE(capture.open(1, 64, 48, kMjpg));
	const std::vector<std::string> events = noting.events();
	// At least stop, open, a format and start. events[0] proves the old device stopped before
	// anything on the new one.
	ASSERT_GE(events.size(), 3u);
	EXPECT_EQ(events[0], "stop 0");
	EXPECT_EQ(events.back(), "start 1");
	EXPECT_EQ(fake.streams, 1);
}

// Worked example, "closest size": 1000x700 is 300 from 800x600 (200 + 100), 1300 from 1920x1080
// and 92 from 1024x768 (24 + 68). The third entry wins and brings its YUY2 although MJPG was
// asked. In "equally close", both sizes are 80 off 700x500, and the first is taken. The "format 0"
// in notes is the camera position, not the capability index.
TEST_F(CaptureLayerTest, SizeAndFormatAreNegotiatedWithFallbacks)
{
	const struct {
		const char *name;
		std::vector<CaptureCapability> caps;
		std::set<uint32_t> refused;
		int width, height, fourcc;
		std::vector<std::string> formats; // the formats tried, in order
		int gotWidth, gotHeight, gotFourcc;
	} cases[] = {
		{"accepted as asked",
		 {{kFourccMjpg, 640, 480}, {kFourccYuy2, 1280, 720}},
		 {},
		 1280, 720, kYuy2,
		 {"format 0 1280x720 YUY2"},
		 1280, 720, kYuy2},
		{"only MJPG while YUY2 is asked",
		 {{kFourccMjpg, 1280, 720}, {kFourccMjpg, 640, 480}},
		 {},
		 1280, 720, kYuy2,
		 {"format 0 1280x720 MJPG"},
		 1280, 720, kMjpg},
		{"a refused format falls through the table",
		 {{kFourccYuy2, 1280, 720}, {kFourccMjpg, 1280, 720}},
		 {kFourccYuy2},
		 1280, 720, kYuy2,
		 {"format 0 1280x720 YUY2", "format 0 1280x720 YUY2", "format 0 1280x720 MJPG"},
		 1280, 720, kMjpg},
		{"closest size by summed difference",
		 {{kFourccMjpg, 800, 600}, {kFourccMjpg, 1920, 1080}, {kFourccYuy2, 1024, 768}},
		 {},
		 1000, 700, kMjpg,
		 {"format 0 1024x768 YUY2"},
		 1024, 768, kYuy2},
		{"of two equally close sizes the first",
		 {{kFourccMjpg, 640, 480}, {kFourccMjpg, 760, 520}},
		 {},
		 700, 500, kMjpg,
		 {"format 0 640x480 MJPG"},
		 640, 480, kMjpg},
		{"a FOURCC outside the table keeps the default try values",
		 {{kFourccMjpg, 1280, 720}, {kFourccMjpg, 640, 480}},
		 {},
		 1280, 720, kH264,
		 {"format 0 640x480 MJPG"},
		 640, 480, kMjpg},
		{"no particular FOURCC tries RGB24 first",
		 {{kFourccYuy2, 640, 480}, {kBgr3, 640, 480}},
		 {},
		 640, 480, -1,
		 {"format 0 640x480 BGR3"},
		 640, 480, kRgb24},
		{"nothing accepted keeps the camera's current format",
		 {{kFourccYuy2, 320, 240}, {kFourccMjpg, 1280, 720}},
		 {kFourccYuy2, kFourccMjpg},
		 1280, 720, kMjpg,
		 {"format 0 1280x720 MJPG", "format 0 1280x720 MJPG", "format 0 1280x720 MJPG"},
		 320, 240, kYuy2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case gets a fresh camera list and refused set, and the previous case's capture is
		// gone by then.
		oneCamera(c.caps);
		noting.refused = c.refused;
		noting.clear();
		cv::VideoCapture capture(0, c.width, c.height, c.fourcc);
		ASSERT_TRUE(capture.isOpened());
		EXPECT_EQ(noting.events("format"), c.formats);
		EXPECT_EQ(capture.get(3), c.gotWidth);
		EXPECT_EQ(capture.get(4), c.gotHeight);
		EXPECT_EQ(capture.get(6), c.gotFourcc);
		// The hand-over is sized for the negotiated frame.
		ASSERT_TRUE(fake.deliver(RowCodedFrame(c.gotWidth, c.gotHeight, 9)));
		cv::Mat image;
		EXPECT_TRUE(capture.read(image));
		EXPECT_TRUE(IsFrame(image, c.gotWidth, c.gotHeight, 9));
	}
}

TEST_F(CaptureLayerTest, ReadGivesTheOldestUntakenFrameTopRowFirst)
{
	oneCamera({{kFourccMjpg, 32, 24}});
	cv::VideoCapture capture(0, 32, 24, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	// The second sample arrives while the first still waits: it is dropped.
	ASSERT_TRUE(fake.deliver(RowCodedFrame(32, 24, 1)));
	// The second deliver succeeds at the fake's end; whether the layer kept it is checked by the
	// read below.
	ASSERT_TRUE(fake.deliver(RowCodedFrame(32, 24, 2)));
	cv::Mat image;
	EXPECT_TRUE(capture.read(image));
	EXPECT_TRUE(IsFrame(image, 32, 24, 1));
	ASSERT_TRUE(fake.deliver(RowCodedFrame(32, 24, 3)));
	capture >> image;
	EXPECT_TRUE(IsFrame(image, 32, 24, 3));
	EXPECT_TRUE(image.isContinuous());
	// An image that shares its buffer gets one of its own: the other holder keeps its frame.
	const cv::Mat kept = image;
	ASSERT_TRUE(fake.deliver(RowCodedFrame(32, 24, 4)));
	EXPECT_TRUE(capture.read(image));
	EXPECT_TRUE(IsFrame(image, 32, 24, 4));
	EXPECT_TRUE(IsFrame(kept, 32, 24, 3));
}

TEST_F(CaptureLayerTest, ReadWithoutAFrameFailsWithAnEmptyImageAfterItsWait)
{
	oneCamera({{kFourccMjpg, 32, 24}});
	cv::VideoCapture capture(0, 32, 24, kMjpg);
	ASSERT_TRUE(fake.deliver(RowCodedFrame(32, 24, 1)));
	cv::Mat image;
	ASSERT_TRUE(capture.read(image));

	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(capture.read(image));
	const auto waited = std::chrono::steady_clock::now() - start;
	EXPECT_TRUE(image.empty()) << "the previous frame was left in the image";
	// Bounds the read's wait to about a second: it must wait, but not for long.
	EXPECT_GE(waited, 900ms);
	EXPECT_LT(waited, 10s);
}

TEST_F(CaptureLayerTest, AClosedObjectFailsEveryOperationAndEmptiesTheImage)
{
	cv::VideoCapture capture;
	cv::Mat image(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
	EXPECT_FALSE(capture.read(image));
	EXPECT_TRUE(image.empty());
	image.create(4, 4, CV_8UC3);
	EXPECT_FALSE(capture.retrieve(image));
	EXPECT_TRUE(image.empty());
	image.create(4, 4, CV_8UC3);
	capture >> image;
	EXPECT_TRUE(image.empty());
	EXPECT_FALSE(capture.grab());
	EXPECT_FALSE(capture.set(10, 1));
	EXPECT_EQ(capture.get(3), 0);
	// Opening from a file name fails here as well.
	EXPECT_FALSE(capture.open(std::string("video.avi")));
	EXPECT_FALSE(capture.isOpened());
}

TEST_F(CaptureLayerTest, ASampleOfTheWrongLengthIsDroppedWithItsMessage)
{
	// 30 x 3 bytes a row is no multiple of 4: a camera padding its rows sends longer samples.
	oneCamera({{kFourccMjpg, 30, 20}});
	cv::VideoCapture capture(0, 30, 20, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	// 1920 and 1799 bytes against the expected 30 * 3 * 20 = 1800: one longer and one shorter
	// sample, each printing one message.
	const std::vector<uint8_t> padded(32 * 3 * 20, 7);
	const std::vector<uint8_t> shorter(30 * 3 * 20 - 1, 7);
	::testing::internal::CaptureStdout();
	fake.deliver(padded);
	fake.deliver(shorter);
	fake.deliver(nullptr, 0); // a sample without data is no mismatch
	EXPECT_EQ(::testing::internal::GetCapturedStdout(),
		  "ERROR: SampleCB() - buffer sizes do not match\n"
		  "ERROR: SampleCB() - buffer sizes do not match\n");
	cv::Mat image;
	// Every sample so far was dropped, so there is nothing to take and the read fails after its
	// wait.
	EXPECT_FALSE(capture.read(image));
	ASSERT_TRUE(fake.deliver(RowCodedFrame(30, 20, 4)));
	EXPECT_TRUE(capture.read(image));
	EXPECT_TRUE(IsFrame(image, 30, 20, 4));
}

// A back end handing out one fixed image with the origin it was given.
class FixedImageBackEnd : public CvCapture
{
public:
	explicit FixedImageBackEnd(int origin)
	{
		// A 3x2 image whose stored row 0 is all 10 and row 1 all 11. The fill spans the full
		// widthStep, padding included.
		image_ = cvCreateImage(cvSize(3, 2), IPL_DEPTH_8U, 3);
		image_->origin = origin;
		for (int y = 0; y < 2; ++y)
			std::memset(image_->imageData + y * image_->widthStep, 10 + y,
				    static_cast<size_t>(image_->widthStep));
	}
	~FixedImageBackEnd() override { cvReleaseImage(&image_); }
	// Hands out the same image on every call; it stays owned by the back end and is freed in its
	// destructor.
	IplImage *retrieveFrame(int) override { return image_; }

private:
	IplImage *image_;
};

class AttachableCapture : public cv::VideoCapture
{
public:
	// Exposes the capture object's protected backEnd so a hand-made back end can be read without
	// any camera. The cv::Ptr takes ownership of the new object.
	void attach(CvCapture *backEndToUse) { backEnd = cv::Ptr<CvCapture>(backEndToUse); }
};

TEST_F(CaptureLayerTest, BottomLeftFramesAreFlippedTopLeftOnesCopied)
{
	for (int origin : {IPL_ORIGIN_TL, IPL_ORIGIN_BL}) {
		SCOPED_TRACE(origin);
		AttachableCapture capture;
		capture.attach(new FixedImageBackEnd(origin));
		// A view into a bigger image must not be written through.
		cv::Mat parent(4, 6, CV_8UC3, cv::Scalar(0, 0, 0));
		// image is a view into parent, so a read that wrote in place would change parent; the
		// countNonZero check below catches that.
		cv::Mat image = parent(cv::Rect(0, 0, 3, 2));
		ASSERT_TRUE(capture.read(image));
		ASSERT_EQ(image.size(), cv::Size(3, 2));
		// For a bottom-left origin the top image row is stored row 1 (11); for top-left it is
		// stored row 0 (10). The check at (1, 2) is the mirror of this.
		EXPECT_EQ(image.at<cv::Vec3b>(0, 0)[0], origin == IPL_ORIGIN_BL ? 11 : 10);
		EXPECT_EQ(image.at<cv::Vec3b>(1, 2)[2], origin == IPL_ORIGIN_BL ? 10 : 11);
		EXPECT_EQ(cv::countNonZero(parent.reshape(1)), 0);
	}
}

TEST_F(CaptureLayerTest, SecondObjectOnARunningDeviceSharesItAndItsCloseStopsIt)
{
	oneCamera({{kFourccMjpg, 32, 24}});
	cv::VideoCapture first(0, 32, 24, kMjpg);
	cv::VideoCapture second(0, 32, 24, kMjpg);
	ASSERT_TRUE(first.isOpened());
	ASSERT_TRUE(second.isOpened());
	// The second object on the running index shares the device: only one start is logged.
	EXPECT_EQ(noting.events("start"), std::vector<std::string>{"start 0"});
	ASSERT_TRUE(fake.deliver(RowCodedFrame(32, 24, 6)));
	cv::Mat image;
	EXPECT_TRUE(second.read(image));
	EXPECT_TRUE(IsFrame(image, 32, 24, 6));
	second.release();
	// Releasing the second object stops the shared stream for both, so later deliveries fail and
	// first's read fails too.
	EXPECT_EQ(fake.streams, 0);
	EXPECT_FALSE(fake.deliver(RowCodedFrame(32, 24, 7)));
	EXPECT_FALSE(first.read(image));
}

TEST_F(CaptureLayerTest, AFailedSetUpLeavesAFreshRecordForTheNextOpen)
{
	oneCamera({{kFourccYuy2, 1280, 720}, {kFourccMjpg, 640, 480}});
	fake.startStatus = CaptureStatus::Failed;
	cv::VideoCapture capture;
	EXPECT_FALSE(capture.open(0, 1280, 720, kYuy2));
	EXPECT_FALSE(capture.isOpened());
	fake.startStatus = CaptureStatus::Ok;
	ASSERT_TRUE(capture.open(0));
	// The fresh record's 640x480 MJPG is what opens, not the 1280x720 YUY2 the failed open asked
	// for.
	EXPECT_EQ(capture.get(3), 640);
	EXPECT_EQ(capture.get(6), kMjpg);
}

TEST_F(CaptureLayerTest, SizeChangesRestartTheCameraOnlyWhenTheSizeChanges)
{
	oneCamera({{kFourccMjpg, 640, 480}, {kFourccMjpg, 1280, 720}, {kFourccYuy2, 1280, 720}});
	cv::VideoCapture capture(0, 640, 480, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	noting.clear();

	EXPECT_TRUE(capture.set(3, 1280));
	EXPECT_TRUE(noting.events().empty()) << "a width alone restarts nothing";
	// 719.5 rounds half to even, to 720, which matches the offered size.
	EXPECT_TRUE(capture.set(4, 719.5)); // ties to the even one: 720
	EXPECT_EQ(noting.events("stop"), std::vector<std::string>{"stop 0"});
	// No pending FOURCC: RGB24 first, then the table, whose first offered entry is YUY2.
	EXPECT_EQ(noting.events("format"), std::vector<std::string>{"format 0 1280x720 YUY2"});
	EXPECT_EQ(capture.get(3), 1280);
	EXPECT_EQ(capture.get(4), 720);
	EXPECT_EQ(capture.get(6), kYuy2);
	ASSERT_TRUE(fake.deliver(RowCodedFrame(1280, 720, 2)));
	cv::Mat image;
	EXPECT_TRUE(capture.read(image));
	EXPECT_TRUE(IsFrame(image, 1280, 720, 2));

	// The same size again, even with a FOURCC, restarts nothing.
	noting.clear();
	// A pending FOURCC with an unchanged size triggers no restart.
	EXPECT_TRUE(capture.set(6, kMjpg));
	EXPECT_TRUE(capture.set(3, 1280));
	EXPECT_TRUE(capture.set(4, 720));
	EXPECT_TRUE(noting.events().empty());
}

TEST_F(CaptureLayerTest, FrameRateChangeRestartsWithTheLastSizeOrTheDefaults)
{
	oneCamera({{kFourccMjpg, 640, 480}, {kFourccYuy2, 1280, 720}, {kFourccMjpg, 320, 240}});
	cv::VideoCapture capture(0, 320, 240, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	// No rate has been set yet, so 0 is reported.
	EXPECT_EQ(capture.get(5), 0);
	// No size change yet: the fresh record's 640 x 480 MJPG.
	EXPECT_TRUE(capture.set(5, 30));
	EXPECT_EQ(capture.get(5), 30);
	EXPECT_EQ(capture.get(3), 640);
	EXPECT_EQ(capture.get(6), kMjpg);

	noting.clear();
	// 30.4 counts as the current 30.
	EXPECT_TRUE(capture.set(5, 30.4));
	EXPECT_TRUE(noting.events().empty()) << "the same rate restarts nothing";

	ASSERT_TRUE(capture.set(3, 1280));
	ASSERT_TRUE(capture.set(4, 720));
	EXPECT_EQ(capture.get(5), 30) << "a size change keeps the rate";
	// The rate change restarts with the last size, 1280, not the defaults.
	EXPECT_TRUE(capture.set(5, 15));
	EXPECT_EQ(capture.get(5), 15);
	EXPECT_EQ(capture.get(3), 1280);
}

TEST_F(CaptureLayerTest, AFailedRestartLeavesTheObjectOpenWithoutFramesOrSettings)
{
	oneCamera({{kFourccMjpg, 640, 480}, {kFourccMjpg, 1280, 720}});
	cv::VideoCapture capture(0, 640, 480, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	// The fake fails opens from the next one on, so the restart at the height change cannot reopen
	// the camera.
	fake.failOpensFrom = fake.opens + 1;
	EXPECT_TRUE(capture.set(3, 1280));
	EXPECT_FALSE(capture.set(4, 720));
	EXPECT_TRUE(capture.isOpened());
	// After the failed restart the object stays open, but width reads 0 and property 10 reads -1.
	EXPECT_EQ(capture.get(3), 0);
	EXPECT_EQ(capture.get(10), -1);
	cv::Mat image;
	EXPECT_FALSE(capture.read(image));
	// The pending size stays: once the camera answers again, a change completes.
	fake.failOpensFrom = -1;
	// The pending width of 1280 is still there, so setting only the height again completes the
	// change.
	EXPECT_TRUE(capture.set(4, 720));
	EXPECT_EQ(capture.get(3), 1280);
}

TEST_F(CaptureLayerTest, SettingsOfACameraWithoutThemFailWithTheirMessages)
{
	oneCamera({{kFourccMjpg, 64, 48}});
	cv::VideoCapture capture(0, 64, 48, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	const struct {
		int id;
		bool set;
		const char *text;
	} cases[] = {
		{10, false, "setVideoSetting - QueryInterface Error\n"},
		{10, true, "setVideoSetting - QueryInterface Error\n"},
		{15, false, "setVideoSetting - QueryInterface Error\n"},
		{15, true, "Error\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.id) + (c.set ? " set" : " get"));
		::testing::internal::CaptureStdout();
		if (c.set)
			EXPECT_FALSE(capture.set(c.id, 1));
		else
			EXPECT_EQ(capture.get(c.id), -1);
		EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text);
	}

	// The camera cannot be opened a second time for its settings.
	fake.failOpensFrom = fake.opens + 1;
	::testing::internal::CaptureStdout();
	EXPECT_EQ(capture.get(11), -1);
	EXPECT_FALSE(capture.set(11, 1));
	EXPECT_FALSE(capture.set(27, 1)); // camera controls say nothing here
	EXPECT_EQ(::testing::internal::GetCapturedStdout(),
		  "setVideoSetting - getDevice Error\nsetVideoSetting - getDevice Error\n");
}

class VirtualCameraLayerTest : public ::testing::Test
{
protected:
	// Writes a 160x120 picture, points the virtual camera at it and sets its own rate to 100 a
	// second. No test capture system is set here, so captures reach the virtual camera.
	void SetUp() override
	{
		cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(40, 80, 120));
		ASSERT_TRUE(cv::imwrite(dir.file("a.png"), picture));
		setenv(VirtualCamera::kEnvironmentVariable, dir.file("a.png").c_str(), 1);
		VirtualCamera::reset();
		VirtualCamera::setFrameRate(100);
	}
	void TearDown() override
	{
		SetSettingsWindowHook(nullptr);
		// Undoes SetUp and removes any settings-window hook, so no later test sees this picture or
		// hook.
		unsetenv(VirtualCamera::kEnvironmentVariable);
		VirtualCamera::reset();
	}

	TempDir dir;
};

TEST_F(VirtualCameraLayerTest, EveryPropertyIdReadsAndChangesTheCamera)
{
	cv::VideoCapture capture(0, 640, 480, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	EXPECT_EQ(capture.get(3), 640);
	EXPECT_EQ(capture.get(4), 480);
	EXPECT_EQ(capture.get(5), 0);
	EXPECT_EQ(capture.get(6), kMjpg);

	const double kUnsupported = -1;
	const struct {
		int id;
		double before;
		double value;
		bool result;
		double after;
	} cases[] = {
		{10, 0, 12.9, true, 12},     // brightness, truncated
		{10, 12, -3.7, true, -3},    // toward zero
		{11, 32, 40, true, 40},      // contrast
		{12, 64, 50, true, 50},      // saturation
		{13, kUnsupported, 5, true, kUnsupported}, // hue: the camera's refusal is not seen
		{14, 0, 10, true, 10},       // gain
		{17, 4600, 5000, true, 5000}, // white balance, leaves its automatic mode
		{19, kUnsupported, 1, true, kUnsupported},
		{20, 3, 5, true, 5},         // sharpness
		{22, kUnsupported, 1, true, kUnsupported},
		{32, kUnsupported, 1, true, kUnsupported},
		{15, -6, -8, true, -8},      // exposure
		{27, kUnsupported, 1, true, kUnsupported},
		{28, 68, 100, true, 100},    // focus
		{33, kUnsupported, 1, true, kUnsupported},
		{34, kUnsupported, 1, true, kUnsupported},
		{35, kUnsupported, 1, true, kUnsupported},
		{36, kUnsupported, 1, true, kUnsupported},
		{11, 40, 1000, true, 40},    // out of range: refused, still reported as made
		{99, -1, 1, false, -1},
		{0, -1, 1, false, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("id " + std::to_string(c.id) + " value " + std::to_string(c.value));
		EXPECT_EQ(capture.get(c.id), c.before);
		EXPECT_EQ(capture.set(c.id, c.value), c.result);
		EXPECT_EQ(capture.get(c.id), c.after);
	}
	// The stream kept running through all of it.
	cv::Mat image;
	// A frame still arrives at the size asked for after all of these changes.
	EXPECT_TRUE(capture.read(image));
	EXPECT_EQ(image.size(), cv::Size(640, 480));
}

TEST_F(VirtualCameraLayerTest, TheCameraStreamsAtTheRateAskedFor)
{
	cv::VideoCapture capture(0, 640, 480, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	// The camera's own rate is 100 a second (SetUp); 4 a second is asked for.
	ASSERT_TRUE(capture.set(5, 4));
	EXPECT_EQ(capture.get(5), 4);
	cv::Mat image;
	// The first read is left out of the timing because a frame may already be waiting.
	ASSERT_TRUE(capture.read(image));
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 3; ++i)
		ASSERT_TRUE(capture.read(image));
	// Three more frames take at least two frame times of 250 ms (100 a second: 30 ms).
	EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);

	// Beyond what it can do: the rate it runs at.
	EXPECT_TRUE(capture.set(5, 1000));
	// A rate beyond the camera is accepted by set; get then reports what the camera runs at.
	EXPECT_EQ(capture.get(5), 120);
	EXPECT_TRUE(capture.read(image));
}

TEST_F(VirtualCameraLayerTest, SettingsWindowOpensOnAThreadOfItsOwnWithoutWaiting)
{
	// Shared with the window's thread, which may outlive this test's frame by a little.
	struct Window {
		// The starting values differ from what the hook should receive (0, 0, 0), so the checks
		// prove they were passed in.
		uintptr_t owner = 1;
		int x = -1, y = -1;
		std::string camera;
		std::promise<std::thread::id> shown;
		std::promise<void> close;
		std::shared_future<void> closed = close.get_future().share();
	};
	auto window = std::make_shared<Window>();
	// The hook blocks until close is set, so if set(37) returned before that, it did not wait for
	// the window.
	SetSettingsWindowHook([window](CaptureDevice &device, uintptr_t owner, int x, int y) {
		window->owner = owner;
		window->x = x;
		window->y = y;
		window->camera = device.info().friendlyName;
		window->shown.set_value(std::this_thread::get_id());
		window->closed.wait();
		return CaptureStatus::Ok;
	});
	cv::VideoCapture capture(0, 640, 480, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	EXPECT_EQ(capture.get(37), -1);
	std::future<std::thread::id> shownOn = window->shown.get_future();
	EXPECT_TRUE(capture.set(37, 0)); // returns while the window is still open
	ASSERT_EQ(shownOn.wait_for(20s), std::future_status::ready);
	// The window was shown on a thread other than the caller's.
	EXPECT_NE(shownOn.get(), std::this_thread::get_id());
	EXPECT_EQ(window->owner, 0u);
	EXPECT_EQ(window->x, 0);
	EXPECT_EQ(window->y, 0);
	EXPECT_NE(window->camera.find("Virtual"), std::string::npos);
	// Closing the camera does not take the window's own instance away.
	capture.release();
	// Release comes before close: the window's thread still holds its device after the capture
	// lets go, and this unblocks it.
	window->close.set_value();

	// Without a window to show, the answer is the same.
	SetSettingsWindowHook(nullptr);
	ASSERT_TRUE(capture.open(0, 640, 480, kMjpg));
	EXPECT_TRUE(capture.set(37, 0));
}

} // namespace
} // namespace vimbrel::test
