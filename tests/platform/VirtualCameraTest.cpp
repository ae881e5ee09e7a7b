// The virtual camera through the capture service: listing, formats, streaming, faults, properties.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "CaptureTestSupport.h"
#include "platform/Capture.h"
#include "platform/VirtualCamera.h"
#include "support/OversizedImages.h"
#include "support/TempDir.h"

using namespace vimbrel;
using namespace vimbrel::test;

namespace {

namespace fs = std::filesystem;

// A BGR row at this width is 640 * 3 = 1920 bytes.
constexpr int kWidth = 640, kHeight = 480; // capability 3: MJPG 640 x 480
constexpr int kCapability = 3;
constexpr int kRowBytes = kWidth * 3;

// A small picture whose top half and bottom half have the given BGR colours.
void WriteTwoToneImage(const std::string &path, cv::Vec3b top, cv::Vec3b bottom)
{
	// OpenCV scalars are in B, G, R order. The whole 64 x 48 image is filled with the bottom
	// colour, and then rows 0 to 23 are overwritten with the top.
	cv::Mat image(48, 64, CV_8UC3, cv::Scalar(bottom[0], bottom[1], bottom[2]));
	image(cv::Rect(0, 0, 64, 24)).setTo(cv::Scalar(top[0], top[1], top[2]));
	// This helper returns void, so it can use gtest's ASSERT macros.
	ASSERT_TRUE(cv::imwrite(path, image));
}

// Every pixel of a row has the colour (within a step of scaling).
bool RowIs(const std::vector<uint8_t> &row, cv::Vec3b colour)
{
	// An empty row is a failed read, and it must never count as a matching colour.
	if (row.empty())
		return false;
	for (size_t i = 0; i < row.size(); i += 3)
		for (int c = 0; c < 3; ++c)
			if (std::abs(row[i + c] - colour[c]) > 2)
				return false;
	return true;
}

// These are B, G, R triples to match the capture's byte order, so red is (0, 0, 255).
const cv::Vec3b kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255};

class VirtualCameraTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Name order decides the streaming order, so a.png (red over white) plays before b.png
		// (green over blue). c.txt is a file that is not an image.
		WriteTwoToneImage(dir_.file("b.png"), kGreen, kBlue);
		WriteTwoToneImage(dir_.file("a.png"), kRed, kWhite);
		WriteFile(dir_.file("c.txt"), "not an image");
		setenv(VirtualCamera::kEnvironmentVariable, dir_.path().c_str(), 1);
		VirtualCamera::reset();
		// 100 frames a second gives 10 ms periods. The waits in the tests below rely on this, for
		// example 100 ms being ten periods.
		VirtualCamera::setFrameRate(100);
	}

	void TearDown() override
	{
		// The variable is cleared before the reset, so no later test finds this test's folder.
		unsetenv(VirtualCamera::kEnvironmentVariable);
		VirtualCamera::reset();
	}

	std::unique_ptr<CaptureDevice> openVirtual()
	{
		std::unique_ptr<CaptureDevice> device;
		// Index 0 is the virtual camera, because it is listed ahead of any other device (see the
		// first test).
		EXPECT_EQ(GetCaptureSystem().openDevice(0, device), CaptureStatus::Ok);
		// The guard keeps a failed open from dereferencing null. The failed EXPECT above has
		// already reported it.
		if (device) {
			EXPECT_EQ(device->setFormat(kCapability), CaptureStatus::Ok);
		}
		return device;
	}

	TempDir dir_;
};

std::string LowerCase(std::string s)
{
	// Each char is cast to unsigned char because std::tolower has undefined behaviour for negative
	// values other than EOF.
	for (char &c : s)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

bool ListsVirtualCamera()
{
	std::vector<CaptureDeviceInfo> devices;
	GetCaptureSystem().listDevices(devices);
	return std::any_of(devices.begin(), devices.end(), [](const CaptureDeviceInfo &d) {
		// The virtual camera is recognised by "Virtual" in its friendly name.
		return d.friendlyName.find("Virtual") != std::string::npos;
	});
}

} // namespace

