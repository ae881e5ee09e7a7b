// V4L2 capture against a fake camera behind the device operations, and on this machine's nodes.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "CaptureTestSupport.h"
#include "V4l2TestSupport.h"
#include "platform/V4l2Capture.h"

using namespace vimbrel;
using namespace vimbrel::test;

// Runs on the real Linux device operations instead of the fake, so it only tests something on a
// machine with no V4L2 nodes and skips everywhere else.
TEST(V4l2Capture, MachineWithoutCamerasListsNoDeviceWithoutError)
{
	const std::shared_ptr<V4l2DeviceOps> ops = MakeLinuxV4l2Ops();
	std::vector<V4l2Node> nodes;
	// Listing the nodes must succeed even when there are none: an empty machine is not an error at
	// this level.
	ASSERT_TRUE(ops->listNodes(nodes));
	if (!nodes.empty())
		GTEST_SKIP() << "this machine has V4L2 nodes";
	V4l2CaptureSystem system(ops);
	// The vector starts with a stale entry so the check below proves that listDevices empties its
	// output on NoDevice instead of leaving old contents behind.
	std::vector<CaptureDeviceInfo> devices{{"stale", "stale"}};
	EXPECT_EQ(system.listDevices(devices), CaptureStatus::NoDevice);
	EXPECT_TRUE(devices.empty());
	std::unique_ptr<CaptureDevice> device;
	// With nothing listed, even index 0 is out of range: the result is NoDevice and the out
	// pointer stays null.
	EXPECT_EQ(system.openDevice(0, device), CaptureStatus::NoDevice);
	EXPECT_EQ(device, nullptr);
}

// The fixture's fake offers more nodes than it lists. Only nodes that open and capture video
// become devices, and they keep the fake's node order.
TEST_F(V4l2CaptureTest, ListsCaptureNodesWithUsbIdentifiersInNodeOrder)
{
	std::vector<CaptureDeviceInfo> devices;
	ASSERT_EQ(system_.listDevices(devices), CaptureStatus::Ok);
	// The metadata node and the node that cannot be opened are not listed.
	ASSERT_EQ(devices.size(), 2u);
	// The USB camera's display name carries its vendor and product identifiers in lower case. The
	// second camera has no USB identifiers, so its name has no "vid_" part at all.
	EXPECT_NE(devices[0].displayName.find("vid_0c45&pid_6366"), std::string::npos)
		<< devices[0].displayName;
	EXPECT_EQ(devices[0].friendlyName, "USB Cam");
	EXPECT_EQ(devices[1].displayName.find("vid_"), std::string::npos);
	EXPECT_EQ(devices[1].friendlyName, "Platform Cam");

	std::unique_ptr<CaptureDevice> device;
	// Device indexes count listed devices, not raw nodes, so index 1 is the second listed camera
	// even though skipped nodes come between.
	ASSERT_EQ(system_.openDevice(1, device), CaptureStatus::Ok);
	EXPECT_EQ(device->info().friendlyName, "Platform Cam");
	// Valid indexes run from 0 to count - 1. Here 2 is one past the end and -1 is below the start,
	// and both give NoDevice instead of a failure.
	EXPECT_EQ(system_.openDevice(2, device), CaptureStatus::NoDevice);
	EXPECT_EQ(system_.openDevice(-1, device), CaptureStatus::NoDevice);

	// When the node listing itself fails, the result is Failed. This keeps it apart from NoDevice,
	// which means the listing worked and found nothing.
	fake_->setListFails(true);
	EXPECT_EQ(system_.listDevices(devices), CaptureStatus::Failed);
}

