// An opened V4L2 capture node: its formats, the sizes of its size ranges and its frame rate.
#include "V4l2Device.h"

#include <libv4l-plugin.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <utility>

namespace vimbrel {

namespace {

uint32_t subtypeOf(uint32_t pixelFormat)
{
	return pixelFormat == V4L2_PIX_FMT_YUYV ? kFourccYuy2 : pixelFormat;
}

uint32_t pixelFormatOf(uint32_t subtype)
{
	return subtype == kFourccYuy2 ? V4L2_PIX_FMT_YUYV : subtype;
}

// The sizes a camera that takes a range of sizes is offered at, where they lie on its steps.
constexpr std::pair<int, int> kCommonSizes[] = {
    {160, 120},   {176, 144},   {320, 180},   {320, 240},   {352, 288},   {424, 240},
    {640, 360},   {640, 480},   {800, 448},   {800, 600},   {848, 480},   {960, 540},
    {1024, 768},  {1280, 720},  {1280, 960},  {1280, 1024}, {1600, 1200}, {1920, 1080},
    {2048, 1536}, {2560, 1440}, {2592, 1944}, {3264, 2448}, {3672, 2856}, {3840, 2160},
    {4000, 3000}, {4096, 2160},
};

// A time per frame in 100 ns units, cut down as 10000000 / rate is, so that a whole rate
// comes back whole; 0 when the fraction says nothing.
int64_t frameTimeOf(const v4l2_fract &fraction)
{
	if (fraction.numerator == 0 || fraction.denominator == 0)
		return 0;
	const uint64_t scaled = static_cast<uint64_t>(fraction.numerator) * 10000000u;
	return static_cast<int64_t>(scaled / fraction.denominator);
}

// libv4lconvert reaches the device through the same operations as we do (fakes in tests).
int convertIoctl(void *ops, int fd, unsigned long request, void *arg)
{
	return static_cast<V4l2DeviceOps *>(ops)->ioctl(fd, request, arg);
}

ssize_t convertNoReadWrite(void *, int, void *, size_t)
{
	errno = ENOSYS;
	return -1;
}

ssize_t convertNoWrite(void *, int, const void *, size_t)
{
	errno = ENOSYS;
	return -1;
}

const libv4l_dev_ops kConvertDevOps = {nullptr, nullptr, convertIoctl, convertNoReadWrite,
				       convertNoWrite, nullptr, nullptr, nullptr, nullptr,
				       nullptr, nullptr, nullptr};

} // namespace

V4l2Device::V4l2Device(std::shared_ptr<V4l2DeviceOps> ops, int fd, CaptureDeviceInfo info,
		       std::string path)
	: ops_(std::move(ops)), fd_(fd), info_(std::move(info)), path_(std::move(path))
{
	readCapabilities();
}

V4l2Device::~V4l2Device()
{
	stop();
	if (converter_)
		v4lconvert_destroy(converter_);
	ops_->close(fd_);
}

CaptureStatus V4l2Device::capabilities(std::vector<CaptureCapability> &caps)
{
	// Read, even when the camera offers none: that is no failure of the query.
	caps = caps_;
	return CaptureStatus::Ok;
}

CaptureStatus V4l2Device::setFormat(int capabilityIndex)
{
	if (capabilityIndex < 0 || capabilityIndex >= static_cast<int>(caps_.size()))
		return CaptureStatus::InvalidArgument;
	const CaptureCapability &cap = caps_[capabilityIndex];
	return applyFormat(cap.subtype, cap.width, cap.height);
}

CaptureStatus V4l2Device::setFormatSize(int capabilityIndex, int width, int height)
{
	if (capabilityIndex < 0 || capabilityIndex >= static_cast<int>(caps_.size()) ||
	    !OffersSize(caps_[capabilityIndex], width, height))
		return CaptureStatus::InvalidArgument;
	return applyFormat(caps_[capabilityIndex].subtype, width, height);
}

CaptureStatus V4l2Device::setFrameTime(int64_t &frameTime)
{
	const int64_t wanted = frameTime;
	frameTime = 0;
	v4l2_streamparm parm{};
	parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	if (ops_->ioctl(fd_, VIDIOC_G_PARM, &parm) < 0)
		return isLostError(errno) ? CaptureStatus::DeviceLost
		                          : CaptureStatus::NotSupported;
	if (!(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
		frameTime = frameTimeOf(parm.parm.capture.timeperframe);
		return CaptureStatus::NotSupported;
	}
	if (wanted <= 0 || wanted > UINT32_MAX) {
		frameTime = frameTimeOf(parm.parm.capture.timeperframe);
		return CaptureStatus::InvalidArgument;
	}
	const v4l2_fract current = parm.parm.capture.timeperframe;
	parm.parm.capture.timeperframe = {static_cast<uint32_t>(wanted), 10000000u};
	if (ops_->ioctl(fd_, VIDIOC_S_PARM, &parm) < 0) {
		const CaptureStatus s = errorStatus();
		frameTime = frameTimeOf(current);
		return s;
	}
	// The driver writes back the interval it chose, usually the nearest it has.
	frameTime = frameTimeOf(parm.parm.capture.timeperframe);
	return CaptureStatus::Ok;
}

CaptureStatus V4l2Device::applyFormat(uint32_t subtype, int width, int height)
{
	if (thread_.joinable())
		return CaptureStatus::Failed;
	const uint32_t pixelFormat = pixelFormatOf(subtype);
	const bool ours = convertedByUs(pixelFormat);
	if (!ours && !converter_)
		converter_ = v4lconvert_create_with_dev_ops(fd_, ops_.get(), &kConvertDevOps);
	if (!ours && !converter_)
		return CaptureStatus::NotSupported;
	formatSet_ = false;
	v4l2_format fmt{};
	fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	fmt.fmt.pix.width = static_cast<uint32_t>(width);
	fmt.fmt.pix.height = static_cast<uint32_t>(height);
	fmt.fmt.pix.pixelformat = pixelFormat;
	fmt.fmt.pix.field = V4L2_FIELD_ANY;
	if (ops_->ioctl(fd_, VIDIOC_S_FMT, &fmt) < 0)
		return errorStatus();
	// The driver may adjust a request; a different result is not the size asked for.
	if (fmt.fmt.pix.pixelformat != pixelFormat ||
	    fmt.fmt.pix.width != static_cast<uint32_t>(width) ||
	    fmt.fmt.pix.height != static_cast<uint32_t>(height))
		return CaptureStatus::Failed;
	pixelFormat_ = pixelFormat;
	width_ = width;
	height_ = height;
	bytesPerLine_ = std::max<size_t>(fmt.fmt.pix.bytesperline,
					 static_cast<size_t>(width_) * 2);
	if (!ours && !prepareConverter(fmt))
		return CaptureStatus::NotSupported;
	formatSet_ = true;
	return CaptureStatus::Ok;
}

void V4l2Device::readCapabilities()
{
	v4l2_format current{};
	current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	const bool haveCurrent = ops_->ioctl(fd_, VIDIOC_G_FMT, &current) == 0 &&
	                         current.fmt.pix.width > 0 && current.fmt.pix.height > 0;
	for (uint32_t f = 0;; ++f) {
		v4l2_fmtdesc desc{};
		desc.index = f;
		desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		if (ops_->ioctl(fd_, VIDIOC_ENUM_FMT, &desc) < 0)
			break;
		const uint32_t subtype = subtypeOf(desc.pixelformat);
		for (uint32_t s = 0;; ++s) {
			v4l2_frmsizeenum size{};
			size.index = s;
			size.pixel_format = desc.pixelformat;
			if (ops_->ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
				// A driver that cannot list its sizes still streams at its
				// current one.
				if (s == 0 && haveCurrent &&
				    current.fmt.pix.pixelformat == desc.pixelformat)
					caps_.push_back(
					    {subtype,
					     static_cast<int>(current.fmt.pix.width),
					     static_cast<int>(current.fmt.pix.height)});
				break;
			}
			if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
				caps_.push_back({subtype,
				                 static_cast<int>(size.discrete.width),
				                 static_cast<int>(size.discrete.height)});
				continue;
			}
			addSizeRange(subtype, size.stepwise);
			break;
		}
	}
}

// A range of sizes: its largest first, then the common sizes on its steps, largest
// first; each carries the range, so any size of it can be asked for.
void V4l2Device::addSizeRange(uint32_t subtype, const v4l2_frmsize_stepwise &range)
{
	CaptureCapability cap;
	cap.subtype = subtype;
	cap.minWidth = static_cast<int>(range.min_width);
	cap.maxWidth = static_cast<int>(range.max_width);
	cap.stepWidth = std::max(1, static_cast<int>(range.step_width));
	cap.minHeight = static_cast<int>(range.min_height);
	cap.maxHeight = static_cast<int>(range.max_height);
	cap.stepHeight = std::max(1, static_cast<int>(range.step_height));
	if (cap.maxWidth <= 0 || cap.maxHeight <= 0)
		return;
	cap.width = cap.maxWidth;
	cap.height = cap.maxHeight;
	caps_.push_back(cap);
	for (auto it = std::rbegin(kCommonSizes); it != std::rend(kCommonSizes); ++it) {
		if ((it->first == cap.width && it->second == cap.height) ||
		    !OffersSize(cap, it->first, it->second))
			continue;
		CaptureCapability common = cap;
		common.width = it->first;
		common.height = it->second;
		caps_.push_back(common);
	}
}

} // namespace vimbrel