TEST_F(VirtualCameraTest, ListedFirstWithTheScannerIdentifierOnlyWhenConfigured)
{
	std::vector<CaptureDeviceInfo> devices;
	ASSERT_EQ(GetCaptureSystem().listDevices(devices), CaptureStatus::Ok);
	ASSERT_FALSE(devices.empty());
	// The display name holds the scanner identifier lower-cased, so the expectation is lower-cased
	// the same way.
	EXPECT_NE(devices[0].displayName.find(LowerCase(VIMBREL_CAMERA_TYPE0_ID1)),
		  std::string::npos)
		<< devices[0].displayName;
	EXPECT_NE(devices[0].friendlyName.find("Virtual"), std::string::npos);

	std::unique_ptr<CaptureDevice> device;
	ASSERT_EQ(GetCaptureSystem().openDevice(0, device), CaptureStatus::Ok);
	// The opened device reports the same identity as its entry in the listing.
	EXPECT_EQ(device->info().displayName, devices[0].displayName);

	// A path that does not exist lists no virtual camera, and neither does an unset variable.
	setenv(VirtualCamera::kEnvironmentVariable, dir_.file("missing").c_str(), 1);
	EXPECT_FALSE(ListsVirtualCamera());
	unsetenv(VirtualCamera::kEnvironmentVariable);
	EXPECT_FALSE(ListsVirtualCamera());
}

TEST_F(VirtualCameraTest, ListOfPathsMakesOneCameraEachInOrder)
{
	TempDir second;
	WriteTwoToneImage(second.file("x.png"), kBlue, kBlue);
	const std::string third = dir_.file("a.png");
	// A path that does not exist makes no camera now; the others keep their identities.
	const std::string list =
	    dir_.path() + ":" + dir_.file("missing") + ":" + second.path() + ":" + third;
	setenv(VirtualCamera::kEnvironmentVariable, list.c_str(), 1);

	std::vector<CaptureDeviceInfo> devices;
	ASSERT_EQ(GetCaptureSystem().listDevices(devices), CaptureStatus::Ok);
	// Real cameras may be listed after the virtual ones, so only a minimum of three is required.
	ASSERT_GE(devices.size(), 3u);
	const std::string id1 = LowerCase(VIMBREL_CAMERA_TYPE0_ID1);
	const std::string id2 = LowerCase(VIMBREL_CAMERA_TYPE0_ID2);
	// All three display names contain the first identifier, yet they differ from each other, so
	// each camera is told apart beyond the identifier.
	EXPECT_NE(devices[0].displayName.find(id1), std::string::npos) << devices[0].displayName;
	EXPECT_NE(devices[1].displayName.find(id1), std::string::npos) << devices[1].displayName;
	EXPECT_NE(devices[2].displayName.find(id1), std::string::npos) << devices[2].displayName;
	EXPECT_NE(devices[1].displayName, devices[0].displayName);
	EXPECT_NE(devices[2].displayName, devices[1].displayName);
	// Listed cameras keep their positions in the list: the missing path at position 1 is skipped,
	// and the cameras after it stay 2 and 3.
	EXPECT_EQ(VirtualCamera::listedCameras(), (std::vector<int>{0, 2, 3}));

	// Once it exists, the second path is the camera with the second identifier.
	const std::string list2 = dir_.path() + ":" + second.path();
	// In the shorter list the second path sits at position 1, so it gets the second identifier.
	setenv(VirtualCamera::kEnvironmentVariable, list2.c_str(), 1);
	ASSERT_EQ(GetCaptureSystem().listDevices(devices), CaptureStatus::Ok);
	EXPECT_NE(devices[1].displayName.find(id2), std::string::npos) << devices[1].displayName;

	// Each camera streams its own pictures: the second one is all blue.
	std::unique_ptr<CaptureDevice> device;
	// Device 1 is the second path, whose only picture x.png is blue top and bottom.
	ASSERT_EQ(GetCaptureSystem().openDevice(1, device), CaptureStatus::Ok);
	EXPECT_EQ(device->info().displayName, devices[1].displayName);
	ASSERT_EQ(device->setFormat(kCapability), CaptureStatus::Ok);
	FrameCollector frames(kRowBytes);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(1);
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);
	ASSERT_FALSE(samples.empty());
	EXPECT_TRUE(RowIs(samples[0].firstRow, kBlue));
	EXPECT_TRUE(RowIs(samples[0].lastRow, kBlue));

	// unplug with no argument takes every camera out of the listing.
	VirtualCamera::unplug();
	EXPECT_TRUE(VirtualCamera::listedCameras().empty());
}

TEST_F(VirtualCameraTest, OffersMjpgAndYuy2OncePerSize)
{
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	std::vector<CaptureCapability> caps;
	ASSERT_EQ(device->capabilities(caps), CaptureStatus::Ok);
	auto has = [&](uint32_t subtype, int w, int h) {
		return std::count_if(caps.begin(), caps.end(), [&](const CaptureCapability &c) {
			return c.subtype == subtype && c.width == w && c.height == h;
		});
	};
	// Each size is counted, so the test checks that a size appears exactly once and not merely
	// that it is present.
	EXPECT_EQ(has(kFourccMjpg, 3264, 2448), 1);
	EXPECT_EQ(has(kFourccMjpg, kWidth, kHeight), 1);
	EXPECT_EQ(has(kFourccYuy2, kWidth, kHeight), 1);
	// No format and size pair may repeat anywhere in the list.
	for (const CaptureCapability &c : caps)
		EXPECT_EQ(has(c.subtype, c.width, c.height), 1) << FourccText(c.subtype);
	// This confirms that index 3 is the MJPG entry that kCapability assumes.
	EXPECT_EQ(FourccText(caps[kCapability].subtype), "MJPG");
	// caps.size() is one past the last valid index.
	EXPECT_EQ(device->setFormat(static_cast<int>(caps.size())), CaptureStatus::InvalidArgument);
}