TEST_F(V4l2CaptureTest, CapabilitiesOnePerFormatAndSizeWithYuyvNamedYuy2)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	std::vector<CaptureCapability> caps;
	ASSERT_EQ(device->capabilities(caps), CaptureStatus::Ok);
	// There is one entry per format and size, in the fake's format order and then each format's
	// size order, so the indexes are MJPG 0-1, YUY2 2-3 and H264 4.
	const std::vector<std::tuple<std::string, int, int>> want = {
		{"MJPG", 32, 32}, {"MJPG", 16, 16}, {"YUY2", 16, 8}, {"YUY2", 8, 4}, {"H264", 1920, 1080}};
	ASSERT_EQ(caps.size(), want.size());
	for (size_t i = 0; i < caps.size(); ++i)
		EXPECT_EQ(std::tuple(FourccText(caps[i].subtype), caps[i].width, caps[i].height),
			  want[i]);
	// Index 4 exists but has no converter, so the result is NotSupported. Index 5 is past the end,
	// which makes it InvalidArgument. The two cases are kept apart.
	EXPECT_EQ(device->setFormat(4), CaptureStatus::NotSupported); // H264: nothing converts it
	EXPECT_EQ(device->setFormat(5), CaptureStatus::InvalidArgument);

	// A camera without formats answers the query with none.
	fake_->setFormats({});
	// The camera is opened only after the formats are cleared, because the device sees the fake's
	// formats as they are when it opens.
	const std::unique_ptr<CaptureDevice> bare = openCamera();
	// The vector is given one entry beforehand, so an empty result proves that capabilities
	// replaces its output instead of appending to it.
	caps.assign(1, CaptureCapability{});
	EXPECT_EQ(bare->capabilities(caps), CaptureStatus::Ok);
	EXPECT_TRUE(caps.empty());
	// With no capabilities at all, index 0 is already out of range.
	EXPECT_EQ(bare->setFormat(0), CaptureStatus::InvalidArgument);
}

TEST_F(V4l2CaptureTest, StreamsYuyvAsBottomUpBgr)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	const int width = 16, height = 8;
	// The index is looked up rather than hard-coded. With the fake's default formats, YUY2 16 x 8
	// is index 2.
	ASSERT_EQ(device->setFormat(capabilityIndex(*device, kFourccYuy2, width, height)),
		  CaptureStatus::Ok);
	// Each row is width * 2 + 8 = 40 bytes instead of 32, so the capture must step by the driver's
	// row stride and skip 8 padding bytes per row. Otherwise the colours would shear across rows.
	fake_->setPayload(RedOverBlueYuyv(width, height, width * 2 + 8));
	// A BGR row is width * 3 = 48 bytes.
	FrameCollector frames(width * 3);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(5);
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);
	// Stopping must also turn streaming off on the fake, not only stop the callbacks.
	EXPECT_FALSE(fake_->streaming());
	for (const auto &s : samples) {
		// The expected frame is 16 * 8 * 3 = 384 bytes of packed BGR. It comes from a 40 * 8 = 320
		// byte padded YUYV payload, so padding never leaks into the output.
		ASSERT_EQ(s.length, static_cast<size_t>(width) * height * 3);
		for (int x = 0; x < width; ++x) {
			// The frame is bottom-up, so its first row is the picture's bottom (blue) and its last
			// row the top (red). A tolerance of 2 absorbs rounding in the YUV to BGR conversion.
			EXPECT_TRUE(PixelNear(s.firstRow, x, 255, 0, 0, 2)) << x; // blue bottom
			EXPECT_TRUE(PixelNear(s.lastRow, x, 0, 0, 255, 2)) << x;  // red top
		}
	}
	std::vector<uint8_t> last;
	// After stop the device still holds the last converted frame and returns its size, 384 bytes.
	EXPECT_EQ(device->copyLastFrame(last), static_cast<size_t>(width) * height * 3);
}

TEST_F(V4l2CaptureTest, StreamsMjpgAndReportsUndecodableFramesAsFailedReads)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	ASSERT_EQ(device->setFormat(capabilityIndex(*device, kFourccMjpg, 32, 32)),
		  CaptureStatus::Ok);
	// 600 bytes of one repeated value is not a JPEG, so every frame fails to decode.
	fake_->setPayload(std::vector<uint8_t>(600, 0x33)); // garbage
	FrameCollector frames(32 * 3);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	// Frames that cannot be decoded still arrive as samples, with length 0, so the callback keeps
	// running through bad data.
	const size_t bad = frames.waitFor(3).size();
	ASSERT_GE(bad, 3u);
	fake_->setPayload(SolidJpeg(32, 32, 20, 200, 90));
	// Buffers queued before the change still hold garbage; a decoded frame follows them.
	const auto samples = frames.waitUntil([](const auto &s) { return s.length != 0; });
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);
	// The first collected sample came from the garbage payload, so it is a failed read.
	EXPECT_EQ(samples[0].length, 0u);
	const auto good = std::find_if(samples.begin(), samples.end(),
				       [](const auto &s) { return s.length != 0; });
	ASSERT_NE(good, samples.end());
	EXPECT_EQ(good->length, 32u * 32 * 3);
	// A tolerance of 6 covers JPEG loss, since SolidJpeg compresses at quality 90 with 4:2:2
	// chroma.
	EXPECT_TRUE(PixelNear(good->firstRow, 5, 20, 200, 90, 6));
}

