// The fixtures and frames of the tests of the V4L2 capture over the fake camera.
#pragma once

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeV4l2.h"
#include "platform/Capture.h"
#include "platform/V4l2Capture.h"
#include "support/TempDir.h"

namespace vimbrel::test {

class V4l2CaptureTest : public ::testing::Test
{
protected:
	std::unique_ptr<CaptureDevice> openCamera()
	{
		std::unique_ptr<CaptureDevice> device;
		EXPECT_EQ(system_.openDevice(0, device), CaptureStatus::Ok);
		return device;
	}

	int capabilityIndex(CaptureDevice &device, uint32_t subtype, int width, int height)
	{
		std::vector<CaptureCapability> caps;
		device.capabilities(caps);
		for (size_t i = 0; i < caps.size(); ++i)
			if (caps[i].subtype == subtype && caps[i].width == width &&
			    caps[i].height == height)
				return static_cast<int>(i);
		ADD_FAILURE() << "no capability " << FourccText(subtype);
		return -1;
	}

	std::shared_ptr<FakeV4l2> fake_ = std::make_shared<FakeV4l2>();
	V4l2CaptureSystem system_{fake_};
};

// YUYV rows: the top half of the picture red, the bottom half blue.
inline std::vector<uint8_t> RedOverBlueYuyv(int width, int height, size_t stride)
{
	std::vector<uint8_t> frame(stride * height, 0);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; x += 2) {
			static const uint8_t red[4] = {81, 90, 81, 240}, blue[4] = {41, 240, 41, 110};
			std::memcpy(&frame[y * stride + x * 2], y < height / 2 ? red : blue, 4);
		}
	return frame;
}

inline std::vector<uint8_t> SolidJpeg(int width, int height, uint8_t b, uint8_t g, uint8_t r)
{
	std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
	for (size_t i = 0; i < bgr.size(); i += 3) {
		bgr[i] = b;
		bgr[i + 1] = g;
		bgr[i + 2] = r;
	}
	tjhandle handle = tjInitCompress();
	unsigned char *jpeg = nullptr;
	unsigned long size = 0;
	tjCompress2(handle, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size,
		    TJSAMP_422, 90, 0);
	std::vector<uint8_t> out(jpeg, jpeg + size);
	tjFree(jpeg);
	tjDestroy(handle);
	return out;
}

inline bool PixelNear(const std::vector<uint8_t> &row, size_t x, int b, int g, int r, int tolerance)
{
	return std::abs(row.at(x * 3) - b) <= tolerance &&
	       std::abs(row.at(x * 3 + 1) - g) <= tolerance &&
	       std::abs(row.at(x * 3 + 2) - r) <= tolerance;
}

// The capture layer and the slots over the fake camera.
class V4l2CaptureLayerTest : public V4l2CaptureTest
{
protected:
	V4l2CaptureLayerTest()
	{
		// The first scanner identifier, "VID_XXXX&PID_XXXX", so that slots list the camera.
		const std::string ids = VIMBREL_CAMERA_TYPE0_ID1;
		fake_->setUsbIds(
		    static_cast<uint16_t>(std::strtoul(ids.substr(4, 4).c_str(), nullptr, 16)),
		    static_cast<uint16_t>(std::strtoul(ids.substr(13, 4).c_str(), nullptr, 16)));
		SetCaptureSystemForTest(&system_);
	}
	~V4l2CaptureLayerTest() override { SetCaptureSystemForTest(nullptr); }

	ScopedHome home_; // the library log
};

} // namespace vimbrel::test