TEST_F(VirtualCameraTest, StreamsImagesInNameOrderScaledAndBottomRowFirst)
{
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	FrameCollector frames(kRowBytes);
	std::vector<uint8_t> last;
	// Before any frame has been captured there is nothing to copy, and the result is 0.
	EXPECT_EQ(device->copyLastFrame(last), 0u);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(3);
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);

	ASSERT_GE(samples.size(), 3u);
	for (const auto &s : samples)
		EXPECT_EQ(s.length, static_cast<size_t>(kWidth) * kHeight * 3);
	// a.png (red over white), b.png (green over blue), a.png again; the bottom comes first.
	EXPECT_TRUE(RowIs(samples[0].firstRow, kWhite));
	EXPECT_TRUE(RowIs(samples[0].lastRow, kRed));
	EXPECT_TRUE(RowIs(samples[1].firstRow, kBlue));
	EXPECT_TRUE(RowIs(samples[1].lastRow, kGreen));
	EXPECT_TRUE(RowIs(samples[2].firstRow, kWhite));

	// The last frame stays for captures after the stream has stopped.
	const auto all = frames.samples();
	ASSERT_EQ(device->copyLastFrame(last), static_cast<size_t>(kWidth) * kHeight * 3);
	// The kept frame matches the last sample delivered: its first 1920 bytes equal that sample's
	// first row.
	EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.begin() + kRowBytes), all.back().firstRow);
}

TEST_F(VirtualCameraTest, KeepsASteadyFrameRate)
{
	// 20 frames a second gives a 50 ms period.
	VirtualCamera::setFrameRate(20);
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	FrameCollector frames(kRowBytes);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(11);
	device->stop();
	ASSERT_GE(samples.size(), 11u);
	// Samples 0 and 10 are ten periods apart, 0.5 s at 20 frames a second.
	const double span =
		std::chrono::duration<double>(samples[10].time - samples[0].time).count();
	// Ten periods of 50 ms; the bounds leave room for a loaded machine and sanitizers.
	EXPECT_GT(span, 0.40);
	EXPECT_LT(span, 1.5);
}

TEST_F(VirtualCameraTest, NoCallbackRunsAfterStopReturns)
{
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	std::atomic<bool> inCallback{false};
	std::atomic<int> calls{0};
	// The starting value of 999 matches no status code, so it shows whether stop was called from
	// inside at all.
	std::atomic<int> stopFromInside{999};
	ASSERT_EQ(device->start([&](const uint8_t *, size_t) {
		inCallback = true;
		// Only the first call tries to stop from inside the callback. That call must fail, as
		// checked below, and the stream must keep running.
		if (calls++ == 0)
			stopFromInside = StatusCode(device->stop());
		std::this_thread::sleep_for(std::chrono::milliseconds(3)); // widen the window
		inCallback = false;
	}),
		  CaptureStatus::Ok);
	// A second start while already streaming fails and leaves the running stream alone.
	EXPECT_EQ(device->start([](const uint8_t *, size_t) {}), CaptureStatus::Failed);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	// The loop allows up to 20 s for five calls, which is generous for slow sanitizer builds.
	while (calls < 5 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_GE(calls, 5);
	// Stop from outside waits for a callback that is running, so none is in progress once it
	// returns.
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);
	EXPECT_FALSE(inCallback);
	const int afterStop = calls;
	std::this_thread::sleep_for(std::chrono::milliseconds(100)); // ten frame periods
	// No call may arrive after stop returns, even one that was already due.
	EXPECT_EQ(calls, afterStop);
	EXPECT_EQ(stopFromInside, StatusCode(CaptureStatus::Failed));

	// A stopped device starts again.
	FrameCollector frames(kRowBytes);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	frames.waitFor(1);
	EXPECT_EQ(device->stop(), CaptureStatus::Ok);
}

TEST_F(VirtualCameraTest, FailedReadsArriveAsSamplesWithoutData)
{
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	// The next three reads fail. They arrive as the first three samples with no data, and then the
	// frames return.
	VirtualCamera::failReads(3);
	FrameCollector frames(kRowBytes);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(5);
	device->stop();
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(samples[i].length, 0u) << i;
	EXPECT_GT(samples[3].length, 0u);
	EXPECT_GT(samples[4].length, 0u);
}