namespace {

// Frames of 8 x 4 pixels, the top two rows red and the bottom two blue, in formats that only
// libv4lconvert turns into BGR.
std::vector<uint8_t> RedOverBlue(uint32_t pixelFormat)
{
	// At 8 x 4 the frame sizes are 96 bytes for RGB24 and 32 for GREY. The 4:2:0 formats take 32
	// luma bytes plus 16 chroma bytes, 48 in all.
	const int width = 8, height = 4;
	std::vector<uint8_t> frame;
	switch (pixelFormat) {
	// RGB24 stores R, G, B, so red is (255, 0, 0) here, while the expectations in the test below
	// are written in B, G, R.
	case V4L2_PIX_FMT_RGB24:
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) {
				const bool top = y < height / 2;
				frame.insert(frame.end(), {uint8_t(top ? 255 : 0), 0,
							   uint8_t(top ? 0 : 255)});
			}
		return frame;
	case V4L2_PIX_FMT_GREY: // light over dark
		for (int y = 0; y < height; ++y)
			frame.insert(frame.end(), width, uint8_t(y < height / 2 ? 200 : 50));
		return frame;
	// The 4:2:0 branch serves YUV420 and NV12. Each colour array holds the Y, U and V of that
	// colour.
	default: { // planar 4:2:0, chroma one row per two rows of the picture
		const uint8_t red[3] = {81, 90, 240}, blue[3] = {41, 240, 110};
		for (int y = 0; y < height; ++y)
			frame.insert(frame.end(), width, y < height / 2 ? red[0] : blue[0]);
		// Chroma row y covers picture rows 2y and 2y + 1. With a height of 4, chroma row 0 (y < 1)
		// is the red half and row 1 is the blue half.
		for (int plane = 1; plane <= 2; ++plane)
			for (int y = 0; y < height / 2; ++y) {
				const uint8_t *c = y < height / 4 ? red : blue;
				// YUV420 writes a U plane (c[1]) and then a V plane (c[2]). NV12 writes U and V
				// together in pass 1, so pass 2 must add nothing or the frame would be 8 bytes too
				// long.
				if (pixelFormat == V4L2_PIX_FMT_NV12 && plane == 2)
					break; // NV12: one plane of U V pairs
				for (int x = 0; x < width / 2; ++x) {
					if (pixelFormat == V4L2_PIX_FMT_NV12)
						frame.insert(frame.end(), {c[1], c[2]});
					else
						frame.push_back(c[plane]);
				}
			}
		return frame;
	}
	}
}

} // namespace

TEST_F(V4l2CaptureTest, OtherCameraFormatsAreConvertedToBottomUpBgr)
{
	const struct {
		uint32_t pixelFormat;
		// These are the expected bytes in the capture's B, G, R output order, not the camera's
		// order.
		int top[3], bottom[3]; // B, G, R
		// The tolerance is 0 for RGB24 and GREY, whose conversion is exact. It is 50 for the 4:2:0
		// formats, where converting YUV back to RGB is only approximate.
		int tolerance;
	} cases[] = {
	    {V4L2_PIX_FMT_RGB24, {0, 0, 255}, {255, 0, 0}, 0},
	    {V4L2_PIX_FMT_GREY, {200, 200, 200}, {50, 50, 50}, 0},
	    {V4L2_PIX_FMT_YUV420, {0, 0, 255}, {255, 0, 0}, 50},
	    {V4L2_PIX_FMT_NV12, {0, 0, 255}, {255, 0, 0}, 50},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(FourccText(c.pixelFormat));
		// Every case replaces the fake's formats with the case's format at index 0 and H264 at
		// index 1, both 8 x 4, before the camera is opened.
		fake_->setFormats({{c.pixelFormat, {{8, 4}}}, {V4L2_PIX_FMT_H264, {{8, 4}}}});
		const std::unique_ptr<CaptureDevice> device = openCamera();
		ASSERT_EQ(device->setFormat(0), CaptureStatus::Ok);
		EXPECT_EQ(device->setFormat(1), CaptureStatus::NotSupported); // nothing decodes H264
		// Index 0 is chosen again after the refused H264, so the stream runs with the convertible
		// format whatever the refusal left behind.
		ASSERT_EQ(device->setFormat(0), CaptureStatus::Ok);
		fake_->setPayload(RedOverBlue(c.pixelFormat));
		FrameCollector frames(8 * 3);
		ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
		const auto samples = frames.waitFor(3);
		ASSERT_EQ(device->stop(), CaptureStatus::Ok);
		for (const auto &s : samples) {
			// The output is 8 * 4 * 3 = 96 bytes of BGR, whatever the camera's format.
			ASSERT_EQ(s.length, 8u * 4 * 3);
			for (size_t x = 0; x < 8; ++x) {
				// The first row is the picture's bottom, so it is checked against the bottom
				// colour. The message prints the actual bytes to make a conversion error readable.
				EXPECT_TRUE(PixelNear(s.firstRow, x, c.bottom[0], c.bottom[1],
						      c.bottom[2], c.tolerance))
				    << x << ": " << int(s.firstRow[x * 3]) << ","
				    << int(s.firstRow[x * 3 + 1]) << "," << int(s.firstRow[x * 3 + 2]);
				EXPECT_TRUE(PixelNear(s.lastRow, x, c.top[0], c.top[1], c.top[2],
						      c.tolerance))
				    << x;
			}
		}
	}
}

