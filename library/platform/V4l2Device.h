// One opened V4L2 capture node: its formats and frame rate (V4l2Device.cpp), its stream
// (V4l2Stream.cpp) and its controls as the two property families (V4l2Controls.cpp).
#pragma once

#include <libv4lconvert.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFrames.h"
#include "FrameConvert.h"
#include "V4l2Capture.h"

namespace vimbrel {

// Errors that mean the device has gone.
inline bool isLostError(int error)
{
	return error == ENODEV || error == ENXIO || error == EIO;
}

// The formats converted here; libv4lconvert converts the others.
inline bool convertedByUs(uint32_t pixelFormat)
{
	return pixelFormat == V4L2_PIX_FMT_YUYV || pixelFormat == V4L2_PIX_FMT_MJPEG ||
	       pixelFormat == V4L2_PIX_FMT_JPEG;
}

// A property's V4L2 control and the control of its automatic mode (V4l2Controls.cpp).
struct ControlMap;

class V4l2Device : public CaptureDevice
{
public:
	V4l2Device(std::shared_ptr<V4l2DeviceOps> ops, int fd, CaptureDeviceInfo info,
		   std::string path);
	~V4l2Device() override;

	const CaptureDeviceInfo &info() const override { return info_; }
	std::string nodePath() const override { return path_; }

	CaptureStatus capabilities(std::vector<CaptureCapability> &caps) override;
	CaptureStatus setFormat(int capabilityIndex) override;
	CaptureStatus setFormatSize(int capabilityIndex, int width, int height) override;
	CaptureStatus setFrameTime(int64_t &frameTime) override;

	CaptureStatus start(FrameCallback callback) override;
	CaptureStatus stop() override;
	size_t copyLastFrame(std::vector<uint8_t> &frame) override;

	bool hasProperties(PropertyFamily family) override;
	CaptureStatus propertyRange(PropertyFamily family, int property,
				    PropertyRange &range) override;
	CaptureStatus property(PropertyFamily family, int property, long &value,
			       long &flags) override;
	CaptureStatus setProperty(PropertyFamily family, int property, long value,
				  long flags) override;

private:
	struct MappedBuffer {
		void *address = nullptr;
		size_t length = 0;
	};

	static CaptureStatus errorStatus()
	{
		return isLostError(errno) ? CaptureStatus::DeviceLost : CaptureStatus::Failed;
	}

	// Formats and sizes.
	CaptureStatus applyFormat(uint32_t subtype, int width, int height);
	void readCapabilities();
	void addSizeRange(uint32_t subtype, const v4l2_frmsize_stepwise &range);

	// Controls.
	CaptureStatus queryControl(uint32_t id, v4l2_queryctrl &query);
	int autoValue(const ControlMap &map, bool on);

	// The stream.
	CaptureStatus mapBuffers();
	void unmapBuffers();
	bool prepareConverter(const v4l2_format &source);
	bool convertWithLibrary(const uint8_t *data, size_t used);
	bool convert(const uint8_t *data, size_t used, uint8_t *dst);
	void deliverEmpty() { callback_(nullptr, 0); }
	void runLost();
	void run();
	void handleBuffer(const v4l2_buffer &buf);

	std::shared_ptr<V4l2DeviceOps> ops_;
	const int fd_;
	const CaptureDeviceInfo info_;
	const std::string path_;
	std::vector<CaptureCapability> caps_;

	// Format and buffers: set while no stream runs, read by the streaming thread.
	bool formatSet_ = false;
	uint32_t pixelFormat_ = 0;
	int width_ = 0;
	int height_ = 0;
	size_t bytesPerLine_ = 0;
	std::vector<MappedBuffer> buffers_;
	MjpegDecoder decoder_;
	v4lconvert_data *converter_ = nullptr;
	v4l2_format sourceFormat_{};
	v4l2_format targetFormat_{};
	std::vector<uint8_t> converted_; // the library's top-down frame
	FrameCallback callback_;
	CaptureFrames frames_;

	std::thread thread_;
	std::atomic<std::thread::id> streamThread_{}; // set by the streaming thread itself
	int wakeFd_ = -1;
	std::atomic<bool> stopRequested_{false};
	std::atomic<bool> lost_{false};
};

} // namespace vimbrel