TEST_F(VirtualCameraTest, UnplugEndsTheStreamInFailedReadsAndDropsTheListing)
{
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	FrameCollector frames(kRowBytes);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	frames.waitFor(1);
	VirtualCamera::unplug();
	// As in the V4L2 test, the sample at index `before` may have been in flight at the unplug, so
	// the checks begin after it.
	const size_t before = frames.samples().size();
	const auto samples = frames.waitFor(before + 4);
	for (size_t i = before + 1; i < samples.size(); ++i)
		EXPECT_EQ(samples[i].length, 0u) << i;

	// The listing drops the camera at once, while the open instance still exists.
	EXPECT_FALSE(ListsVirtualCamera());
	PropertyRange range;
	EXPECT_EQ(device->propertyRange(PropertyFamily::VideoProcAmp, kVideoProcBrightness, range),
		  CaptureStatus::DeviceLost);
	// Stop still succeeds on a lost instance. Start refuses it with DeviceLost.
	EXPECT_EQ(device->stop(), CaptureStatus::Ok);
	EXPECT_EQ(device->start(frames.callback()), CaptureStatus::DeviceLost);

	// Plugged in again it is a new device: listed and opened anew, the old instance stays dead.
	VirtualCamera::plugIn();
	EXPECT_TRUE(ListsVirtualCamera());
	// Plugging the camera back in does not revive the old instance. Only a newly opened one
	// streams.
	EXPECT_EQ(device->start(frames.callback()), CaptureStatus::DeviceLost);
	const std::unique_ptr<CaptureDevice> again = openVirtual();
	FrameCollector fresh(kRowBytes);
	ASSERT_EQ(again->start(fresh.callback()), CaptureStatus::Ok);
	EXPECT_GT(fresh.waitFor(1).at(0).length, 0u);
	again->stop();
}