TEST_F(V4l2CaptureTest, UnplugWhileStreamingEndsInFailedReads)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	ASSERT_EQ(device->setFormat(capabilityIndex(*device, kFourccYuy2, 16, 8)), CaptureStatus::Ok);
	fake_->setPayload(RedOverBlueYuyv(16, 8, 16 * 2 + 8));
	FrameCollector frames(16 * 3);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	// At least two good frames arrive before the camera goes away, so the stream is known to be
	// running.
	frames.waitFor(2);
	fake_->unplug();
	// The count is taken at the unplug. The sample at index `before` may already have been in
	// flight, so the checks begin one after it.
	const size_t before = frames.samples().size();
	const auto samples = frames.waitFor(before + 4);
	for (size_t i = before + 1; i < samples.size(); ++i)
		EXPECT_EQ(samples[i].length, 0u) << i;
	// Stopping a stream whose camera is gone still succeeds.
	EXPECT_EQ(device->stop(), CaptureStatus::Ok);

	PropertyRange range;
	// The open instance now answers property queries and start with DeviceLost instead of Failed.
	EXPECT_EQ(device->propertyRange(PropertyFamily::VideoProcAmp, kVideoProcBrightness, range),
		  CaptureStatus::DeviceLost);
	EXPECT_EQ(device->start(frames.callback()), CaptureStatus::DeviceLost);
	std::vector<CaptureDeviceInfo> devices;
	// Listing again succeeds and drops the unplugged USB camera, leaving only the platform camera.
	ASSERT_EQ(system_.listDevices(devices), CaptureStatus::Ok);
	ASSERT_EQ(devices.size(), 1u);
	EXPECT_EQ(devices[0].friendlyName, "Platform Cam");
}

