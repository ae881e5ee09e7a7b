// V4L2 capture: listing through libudev, formats, mmap streaming on a thread of its own,
// controls mapped onto the two property families.
#include "V4l2Capture.h"

#include <fcntl.h>
#include <libudev.h>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "CaptureFrames.h"
#include "FrameConvert.h"

namespace vimbrel {

namespace {

// Longest wait for a frame before the stream reports a sample without data.
constexpr int kFrameTimeoutMs = 2000;
// Pace of the empty samples of a stream whose device has gone.
constexpr auto kLostSamplePeriod = std::chrono::milliseconds(33);
constexpr unsigned kBufferCount = 4;

bool isLostError(int error)
{
	return error == ENODEV || error == ENXIO || error == EIO;
}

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

bool convertedByUs(uint32_t pixelFormat)
{
	return pixelFormat == V4L2_PIX_FMT_YUYV || pixelFormat == V4L2_PIX_FMT_MJPEG ||
	       pixelFormat == V4L2_PIX_FMT_JPEG;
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

// ---- Real system calls ----

int nodeNumber(const std::string &sysName)
{
	size_t i = sysName.size();
	while (i > 0 && sysName[i - 1] >= '0' && sysName[i - 1] <= '9')
		--i;
	return i < sysName.size() ? std::atoi(sysName.c_str() + i) : -1;
}

class LinuxV4l2Ops : public V4l2DeviceOps
{
public:
	bool listNodes(std::vector<V4l2Node> &nodes) override
	{
		nodes.clear();
		udev *u = udev_new();
		if (!u)
			return false;
		udev_enumerate *e = udev_enumerate_new(u);
		bool ok = e && udev_enumerate_add_match_subsystem(e, "video4linux") >= 0 &&
			  udev_enumerate_scan_devices(e) >= 0;
		if (ok) {
			udev_list_entry *entry;
			udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
			{
				udev_device *dev = udev_device_new_from_syspath(
					u, udev_list_entry_get_name(entry));
				if (!dev)
					continue;
				addNode(dev, nodes);
				udev_device_unref(dev);
			}
		}
		if (e)
			udev_enumerate_unref(e);
		udev_unref(u);
		std::sort(nodes.begin(), nodes.end(), [](const V4l2Node &a, const V4l2Node &b) {
			return nodeNumber(a.sysName) < nodeNumber(b.sysName);
		});
		return ok;
	}

	int open(const std::string &path) override
	{
		return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
	}
	int close(int fd) override { return ::close(fd); }
	int ioctl(int fd, unsigned long request, void *arg) override
	{
		int r;
		do {
			r = ::ioctl(fd, request, arg);
		} while (r == -1 && errno == EINTR);
		return r;
	}
	void *mmap(size_t length, int fd, off_t offset) override
	{
		return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
	}
	int munmap(void *address, size_t length) override { return ::munmap(address, length); }
	int poll(pollfd *fds, nfds_t count, int timeoutMs) override
	{
		return ::poll(fds, count, timeoutMs);
	}

private:
	static void addNode(udev_device *dev, std::vector<V4l2Node> &nodes)
	{
		const char *devnode = udev_device_get_devnode(dev);
		if (!devnode)
			return;
		V4l2Node node;
		node.path = devnode;
		node.sysName = udev_device_get_sysname(dev);
		udev_device *usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb",
										 "usb_device");
		const char *vid = usb ? udev_device_get_sysattr_value(usb, "idVendor") : nullptr;
		const char *pid = usb ? udev_device_get_sysattr_value(usb, "idProduct") : nullptr;
		if (vid && pid) {
			node.usb = true;
			node.vendorId = static_cast<uint16_t>(std::strtoul(vid, nullptr, 16));
			node.productId = static_cast<uint16_t>(std::strtoul(pid, nullptr, 16));
			udev_device *intf = udev_device_get_parent_with_subsystem_devtype(
				dev, "usb", "usb_interface");
			node.usbInterface = udev_device_get_sysname(intf ? intf : usb);
		}
		nodes.push_back(std::move(node));
	}
};

// ---- Controls ----

struct ControlMap {
	uint32_t valueId; // 0: no V4L2 control
	uint32_t autoId;  // 0: no automatic mode
};

// Indexed by the property numbers of Capture.h.
constexpr ControlMap kVideoProcControls[] = {
	{V4L2_CID_BRIGHTNESS, 0},
	{V4L2_CID_CONTRAST, 0},
	{V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
	{V4L2_CID_SATURATION, 0},
	{V4L2_CID_SHARPNESS, 0},
	{V4L2_CID_GAMMA, 0},
	{V4L2_CID_COLORFX, 0}, // colour enable: 1 = no effect, 0 = black and white
	{V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
	{V4L2_CID_BACKLIGHT_COMPENSATION, 0},
	{V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
};

constexpr ControlMap kCameraControls[] = {
	{V4L2_CID_PAN_ABSOLUTE, 0},
	{V4L2_CID_TILT_ABSOLUTE, 0},
	{0, 0}, // roll: V4L2 has no such control
	{V4L2_CID_ZOOM_ABSOLUTE, 0},
	{V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO},
	{V4L2_CID_IRIS_ABSOLUTE, 0},
	{V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
};

const ControlMap *findControl(PropertyFamily family, int property)
{
	if (family == PropertyFamily::VideoProcAmp) {
		if (property < 0 || property >= static_cast<int>(std::size(kVideoProcControls)))
			return nullptr;
		return &kVideoProcControls[property];
	}
	if (property < 0 || property >= static_cast<int>(std::size(kCameraControls)))
		return nullptr;
	return &kCameraControls[property];
}

// ---- One opened device ----

class V4l2Device : public CaptureDevice
{
public:
	V4l2Device(std::shared_ptr<V4l2DeviceOps> ops, int fd, CaptureDeviceInfo info,
		   std::string path)
		: ops_(std::move(ops)), fd_(fd), info_(std::move(info)), path_(std::move(path))
	{
		readCapabilities();
	}

	~V4l2Device() override
	{
		stop();
		if (converter_)
			v4lconvert_destroy(converter_);
		ops_->close(fd_);
	}

	const CaptureDeviceInfo &info() const override { return info_; }
	std::string nodePath() const override { return path_; }

	CaptureStatus capabilities(std::vector<CaptureCapability> &caps) override
	{
		// Read, even when the camera offers none: that is no failure of the query.
		caps = caps_;
		return CaptureStatus::Ok;
	}

	CaptureStatus setFormat(int capabilityIndex) override
	{
		if (capabilityIndex < 0 || capabilityIndex >= static_cast<int>(caps_.size()))
			return CaptureStatus::InvalidArgument;
		const CaptureCapability &cap = caps_[capabilityIndex];
		return applyFormat(cap.subtype, cap.width, cap.height);
	}

	CaptureStatus setFormatSize(int capabilityIndex, int width, int height) override
	{
		if (capabilityIndex < 0 || capabilityIndex >= static_cast<int>(caps_.size()) ||
		    !OffersSize(caps_[capabilityIndex], width, height))
			return CaptureStatus::InvalidArgument;
		return applyFormat(caps_[capabilityIndex].subtype, width, height);
	}

	CaptureStatus setFrameTime(int64_t &frameTime) override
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

	CaptureStatus applyFormat(uint32_t subtype, int width, int height)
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

	CaptureStatus start(FrameCallback callback) override
	{
		if (thread_.joinable())
			return CaptureStatus::Failed;
		if (!formatSet_) {
			const CaptureStatus s = setFormat(0);
			if (s != CaptureStatus::Ok)
				return s;
		}
		const CaptureStatus s = mapBuffers();
		if (s != CaptureStatus::Ok) {
			unmapBuffers();
			return s;
		}
		int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		if (ops_->ioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
			const CaptureStatus e = errorStatus();
			unmapBuffers();
			return e;
		}
		wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		if (wakeFd_ < 0) {
			ops_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
			unmapBuffers();
			return CaptureStatus::Failed;
		}
		frames_.allocate(static_cast<size_t>(width_) * height_ * 3);
		callback_ = std::move(callback);
		stopRequested_ = false;
		lost_ = false;
		thread_ = std::thread([this] { run(); });
		return CaptureStatus::Ok;
	}

	CaptureStatus stop() override
	{
		// From inside a callback: thread_ may still be in the middle of its assignment.
		if (std::this_thread::get_id() == streamThread_.load())
			return CaptureStatus::Failed;
		if (!thread_.joinable())
			return CaptureStatus::Ok;
		stopRequested_ = true;
		const uint64_t one = 1;
		if (::write(wakeFd_, &one, sizeof one) < 0)
			std::perror("capture: wake-up");
		thread_.join();
		streamThread_ = std::thread::id();
		::close(wakeFd_);
		wakeFd_ = -1;
		int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		ops_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
		unmapBuffers();
		callback_ = nullptr;
		return CaptureStatus::Ok;
	}

	size_t copyLastFrame(std::vector<uint8_t> &frame) override
	{
		return frames_.copyLast(frame);
	}

	bool hasProperties(PropertyFamily family) override
	{
		const int count = family == PropertyFamily::VideoProcAmp
					  ? static_cast<int>(std::size(kVideoProcControls))
					  : static_cast<int>(std::size(kCameraControls));
		PropertyRange range;
		for (int p = 0; p < count; ++p)
			if (propertyRange(family, p, range) == CaptureStatus::Ok)
				return true;
		return false;
	}

	CaptureStatus propertyRange(PropertyFamily family, int property,
				    PropertyRange &range) override
	{
		const ControlMap *map = findControl(family, property);
		if (!map || !map->valueId)
			return CaptureStatus::NotSupported;
		v4l2_queryctrl query{};
		const CaptureStatus s = queryControl(map->valueId, query);
		if (s != CaptureStatus::Ok)
			return s;
		if (map->valueId == V4L2_CID_COLORFX) {
			range = {0, 1, 1, query.default_value == V4L2_COLORFX_NONE ? 1 : 0,
				 kPropertyFlagManual};
			return CaptureStatus::Ok;
		}
		range.min = query.minimum;
		range.max = query.maximum;
		range.step = query.step;
		range.defaultValue = query.default_value;
		range.flags = kPropertyFlagManual | (autoValue(*map, true) >= 0 ? kPropertyFlagAuto : 0);
		return CaptureStatus::Ok;
	}

	CaptureStatus property(PropertyFamily family, int property, long &value,
			       long &flags) override
	{
		const ControlMap *map = findControl(family, property);
		if (!map || !map->valueId)
			return CaptureStatus::NotSupported;
		v4l2_control control{map->valueId, 0};
		if (ops_->ioctl(fd_, VIDIOC_G_CTRL, &control) < 0)
			return errorStatus();
		bool automatic = false;
		if (map->autoId) {
			v4l2_control autoControl{map->autoId, 0};
			if (ops_->ioctl(fd_, VIDIOC_G_CTRL, &autoControl) == 0)
				automatic = autoControl.value != autoValue(*map, false);
		}
		value = map->valueId == V4L2_CID_COLORFX ? (control.value == V4L2_COLORFX_NONE)
							 : control.value;
		flags = automatic ? kPropertyFlagAuto : kPropertyFlagManual;
		return CaptureStatus::Ok;
	}

	CaptureStatus setProperty(PropertyFamily family, int property, long value,
				  long flags) override
	{
		const ControlMap *map = findControl(family, property);
		if (!map || !map->valueId)
			return CaptureStatus::NotSupported;
		v4l2_queryctrl query{};
		const CaptureStatus s = queryControl(map->valueId, query);
		if (s != CaptureStatus::Ok)
			return s;
		if (flags & kPropertyFlagAuto) {
			const int on = autoValue(*map, true);
			if (on < 0)
				return CaptureStatus::NotSupported;
			v4l2_control autoControl{map->autoId, on};
			return ops_->ioctl(fd_, VIDIOC_S_CTRL, &autoControl) < 0 ? errorStatus()
										  : CaptureStatus::Ok;
		}
		// A value the control cannot take changes nothing, its automatic mode included.
		if (map->valueId == V4L2_CID_COLORFX) {
			if (value != 0 && value != 1)
				return CaptureStatus::InvalidArgument;
			value = value ? V4L2_COLORFX_NONE : V4L2_COLORFX_BW;
		}
		if (value < query.minimum || value > query.maximum)
			return CaptureStatus::InvalidArgument;
		// Manual: leave the automatic mode first, or the driver refuses the value.
		const int off = autoValue(*map, false);
		v4l2_control previous{map->autoId, off};
		if (off >= 0) {
			if (ops_->ioctl(fd_, VIDIOC_G_CTRL, &previous) < 0)
				previous.value = off; // not known: nothing to put back
			v4l2_control autoControl{map->autoId, off};
			if (previous.value != off &&
			    ops_->ioctl(fd_, VIDIOC_S_CTRL, &autoControl) < 0)
				return errorStatus();
		}
		v4l2_control control{map->valueId, static_cast<int32_t>(value)};
		if (ops_->ioctl(fd_, VIDIOC_S_CTRL, &control) < 0) {
			const CaptureStatus refused = errorStatus();
			// Refused by the driver: the automatic mode comes back as it was.
			if (previous.value != off)
				ops_->ioctl(fd_, VIDIOC_S_CTRL, &previous);
			return refused;
		}
		return CaptureStatus::Ok;
	}

private:
	struct MappedBuffer {
		void *address = nullptr;
		size_t length = 0;
	};

	static CaptureStatus errorStatus()
	{
		return isLostError(errno) ? CaptureStatus::DeviceLost : CaptureStatus::Failed;
	}

	void readCapabilities()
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
	void addSizeRange(uint32_t subtype, const v4l2_frmsize_stepwise &range)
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

	CaptureStatus queryControl(uint32_t id, v4l2_queryctrl &query)
	{
		query = {};
		query.id = id;
		if (ops_->ioctl(fd_, VIDIOC_QUERYCTRL, &query) < 0)
			return isLostError(errno) ? CaptureStatus::DeviceLost
						  : CaptureStatus::NotSupported;
		if (query.flags & V4L2_CTRL_FLAG_DISABLED)
			return CaptureStatus::NotSupported;
		return CaptureStatus::Ok;
	}

	// The value of the property's automatic-mode control that turns it on or off; -1 when the
	// device has no automatic mode for it.
	int autoValue(const ControlMap &map, bool on)
	{
		if (!map.autoId)
			return -1;
		v4l2_queryctrl query{};
		if (queryControl(map.autoId, query) != CaptureStatus::Ok)
			return -1;
		if (map.autoId != V4L2_CID_EXPOSURE_AUTO)
			return on ? 1 : 0;
		if (!on)
			return V4L2_EXPOSURE_MANUAL;
		// UVC cameras offer aperture priority as their automatic exposure.
		for (int mode : {V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_AUTO}) {
			v4l2_querymenu menu{};
			menu.id = map.autoId;
			menu.index = static_cast<uint32_t>(mode);
			if (ops_->ioctl(fd_, VIDIOC_QUERYMENU, &menu) == 0)
				return mode;
		}
		return -1;
	}

	CaptureStatus mapBuffers()
	{
		v4l2_requestbuffers request{};
		request.count = kBufferCount;
		request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		request.memory = V4L2_MEMORY_MMAP;
		if (ops_->ioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
			return errorStatus();
		buffers_.assign(request.count, MappedBuffer{});
		for (uint32_t i = 0; i < request.count; ++i) {
			v4l2_buffer buf{};
			buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
			buf.memory = V4L2_MEMORY_MMAP;
			buf.index = i;
			if (ops_->ioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0)
				return errorStatus();
			void *address = ops_->mmap(buf.length, fd_, buf.m.offset);
			if (address == MAP_FAILED)
				return errorStatus();
			buffers_[i] = {address, buf.length};
			if (ops_->ioctl(fd_, VIDIOC_QBUF, &buf) < 0)
				return errorStatus();
		}
		return CaptureStatus::Ok;
	}

	void unmapBuffers()
	{
		for (MappedBuffer &b : buffers_)
			if (b.address)
				ops_->munmap(b.address, b.length);
		buffers_.clear();
		v4l2_requestbuffers request{};
		request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		request.memory = V4L2_MEMORY_MMAP;
		ops_->ioctl(fd_, VIDIOC_REQBUFS, &request);
	}

	// Any other format the camera lists goes through libv4lconvert to top-down BGR, then is
	// turned bottom-up. A trial on a blank frame tells a format it cannot convert (H264).
	bool prepareConverter(const v4l2_format &source)
	{
		sourceFormat_ = source;
		targetFormat_ = v4l2_format{};
		targetFormat_.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		targetFormat_.fmt.pix.width = static_cast<uint32_t>(width_);
		targetFormat_.fmt.pix.height = static_cast<uint32_t>(height_);
		targetFormat_.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
		targetFormat_.fmt.pix.field = V4L2_FIELD_NONE;
		targetFormat_.fmt.pix.bytesperline = static_cast<uint32_t>(width_) * 3;
		targetFormat_.fmt.pix.sizeimage = static_cast<uint32_t>(width_ * height_ * 3);
		converted_.assign(static_cast<size_t>(width_) * height_ * 3, 0);
		size_t blankSize = source.fmt.pix.sizeimage;
		if (blankSize == 0)
			blankSize = static_cast<size_t>(width_) * height_ * 4;
		std::vector<uint8_t> blank(blankSize, 0);
		return convertWithLibrary(blank.data(), blank.size());
	}

	bool convertWithLibrary(const uint8_t *data, size_t used)
	{
		const int n = v4lconvert_convert(converter_, &sourceFormat_, &targetFormat_,
						 const_cast<uint8_t *>(data), static_cast<int>(used),
						 converted_.data(), static_cast<int>(converted_.size()));
		return n >= 0 && static_cast<size_t>(n) >= converted_.size();
	}

	bool convert(const uint8_t *data, size_t used, uint8_t *dst)
	{
		if (!convertedByUs(pixelFormat_)) {
			if (!convertWithLibrary(data, used))
				return false;
			const size_t row = static_cast<size_t>(width_) * 3;
			for (int y = 0; y < height_; ++y)
				std::memcpy(dst + static_cast<size_t>(height_ - 1 - y) * row,
					    converted_.data() + static_cast<size_t>(y) * row, row);
			return true;
		}
		if (pixelFormat_ == V4L2_PIX_FMT_YUYV) {
			const size_t needed = bytesPerLine_ * static_cast<size_t>(height_ - 1) +
					      static_cast<size_t>(width_) * 2;
			if (used < needed)
				return false;
			return YuyvToBgrBottomUp(data, bytesPerLine_, width_, height_, dst);
		}
		return decoder_.decode(data, used, width_, height_, dst);
	}

	void deliverEmpty() { callback_(nullptr, 0); }

	// After the device has gone: one empty sample per period until stop.
	void runLost()
	{
		pollfd wake{wakeFd_, POLLIN, 0};
		while (!stopRequested_) {
			deliverEmpty();
			::poll(&wake, 1, static_cast<int>(kLostSamplePeriod.count()));
		}
	}

	void run()
	{
		streamThread_ = std::this_thread::get_id();
		while (!stopRequested_) {
			pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
			const int n = ops_->poll(fds, 2, kFrameTimeoutMs);
			if (stopRequested_)
				break;
			if (n < 0) {
				if (errno == EINTR)
					continue;
				lost_ = true;
				break;
			}
			if (n == 0) {
				deliverEmpty(); // the camera has stopped sending
				continue;
			}
			if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
				lost_ = true;
				break;
			}
			if (!(fds[0].revents & POLLIN))
				continue;
			v4l2_buffer buf{};
			buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
			buf.memory = V4L2_MEMORY_MMAP;
			if (ops_->ioctl(fd_, VIDIOC_DQBUF, &buf) < 0) {
				if (errno == EAGAIN)
					continue;
				if (isLostError(errno)) {
					lost_ = true;
					break;
				}
				deliverEmpty();
				continue;
			}
			handleBuffer(buf);
			if (ops_->ioctl(fd_, VIDIOC_QBUF, &buf) < 0 && isLostError(errno)) {
				lost_ = true;
				break;
			}
		}
		if (lost_)
			runLost();
	}

	void handleBuffer(const v4l2_buffer &buf)
	{
		const bool valid = buf.index < buffers_.size() && buf.bytesused > 0 &&
				   buf.bytesused <= buffers_[buf.index].length &&
				   !(buf.flags & V4L2_BUF_FLAG_ERROR);
		uint8_t *dst = frames_.writeBuffer();
		if (!valid ||
		    !convert(static_cast<const uint8_t *>(buffers_[buf.index].address),
			     buf.bytesused, dst)) {
			deliverEmpty();
			return;
		}
		frames_.publish();
		callback_(dst, frames_.frameSize());
	}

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

std::string displayNameOf(const V4l2Node &node)
{
	if (!node.usb)
		return "\\\\?\\v4l#" + node.sysName;
	char ids[32];
	std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", node.vendorId, node.productId);
	return "\\\\?\\usb#" + std::string(ids) + "#" + node.usbInterface + "#" + node.sysName;
}

} // namespace

std::shared_ptr<V4l2DeviceOps> MakeLinuxV4l2Ops()
{
	return std::make_shared<LinuxV4l2Ops>();
}

V4l2CaptureSystem::V4l2CaptureSystem(std::shared_ptr<V4l2DeviceOps> ops) : ops_(std::move(ops))
{
}

CaptureStatus V4l2CaptureSystem::list(std::vector<Listed> &listed)
{
	listed.clear();
	std::vector<V4l2Node> nodes;
	if (!ops_->listNodes(nodes))
		return CaptureStatus::Failed;
	for (const V4l2Node &node : nodes) {
		const int fd = ops_->open(node.path);
		if (fd < 0)
			continue;
		v4l2_capability cap{};
		const bool queried = ops_->ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
		ops_->close(fd);
		if (!queried)
			continue;
		const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps
										 : cap.capabilities;
		if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
			continue;
		const char *card = reinterpret_cast<const char *>(cap.card);
		listed.push_back({node, {displayNameOf(node), std::string(card, strnlen(card, sizeof cap.card))}});
	}
	return listed.empty() ? CaptureStatus::NoDevice : CaptureStatus::Ok;
}

CaptureStatus V4l2CaptureSystem::listDevices(std::vector<CaptureDeviceInfo> &devices)
{
	std::vector<Listed> listed;
	const CaptureStatus s = list(listed);
	devices.clear();
	for (Listed &l : listed)
		devices.push_back(std::move(l.info));
	return s;
}

CaptureStatus V4l2CaptureSystem::openDevice(int position, std::unique_ptr<CaptureDevice> &device)
{
	device.reset();
	std::vector<Listed> listed;
	const CaptureStatus s = list(listed);
	if (s != CaptureStatus::Ok)
		return s;
	if (position < 0 || position >= static_cast<int>(listed.size()))
		return CaptureStatus::NoDevice;
	const int fd = ops_->open(listed[position].node.path);
	if (fd < 0)
		return isLostError(errno) || errno == ENOENT ? CaptureStatus::DeviceLost
							     : CaptureStatus::Failed;
	device = std::make_unique<V4l2Device>(ops_, fd, std::move(listed[position].info),
					      listed[position].node.path);
	return CaptureStatus::Ok;
}

} // namespace vimbrel