TEST_F(VirtualCameraTest, UnreadableFilesAreSkippedWithOneLogLineEachAndNothingOnStderr)
{
	// The home folder is redirected, so the library log is written into a temporary documents
	// folder.
	ScopedHome home;
	// b.png is replaced with b.jpg so that the JPEG path is covered too. The truncated PNG, the
	// truncated JPEG and the empty file are new ways to fail.
	fs::remove(dir_.file("b.png"));
	WriteTwoToneImage(dir_.file("b.jpg"), kGreen, kBlue);
	const std::string png = ReadFile(dir_.file("a.png"));
	const std::string jpeg = ReadFile(dir_.file("b.jpg"));
	WriteFile(dir_.file("d-cut.png"), png.substr(0, png.size() / 2));
	WriteFile(dir_.file("e-cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
	WriteFile(dir_.file("f-empty.png"), "");

	::testing::internal::CaptureStderr();
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	FrameCollector frames(kRowBytes);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(3);
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);
	// Decoders must not write their complaints about the bad files to stderr. Only the log records
	// them.
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

	// The readable pictures stream in turn: a.png, b.jpg, a.png.
	EXPECT_TRUE(RowIs(samples[0].firstRow, kWhite));
	EXPECT_TRUE(RowIs(samples[1].firstRow, kBlue));
	EXPECT_TRUE(RowIs(samples[1].lastRow, kGreen));
	EXPECT_TRUE(RowIs(samples[2].firstRow, kWhite));

	// Each log line keeps only the text after "] ". Lines end in "\r", which getline leaves in
	// place, so the expected text includes it.
	std::istringstream log(ReadFile(home.documents() + "/Tessaro.txt"));
	std::vector<std::string> lines;
	for (std::string line; std::getline(log, line);)
		lines.push_back(line.substr(line.find("] ") + 2));
	// Each unreadable file gets one line, in name order.
	const std::vector<std::string> expected = {
	    "VirtualCamera -> cannot read " + dir_.file("c.txt") + "\r",
	    "VirtualCamera -> cannot read " + dir_.file("d-cut.png") + "\r",
	    "VirtualCamera -> cannot read " + dir_.file("e-cut.jpg") + "\r",
	    "VirtualCamera -> cannot read " + dir_.file("f-empty.png") + "\r",
	};
	EXPECT_EQ(lines, expected);
}

TEST_F(VirtualCameraTest, PicturesClaimingAHugeSizeAreSkippedButAPhotographStreams)
{
	ScopedHome home;
	TempDir folder;
	// The PNG is under 70 bytes but its header claims 1000000 x 1000000. It must be rejected from
	// the header, before any allocation that size.
	const std::string png = PngClaiming(1000000, 1000000);
	ASSERT_LT(png.size(), 70u);
	WriteFile(folder.file("a-huge.png"), png);
	const std::string jpeg = JpegClaiming(65500, 65500);
	ASSERT_FALSE(jpeg.empty());
	WriteFile(folder.file("b-huge.jpg"), jpeg);
	// A phone photograph of 50 megapixels.
	const cv::Vec3b grey{200, 200, 200};
	ASSERT_TRUE(cv::imwrite(folder.file("c-photo.jpg"),
				cv::Mat(6144, 8160, CV_8UC3, cv::Scalar(200, 200, 200))));
	setenv(VirtualCamera::kEnvironmentVariable, folder.path().c_str(), 1);

	::testing::internal::CaptureStderr();
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	FrameCollector frames(kRowBytes);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(2);
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	// Only the photograph is readable, so every sample is grey at both ends.
	for (const auto &sample : samples) {
		EXPECT_TRUE(RowIs(sample.firstRow, grey));
		EXPECT_TRUE(RowIs(sample.lastRow, grey));
	}

	std::istringstream log(ReadFile(home.documents() + "/Tessaro.txt"));
	std::vector<std::string> lines;
	for (std::string line; std::getline(log, line);)
		lines.push_back(line.substr(line.find("] ") + 2));
	const std::vector<std::string> expected = {
	    "VirtualCamera -> cannot read " + folder.file("a-huge.png") + "\r",
	    "VirtualCamera -> cannot read " + folder.file("b-huge.jpg") + "\r",
	};
	EXPECT_EQ(lines, expected);
}

TEST_F(VirtualCameraTest, APictureMemoryCannotHoldIsSkipped)
{
#if defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "ThreadSanitizer's allocator ends the process when memory runs out";
#endif
	ScopedHome home;
	TempDir folder;
	// 16000 x 16000 could come from a camera, but needs 768 MB.
	WriteFile(folder.file("a-large.png"), PngClaiming(16000, 16000));
	WriteTwoToneImage(folder.file("b.png"), kRed, kRed);
	setenv(VirtualCamera::kEnvironmentVariable, folder.path().c_str(), 1);
	// A child of its own start: the earlier tests leave OpenCV's worker threads behind.
	const std::string style = GTEST_FLAG_GET(death_test_style);
	GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
	// AddressSanitizer's allocator cannot run out of address space; it refuses large blocks
	// instead, and its leak check at the child's exit finds a decoder not freed on the way out.
	const char *asan = std::getenv("ASAN_OPTIONS");
	const std::string asanOptions = asan ? asan : "";
	// Under AddressSanitizer, allocations above 256 MB return null, which is what the address
	// space limit does in other builds.
	setenv("ASAN_OPTIONS",
	       (asanOptions + ":allocator_may_return_null=1:max_allocation_size_mb=256").c_str(), 1);
	const bool limited = true;
#else
	const bool limited = false;
#endif
	// In the child, exit code 2 means setup failed. Code 1 means b.png's red did not stream or
	// a-large.png was not logged, and code 0 means both happened. The limit of 256 << 20 is
	// 268435456 bytes.
	EXPECT_EXIT(
		{
			std::unique_ptr<CaptureDevice> device;
			if (!(limited || LimitAddressSpace(size_t{256} << 20)) ||
			    GetCaptureSystem().openDevice(0, device) != CaptureStatus::Ok ||
			    device->setFormat(kCapability) != CaptureStatus::Ok)
				std::exit(2);
			FrameCollector frames(kRowBytes);
			const CaptureStatus started = device->start(frames.callback());
			const bool red = started == CaptureStatus::Ok &&
					 RowIs(frames.waitFor(1).at(0).firstRow, kRed);
			device->stop();
			const bool logged =
				ReadFile(home.documents() + "/Tessaro.txt")
					.find("VirtualCamera -> cannot read " +
					      folder.file("a-large.png")) != std::string::npos;
			std::exit(red && logged ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
	// The style is restored so that later death tests run as configured.
	GTEST_FLAG_SET(death_test_style, style);
#if defined(__SANITIZE_ADDRESS__)
	setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
	if (!asan)
		unsetenv("ASAN_OPTIONS");
#endif
}

TEST_F(VirtualCameraTest, AFolderOfLargePhotographsStreamsOnePictureAtATime)
{
	TempDir folder;
	// Six photographs of 48 megapixels, light and dark by turns; of one colour each, so they
	// are small on disk.
	const cv::Vec3b colours[2] = {{200, 200, 200}, {60, 60, 60}};
	// Each colour is encoded once and written three times: photo0, photo2 and photo4 are light,
	// and photo1, photo3 and photo5 are dark.
	for (int c = 0; c < 2; ++c) {
		std::vector<unsigned char> jpeg;
		ASSERT_TRUE(cv::imencode(
		    ".jpg", cv::Mat(6000, 8000, CV_8UC3, cv::Scalar(colours[c][0], colours[c][1], colours[c][2])),
		    jpeg));
		for (int i = c; i < 6; i += 2)
			WriteFile(folder.file("photo" + std::to_string(i) + ".jpg"),
			          std::string(jpeg.begin(), jpeg.end()));
	}
	setenv(VirtualCamera::kEnvironmentVariable, folder.path().c_str(), 1);

	std::unique_ptr<CaptureDevice> device;
	ASSERT_EQ(GetCaptureSystem().openDevice(0, device), CaptureStatus::Ok);
	// The held memory is measured after the open, and the stream's growth is compared against it
	// below.
	ASSERT_EQ(device->setFormat(0), CaptureStatus::Ok); // MJPG 3264 x 2448
	const size_t before = HeldBytes();
	ASSERT_GT(before, 0u);
	FrameCollector frames(3264 * 3);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(8);
	const size_t streaming = HeldBytes();
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);

	// Each picture in turn, in name order.
	ASSERT_GE(samples.size(), 8u);
	for (size_t i = 0; i < 8; ++i) {
		// Every frame is 3264 * 2448 * 3 = 23970816 bytes.
		EXPECT_EQ(samples[i].length, size_t{3264} * 2448 * 3) << i;
		// The pictures alternate light and dark in name order. After photo5 the stream wraps to
		// photo0, so sample 6 is light again, as 6 % 2 = 0 expects.
		EXPECT_TRUE(RowIs(samples[i].firstRow, colours[i % 2])) << i;
	}
	// Held whole the six pictures take 864 MB; the stream holds one, decoded at half size,
	// and its frames.
	EXPECT_LT(streaming, before + (size_t{300} << 20))
	    << "grew by " << ((streaming - before) >> 20) << " MB";
}

TEST_F(VirtualCameraTest, APictureReplacedWhileStreamingIsShownFromThenOn)
{
	// A single picture, and one of two: both stay decoded between their showings.
	for (const bool alone : {true, false}) {
		SCOPED_TRACE(alone ? "alone" : "one of two");
		TempDir folder;
		const std::string picture = folder.file("camera/a.png");
		fs::create_directory(folder.file("camera"));
		WriteTwoToneImage(picture, kRed, kWhite);
		if (!alone)
			WriteTwoToneImage(folder.file("camera/b.png"), kGreen, kBlue);
		setenv(VirtualCamera::kEnvironmentVariable, folder.file("camera").c_str(), 1);
		const std::unique_ptr<CaptureDevice> device = openVirtual();
		FrameCollector frames(kRowBytes);
		ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
		// Sample 2 is a.png in both cases, since the order is a, a, a alone or a, b, a with b.png.
		// Its bottom row is white.
		ASSERT_TRUE(RowIs(frames.waitFor(3).at(2).firstRow, kWhite));

		// Written beside the folder and moved in whole, as a picture is replaced safely.
		WriteTwoToneImage(folder.file("next.png"), kWhite, kRed);
		fs::rename(folder.file("next.png"), picture);
		bool shown = false;
		const size_t before = frames.samples().size();
		// The loop waits up to 40 more frames for the new picture's red bottom row, since the old
		// picture may still be held for a while.
		for (size_t n = before + 1; n <= before + 40 && !shown; ++n)
			shown = RowIs(frames.waitFor(n).back().firstRow, kRed);
		device->stop();
		EXPECT_TRUE(shown);
	}
}

TEST_F(VirtualCameraTest, VanishedImagePathIsAPulledOutCamera)
{
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	FrameCollector frames(kRowBytes);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	frames.waitFor(1);
	const std::string away = dir_.path() + "-away";
	// Renaming the folder away makes the camera's path vanish while it is streaming.
	std::filesystem::rename(dir_.path(), away);
	const size_t before = frames.samples().size();
	const auto samples = frames.waitFor(before + 4);
	EXPECT_FALSE(ListsVirtualCamera());
	// Back again, the open instance stays lost as an unplugged camera's does.
	std::filesystem::rename(away, dir_.path());
	// The folder has come back, but the open instance still delivers only failed reads, while the
	// listing shows the camera again.
	const auto later = frames.waitFor(samples.size() + 3);
	device->stop();
	for (size_t i = before + 1; i < later.size(); ++i)
		EXPECT_EQ(later[i].length, 0u) << i;
	EXPECT_TRUE(ListsVirtualCamera());
}

// c.txt is the only path and it is not an image. The camera opens and takes a format, but start
// fails and stop still succeeds.
TEST_F(VirtualCameraTest, StartFailsWithoutReadableImages)
{
	setenv(VirtualCamera::kEnvironmentVariable, dir_.file("c.txt").c_str(), 1);
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	EXPECT_EQ(device->start([](const uint8_t *, size_t) {}), CaptureStatus::Failed);
	EXPECT_EQ(device->stop(), CaptureStatus::Ok);
}

TEST_F(VirtualCameraTest, PropertiesLiveWithTheCamera)
{
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	// A second instance of the same camera is opened, so that settings can be checked across
	// instances.
	const std::unique_ptr<CaptureDevice> second = openVirtual();
	EXPECT_TRUE(device->hasProperties(PropertyFamily::VideoProcAmp));
	EXPECT_TRUE(device->hasProperties(PropertyFamily::CameraControl));

	PropertyRange range;
	long value = 0, flags = 0;
	ASSERT_EQ(device->propertyRange(PropertyFamily::VideoProcAmp, kVideoProcBrightness, range),
		  CaptureStatus::Ok);
	EXPECT_LT(range.min, range.max);
	ASSERT_EQ(device->property(PropertyFamily::VideoProcAmp, kVideoProcBrightness, value, flags),
		  CaptureStatus::Ok);
	EXPECT_EQ(value, range.defaultValue);
	// Brightness starts at its default and is manual, since it has no automatic mode.
	EXPECT_EQ(flags, kPropertyFlagManual);

	// Set through one instance, read through another, as the camera code does.
	ASSERT_EQ(device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcBrightness,
				      range.max, kPropertyFlagManual),
		  CaptureStatus::Ok);
	ASSERT_EQ(second->property(PropertyFamily::VideoProcAmp, kVideoProcBrightness, value, flags),
		  CaptureStatus::Ok);
	EXPECT_EQ(value, range.max);
	EXPECT_EQ(device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcBrightness,
				      range.max + 1, kPropertyFlagManual),
		  CaptureStatus::InvalidArgument);
	// Brightness cannot be set to automatic.
	EXPECT_EQ(device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcBrightness, 0,
				      kPropertyFlagAuto),
		  CaptureStatus::NotSupported);

	// Exposure runs automatically until given a value.
	ASSERT_EQ(device->propertyRange(PropertyFamily::CameraControl, kCameraControlExposure, range),
		  CaptureStatus::Ok);
	EXPECT_EQ(range.flags, kPropertyFlagAuto | kPropertyFlagManual);
	device->property(PropertyFamily::CameraControl, kCameraControlExposure, value, flags);
	EXPECT_EQ(flags, kPropertyFlagAuto);
	// -8 is accepted as a manual exposure, and the setting leaves automatic exposure.
	ASSERT_EQ(device->setProperty(PropertyFamily::CameraControl, kCameraControlExposure, -8,
				      kPropertyFlagManual),
		  CaptureStatus::Ok);
	device->property(PropertyFamily::CameraControl, kCameraControlExposure, value, flags);
	EXPECT_EQ(value, -8);
	EXPECT_EQ(flags, kPropertyFlagManual);

	// Missing properties.
	for (auto [family, property] :
	     {std::pair{PropertyFamily::CameraControl, static_cast<int>(kCameraControlPan)},
	      std::pair{PropertyFamily::VideoProcAmp, static_cast<int>(kVideoProcHue)},
	      std::pair{PropertyFamily::VideoProcAmp, 42}}) {
		// Each missing property fails the same way, with NotSupported, in all three calls.
		EXPECT_EQ(device->propertyRange(family, property, range), CaptureStatus::NotSupported);
		EXPECT_EQ(device->property(family, property, value, flags), CaptureStatus::NotSupported);
		EXPECT_EQ(device->setProperty(family, property, 0, kPropertyFlagManual),
			  CaptureStatus::NotSupported);
	}
}