TEST_F(V4l2CaptureTest, PropertiesMapOntoControls)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	PropertyRange range;
	long value = 0, flags = 0;

	ASSERT_EQ(device->propertyRange(PropertyFamily::VideoProcAmp, kVideoProcBrightness, range),
		  CaptureStatus::Ok);
	// These numbers are the fake's brightness control: a range of -64 to 64 with a default of 0,
	// and a current value of 10 below.
	EXPECT_EQ(range.min, -64);
	EXPECT_EQ(range.max, 64);
	EXPECT_EQ(range.defaultValue, 0);
	// Brightness has no automatic mode, so its only flag is manual.
	EXPECT_EQ(range.flags, kPropertyFlagManual);
	ASSERT_EQ(device->property(PropertyFamily::VideoProcAmp, kVideoProcBrightness, value, flags),
		  CaptureStatus::Ok);
	EXPECT_EQ(value, 10);
	EXPECT_EQ(device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcBrightness, -20,
				      kPropertyFlagManual),
		  CaptureStatus::Ok);
	// A manual brightness is written straight to the V4L2 brightness control.
	EXPECT_EQ(fake_->control(V4L2_CID_BRIGHTNESS), -20);
	// 65 is one above the maximum of 64, so it is refused with InvalidArgument.
	EXPECT_EQ(device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcBrightness, 65,
				      kPropertyFlagManual),
		  CaptureStatus::InvalidArgument);

	// Exposure: automatic (aperture priority) until given a value, which leaves automatic.
	ASSERT_EQ(device->propertyRange(PropertyFamily::CameraControl, kCameraControlExposure, range),
		  CaptureStatus::Ok);
	// Exposure offers auto as well as manual because the fake has an automatic exposure control
	// beside the absolute one.
	EXPECT_EQ(range.flags, kPropertyFlagAuto | kPropertyFlagManual);
	device->property(PropertyFamily::CameraControl, kCameraControlExposure, value, flags);
	EXPECT_EQ(flags, kPropertyFlagAuto);
	// A manual value first takes the automatic control to V4L2_EXPOSURE_MANUAL and then writes the
	// absolute value, as the two checks below show.
	ASSERT_EQ(device->setProperty(PropertyFamily::CameraControl, kCameraControlExposure, 100,
				      kPropertyFlagManual),
		  CaptureStatus::Ok);
	EXPECT_EQ(fake_->control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
	EXPECT_EQ(fake_->control(V4L2_CID_EXPOSURE_ABSOLUTE), 100);
	device->property(PropertyFamily::CameraControl, kCameraControlExposure, value, flags);
	EXPECT_EQ(value, 100);
	EXPECT_EQ(flags, kPropertyFlagManual);
	// With the auto flag, the automatic control goes back to aperture priority.
	ASSERT_EQ(device->setProperty(PropertyFamily::CameraControl, kCameraControlExposure, 0,
				      kPropertyFlagAuto),
		  CaptureStatus::Ok);
	EXPECT_EQ(fake_->control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);

	// Colour enable is the absence of the black-and-white effect.
	device->property(PropertyFamily::VideoProcAmp, kVideoProcColorEnable, value, flags);
	EXPECT_EQ(value, 1);
	// Setting colour enable to 0 writes the black-and-white colour effect.
	device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcColorEnable, 0,
			    kPropertyFlagManual);
	EXPECT_EQ(fake_->control(V4L2_CID_COLORFX), V4L2_COLORFX_BW);

	EXPECT_TRUE(device->hasProperties(PropertyFamily::CameraControl));
	// Roll, pan and gain have no matching control on this fake, and -1 is not a property id at
	// all. Each gives NotSupported for both the range and the setter.
	for (auto [family, property] :
	     {std::pair{PropertyFamily::CameraControl, static_cast<int>(kCameraControlRoll)},
	      std::pair{PropertyFamily::CameraControl, static_cast<int>(kCameraControlPan)},
	      std::pair{PropertyFamily::VideoProcAmp, static_cast<int>(kVideoProcGain)},
	      std::pair{PropertyFamily::VideoProcAmp, -1}}) {
		EXPECT_EQ(device->propertyRange(family, property, range), CaptureStatus::NotSupported);
		EXPECT_EQ(device->setProperty(family, property, 1, kPropertyFlagManual),
			  CaptureStatus::NotSupported);
	}
}

TEST_F(V4l2CaptureTest, ARefusedManualValueChangesNothingOnTheCamera)
{
	// Focus, white balance and gain each get a value control and an automatic switch, so that
	// every case below has an automatic mode that it must not leave.
	fake_->setControl(V4L2_CID_FOCUS_ABSOLUTE, {0, 1023, 1, 68, 68, {}});
	fake_->setControl(V4L2_CID_FOCUS_AUTO, {0, 1, 1, 1, 1, {}});
	fake_->setControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, {2800, 6500, 1, 4600, 4600, {}});
	fake_->setControl(V4L2_CID_AUTO_WHITE_BALANCE, {0, 1, 1, 1, 1, {}});
	fake_->setControl(V4L2_CID_GAIN, {0, 255, 1, 32, 32, {}});
	fake_->setControl(V4L2_CID_AUTOGAIN, {0, 1, 1, 1, 1, {}});
	// The camera is opened after the controls are added, so the device sees them.
	const std::unique_ptr<CaptureDevice> device = openCamera();
	const struct {
		const char *name;
		PropertyFamily family;
		int property;
		long value;
		uint32_t valueId, autoId;
		int32_t value0, auto0; // what the camera holds throughout
		// When this is set, the fake rejects writes to the value control even for a value inside
		// its range.
		bool driverRefuses;
		// Values out of range are refused as InvalidArgument. A write the driver refuses gives
		// Failed.
		CaptureStatus result;
	} cases[] = {
	    {"exposure -7, as a Windows host passes it", PropertyFamily::CameraControl,
	     kCameraControlExposure, -7, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, 250,
	     V4L2_EXPOSURE_APERTURE_PRIORITY, false, CaptureStatus::InvalidArgument},
	    {"exposure above its range", PropertyFamily::CameraControl, kCameraControlExposure,
	     2048, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, 250,
	     V4L2_EXPOSURE_APERTURE_PRIORITY, false, CaptureStatus::InvalidArgument},
	    {"focus", PropertyFamily::CameraControl, kCameraControlFocus, 1024,
	     V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, 68, 1, false,
	     CaptureStatus::InvalidArgument},
	    {"white balance", PropertyFamily::VideoProcAmp, kVideoProcWhiteBalance, 2000,
	     V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, 4600, 1, false,
	     CaptureStatus::InvalidArgument},
	    {"gain", PropertyFamily::VideoProcAmp, kVideoProcGain, -1, V4L2_CID_GAIN,
	     V4L2_CID_AUTOGAIN, 32, 1, false, CaptureStatus::InvalidArgument},
	    {"a value in range that the driver refuses", PropertyFamily::CameraControl,
	     kCameraControlFocus, 100, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, 68, 1, true,
	     CaptureStatus::Failed},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Refused writes are switched on only for the last case, so the earlier cases run against
		// a fake that accepts writes.
		if (c.driverRefuses)
			fake_->refuseWrites(c.valueId);
		EXPECT_EQ(device->setProperty(c.family, c.property, c.value, kPropertyFlagManual),
		          c.result);
		// The automatic mode must hold its old value in every case. A refused value, whether the
		// range check or the driver rejects it, must not leave the camera switched to manual.
		EXPECT_EQ(fake_->control(c.autoId), c.auto0) << "the automatic mode was left";
		EXPECT_EQ(fake_->control(c.valueId), c.value0);
		long value = 0, flags = 0;
		ASSERT_EQ(device->property(c.family, c.property, value, flags), CaptureStatus::Ok);
		// Because the automatic control never changed, the property still reads as automatic
		// afterwards.
		EXPECT_EQ(flags, kPropertyFlagAuto);
	}
}

TEST_F(V4l2CaptureTest, AnAutomaticModeThatCannotBeReadIsStillLeftForAManualValue)
{
	// When the automatic mode cannot be read, the device cannot learn the current mode. It must
	// still write manual before the value, or the value would be ignored under auto.
	fake_->refuseReads(V4L2_CID_EXPOSURE_AUTO);
	const std::unique_ptr<CaptureDevice> device = openCamera();
	ASSERT_EQ(device->setProperty(PropertyFamily::CameraControl, kCameraControlExposure, 100,
	                              kPropertyFlagManual),
	          CaptureStatus::Ok);
	EXPECT_EQ(fake_->control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
	EXPECT_EQ(fake_->control(V4L2_CID_EXPOSURE_ABSOLUTE), 100);
}

TEST_F(V4l2CaptureTest, AFrameTimeIsOfferedToTheCameraWhichTellsWhatItGranted)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	ASSERT_EQ(device->setFormat(0), CaptureStatus::Ok);
	const struct {
		// The frame time is in 100 ns units, so 333333 is 1/30 s. The second case asks for 400000,
		// which is 1/25 s.
		int64_t asked, granted; // 100 ns units
		uint32_t rate;          // the camera's frames a second afterwards
	} cases[] = {
	    {333333, 333333, 30},
	    {400000, 333333, 30}, // 25 a second: its nearest is 30
	    {2000000, 2000000, 5},
	    {666667, 666666, 15},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.asked);
		int64_t frameTime = c.asked;
		// setFrameTime is in/out: it writes back the frame time the camera granted.
		EXPECT_EQ(device->setFrameTime(frameTime), CaptureStatus::Ok);
		// The granted time follows from the camera's rate: for 15 a second, 10000000 / 15 =
		// 666666.67, truncated to 666666.
		EXPECT_EQ(frameTime, c.granted);
		// The fake stores its interval as 1/rate, so the numerator stays 1 and the denominator is
		// the frame rate.
		EXPECT_EQ(fake_->interval().numerator, 1u);
		EXPECT_EQ(fake_->interval().denominator, c.rate);
	}
	// A camera whose rate cannot be chosen tells the one it runs at.
	fake_->setFixedRate();
	int64_t frameTime = 333333;
	EXPECT_EQ(device->setFrameTime(frameTime), CaptureStatus::NotSupported);
	EXPECT_EQ(frameTime, 666666);
	EXPECT_EQ(fake_->interval().denominator, 15u);
}