TEST_F(VirtualCameraTest, CamerasOfAListKeepTheirOwnSettingsAndPlugState)
{
	const cv::Vec3b grey{100, 100, 100};
	TempDir first, second;
	WriteTwoToneImage(first.file("x.png"), grey, grey);
	WriteTwoToneImage(second.file("x.png"), grey, grey);
	const std::string list = first.path() + ":" + second.path();
	setenv(VirtualCamera::kEnvironmentVariable, list.c_str(), 1);

	std::unique_ptr<CaptureDevice> one, two;
	ASSERT_EQ(GetCaptureSystem().openDevice(0, one), CaptureStatus::Ok);
	ASSERT_EQ(GetCaptureSystem().openDevice(1, two), CaptureStatus::Ok);
	ASSERT_EQ(one->setFormat(kCapability), CaptureStatus::Ok);
	ASSERT_EQ(two->setFormat(kCapability), CaptureStatus::Ok);

	// Brightness and exposure set on the first camera leave the second one's alone.
	ASSERT_EQ(one->setProperty(PropertyFamily::VideoProcAmp, kVideoProcBrightness, 50,
				   kPropertyFlagManual),
		  CaptureStatus::Ok);
	ASSERT_EQ(one->setProperty(PropertyFamily::CameraControl, kCameraControlExposure, -9,
				   kPropertyFlagManual),
		  CaptureStatus::Ok);
	long value = 0, flags = 0;
	ASSERT_EQ(two->property(PropertyFamily::VideoProcAmp, kVideoProcBrightness, value, flags),
		  CaptureStatus::Ok);
	// The second camera still holds its own defaults: brightness 0, and exposure -6 under auto.
	EXPECT_EQ(value, 0);
	ASSERT_EQ(two->property(PropertyFamily::CameraControl, kCameraControlExposure, value,
				flags),
		  CaptureStatus::Ok);
	EXPECT_EQ(value, -6);
	EXPECT_EQ(flags, kPropertyFlagAuto);

	FrameCollector framesOne(kRowBytes), framesTwo(kRowBytes);
	ASSERT_EQ(one->start(framesOne.callback()), CaptureStatus::Ok);
	ASSERT_EQ(two->start(framesTwo.callback()), CaptureStatus::Ok);
	const auto brighter = framesOne.waitFor(1);
	const auto unchanged = framesTwo.waitFor(1);
	ASSERT_FALSE(brighter.empty());
	ASSERT_FALSE(unchanged.empty());
	// With its brightness raised, the first camera's grey of 100 comes out at 200. The second
	// camera's frames stay at 100.
	EXPECT_TRUE(RowIs(brighter[0].firstRow, cv::Vec3b(200, 200, 200)));
	EXPECT_TRUE(RowIs(unchanged[0].firstRow, grey));

	// Removing the first path pulls out the first camera only.
	const std::string away = first.path() + "-away";
	// The first camera's folder is renamed away, which pulls out that camera alone.
	fs::rename(first.path(), away);
	const size_t before = framesOne.samples().size();
	const auto lost = framesOne.waitFor(before + 3);
	EXPECT_EQ(lost.back().length, 0u);
	EXPECT_EQ(one->property(PropertyFamily::VideoProcAmp, kVideoProcBrightness, value, flags),
		  CaptureStatus::DeviceLost);
	// Only position 1 remains listed.
	EXPECT_EQ(VirtualCamera::listedCameras(), (std::vector<int>{1}));
	const size_t beforeTwo = framesTwo.samples().size();
	const auto still = framesTwo.waitFor(beforeTwo + 3);
	EXPECT_TRUE(RowIs(still.back().firstRow, grey));
	EXPECT_EQ(two->property(PropertyFamily::VideoProcAmp, kVideoProcBrightness, value, flags),
		  CaptureStatus::Ok);
	ASSERT_EQ(one->stop(), CaptureStatus::Ok);

	// Back again, the first camera is listed; unplugging the second leaves it listed.
	fs::rename(away, first.path());
	// The first folder is back and the second camera is unplugged by its position, so only
	// position 0 is listed.
	VirtualCamera::unplug(1);
	EXPECT_EQ(VirtualCamera::listedCameras(), (std::vector<int>{0}));
	EXPECT_EQ(two->property(PropertyFamily::VideoProcAmp, kVideoProcBrightness, value, flags),
		  CaptureStatus::DeviceLost);
	ASSERT_EQ(two->stop(), CaptureStatus::Ok);
	// Plugging position 1 back in restores both positions in the listing.
	VirtualCamera::plugIn(1);
	EXPECT_EQ(VirtualCamera::listedCameras(), (std::vector<int>{0, 1}));
}

TEST_F(VirtualCameraTest, SettingsWindowGoesThroughTheHook)
{
	const std::unique_ptr<CaptureDevice> device = openVirtual();
	// With no hook installed, the settings window is NotSupported.
	EXPECT_EQ(device->showSettingsWindow(0, 300, 300), CaptureStatus::NotSupported);

	CaptureDevice *shown = nullptr;
	uintptr_t owner = 0;
	// The hook receives the device, the owner window handle and the position unchanged.
	SetSettingsWindowHook([&](CaptureDevice &d, uintptr_t window, int x, int y) {
		shown = &d;
		owner = window;
		EXPECT_EQ(x, 300);
		EXPECT_EQ(y, 300);
		return CaptureStatus::Ok;
	});
	EXPECT_EQ(device->showSettingsWindow(0x2a00007, 300, 300), CaptureStatus::Ok);
	// The hook is cleared so that later tests run without it.
	SetSettingsWindowHook(nullptr);
	EXPECT_EQ(shown, device.get());
	EXPECT_EQ(owner, 0x2a00007u);
}