TEST_F(V4l2CaptureTest, ASizeRangeIsOfferedAtItsCommonSizesAndTakesAnySizeOnItsSteps)
{
	// The fields in order are min, max and step width, then min, max and step height: widths 16 to
	// 1920 in steps of 16, heights 16 to 1080 in steps of 8.
	const v4l2_frmsize_stepwise range{16, 1920, 16, 16, 1080, 8};
	fake_->setFormats({{V4L2_PIX_FMT_MJPEG, {{32, 32}}},
	                   {V4L2_PIX_FMT_YUYV, {}, V4L2_FRMSIZE_TYPE_STEPWISE, range}});
	const std::unique_ptr<CaptureDevice> device = openCamera();
	std::vector<CaptureCapability> caps;
	ASSERT_EQ(device->capabilities(caps), CaptureStatus::Ok);
	// The list holds the discrete MJPG size, the range's largest size and at least some common
	// sizes.
	ASSERT_GT(caps.size(), 3u);
	EXPECT_EQ(std::tuple(caps[0].subtype, caps[0].width, caps[0].height),
	          std::tuple(kFourccMjpg, 32, 32));
	// A discrete size has a zero step, which tells it apart from sizes that come from a range.
	EXPECT_EQ(caps[0].stepWidth, 0) << "a size of its own carries no range";
	// The largest first, then the common sizes on the steps.
	EXPECT_EQ(std::pair(caps[1].width, caps[1].height), std::pair(1920, 1080));
	std::vector<std::pair<int, int>> sizes;
	for (size_t i = 1; i < caps.size(); ++i) {
		const CaptureCapability &cap = caps[i];
		sizes.emplace_back(cap.width, cap.height);
		EXPECT_EQ(cap.subtype, kFourccYuy2);
		EXPECT_EQ(std::tuple(cap.minWidth, cap.maxWidth, cap.stepWidth, cap.minHeight,
		                     cap.maxHeight, cap.stepHeight),
		          std::tuple(16, 1920, 16, 16, 1080, 8));
		// Every offered size lies on the grid of steps. For example 1920 gives (1920 - 16) % 16 =
		// 0, and 1080 gives 1064 % 8 = 0.
		EXPECT_TRUE(cap.width <= 1920 && cap.height <= 1080 && (cap.width - 16) % 16 == 0 &&
		            (cap.height - 16) % 8 == 0)
		    << cap.width << "x" << cap.height;
	}
	// Common sizes are offered when they lie on the grid, for example 640 x 480: 624 % 16 = 0 and
	// 464 % 8 = 0.
	for (std::pair<int, int> common :
	     {std::pair(640, 480), std::pair(1280, 720), std::pair(320, 240), std::pair(800, 600)})
		EXPECT_NE(std::find(sizes.begin(), sizes.end(), common), sizes.end())
		    << common.first << "x" << common.second;

	// Capability 1 is a size from the range, so any size on its grid is accepted: 1008 gives 992 %
	// 16 = 0, and 704 gives 688 % 8 = 0.
	EXPECT_EQ(device->setFormatSize(1, 1008, 704), CaptureStatus::Ok);
	EXPECT_EQ(fake_->currentFormat().width, 1008u);
	EXPECT_EQ(fake_->currentFormat().height, 704u);
	// 1000 is off the grid (984 % 16 = 8), 1936 is above the maximum width, 1088 is above the
	// maximum height, and 0 x 0 is below both minimums.
	for (std::pair<int, int> refused :
	     {std::pair(1000, 704), std::pair(1936, 704), std::pair(1008, 1088), std::pair(0, 0)}) {
		EXPECT_EQ(device->setFormatSize(1, refused.first, refused.second),
		          CaptureStatus::InvalidArgument)
		    << refused.first << "x" << refused.second;
	}
	// Capability 0 is a discrete 32 x 32 size with no range, so it takes only its own size.
	EXPECT_EQ(device->setFormatSize(0, 16, 16), CaptureStatus::InvalidArgument);
	EXPECT_EQ(device->setFormatSize(0, 32, 32), CaptureStatus::Ok);
}
