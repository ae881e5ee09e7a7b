// V4L2 capture against a fake camera behind the device operations, also through the capture
// layer and a slot's lists; and on this machine's nodes.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "CaptureTestSupport.h"
#include "Vimbrel.h"
#include "camera/VideoCapture.h"
#include "platform/V4l2Capture.h"
#include "support/TempDir.h"

using namespace vimbrel;
using namespace vimbrel::test;

namespace {

struct FakeFormat {
	uint32_t pixelFormat;
	std::vector<std::pair<int, int>> sizes;
	// A range of sizes instead (V4L2_FRMSIZE_TYPE_STEPWISE or _CONTINUOUS); 0: the sizes.
	uint32_t rangeType = 0;
	v4l2_frmsize_stepwise range{};
};

struct FakeControl {
	int32_t min, max, step, defaultValue, value;
	std::vector<uint32_t> menuIndices; // for menu controls: the valid entries
};

struct FakeNode {
	V4l2Node node;
	uint32_t caps;
	std::string card;
	bool openable = true;
};

// One USB camera (video0) with its metadata node, and a non-USB capture node. Only video0
// streams. Every call may come from the streaming thread and the test thread at once.
class FakeV4l2 : public V4l2DeviceOps
{
public:
	FakeV4l2()
	{
		const uint32_t capture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
		nodes_ = {
			{{"/dev/video0", "video0", true, 0x0c45, 0x6366, "1-2:1.0"}, capture, "USB Cam"},
			{{"/dev/video1", "video1", true, 0x0c45, 0x6366, "1-2:1.0"},
			 V4L2_CAP_META_CAPTURE, "USB Cam"},
			{{"/dev/video2", "video2", false, 0, 0, ""}, capture, "Platform Cam"},
			{{"/dev/video3", "video3", false, 0, 0, ""}, capture, "Locked", false},
		};
		formats_ = {
			{V4L2_PIX_FMT_MJPEG, {{32, 32}, {16, 16}}},
			{V4L2_PIX_FMT_YUYV, {{16, 8}, {8, 4}}},
			{V4L2_PIX_FMT_H264, {{1920, 1080}}},
		};
		controls_[V4L2_CID_BRIGHTNESS] = {-64, 64, 1, 0, 10, {}};
		controls_[V4L2_CID_EXPOSURE_ABSOLUTE] = {3, 2047, 1, 250, 250, {}};
		controls_[V4L2_CID_EXPOSURE_AUTO] = {0, 3, 1, 3, 3, {1, 3}};
		controls_[V4L2_CID_COLORFX] = {0, 15, 1, 0, 0, {}};
	}

	// The frame rates the camera runs at, as UVC cameras offer them; it starts at 15.
	static constexpr uint32_t kRates[] = {30, 15, 5};

	// ---- test controls ----
	void setPayload(std::vector<uint8_t> payload)
	{
		std::lock_guard lock(mutex_);
		payload_ = std::move(payload);
	}
	void unplug()
	{
		std::lock_guard lock(mutex_);
		unplugged_ = true;
	}
	void setFormats(std::vector<FakeFormat> formats)
	{
		std::lock_guard lock(mutex_);
		formats_ = std::move(formats);
	}
	void setListFails(bool fails)
	{
		std::lock_guard lock(mutex_);
		listFails_ = fails;
	}
	// The USB camera's identifiers.
	void setUsbIds(uint16_t vendorId, uint16_t productId)
	{
		std::lock_guard lock(mutex_);
		nodes_[0].node.vendorId = vendorId;
		nodes_[0].node.productId = productId;
		nodes_[1].node.vendorId = vendorId;
		nodes_[1].node.productId = productId;
	}
	// A driver that answers VIDIOC_ENUM_FRAMESIZES with ENOTTY.
	void setNoFrameSizes()
	{
		std::lock_guard lock(mutex_);
		noFrameSizes_ = true;
	}
	// The format the camera was left in, as VIDIOC_G_FMT reports it.
	void setCurrentFormat(uint32_t pixelFormat, int width, int height)
	{
		std::lock_guard lock(mutex_);
		v4l2_pix_format pix{};
		pix.pixelformat = pixelFormat;
		pix.width = static_cast<uint32_t>(width);
		pix.height = static_cast<uint32_t>(height);
		applyFormat(pix);
	}
	v4l2_pix_format currentFormat()
	{
		std::lock_guard lock(mutex_);
		return format_;
	}
	// A camera without a choice of frame rate (no V4L2_CAP_TIMEPERFRAME).
	void setFixedRate()
	{
		std::lock_guard lock(mutex_);
		fixedRate_ = true;
	}
	v4l2_fract interval()
	{
		std::lock_guard lock(mutex_);
		return interval_;
	}
	void setControl(uint32_t id, FakeControl control)
	{
		std::lock_guard lock(mutex_);
		controls_[id] = std::move(control);
	}
	// Writes of the control fail as a driver fails a value it will not take.
	void refuseWrites(uint32_t id)
	{
		std::lock_guard lock(mutex_);
		refused_.push_back(id);
	}
	int32_t control(uint32_t id)
	{
		std::lock_guard lock(mutex_);
		return controls_[id].value;
	}
	bool streaming()
	{
		std::lock_guard lock(mutex_);
		return streaming_;
	}

	// ---- device operations ----
	bool listNodes(std::vector<V4l2Node> &nodes) override
	{
		std::lock_guard lock(mutex_);
		nodes.clear();
		if (listFails_)
			return false;
		for (const FakeNode &n : nodes_)
			if (!unplugged_ || !n.node.usb)
				nodes.push_back(n.node);
		return true;
	}

	int open(const std::string &path) override
	{
		std::lock_guard lock(mutex_);
		for (size_t i = 0; i < nodes_.size(); ++i) {
			if (nodes_[i].node.path != path)
				continue;
			if (!nodes_[i].openable || (unplugged_ && nodes_[i].node.usb))
				break;
			fds_[nextFd_] = i;
			return nextFd_++;
		}
		errno = ENOENT;
		return -1;
	}

	int close(int fd) override
	{
		std::lock_guard lock(mutex_);
		return fds_.erase(fd) ? 0 : (errno = EBADF, -1);
	}

	int ioctl(int fd, unsigned long request, void *arg) override
	{
		std::lock_guard lock(mutex_);
		if (!fds_.count(fd))
			return fail(EBADF);
		const FakeNode &node = nodes_[fds_[fd]];
		if (unplugged_ && node.node.usb)
			return fail(ENODEV);
		switch (request) {
		case VIDIOC_QUERYCAP: {
			auto *cap = static_cast<v4l2_capability *>(arg);
			std::snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "%s",
				      node.card.c_str());
			cap->capabilities = node.caps | V4L2_CAP_DEVICE_CAPS;
			cap->device_caps = node.caps;
			return 0;
		}
		case VIDIOC_ENUM_FMT: {
			auto *desc = static_cast<v4l2_fmtdesc *>(arg);
			if (desc->index >= formats_.size())
				return fail(EINVAL);
			desc->pixelformat = formats_[desc->index].pixelFormat;
			return 0;
		}
		case VIDIOC_ENUM_FRAMESIZES: {
			auto *size = static_cast<v4l2_frmsizeenum *>(arg);
			if (noFrameSizes_)
				return fail(ENOTTY);
			const FakeFormat *f = findFormat(size->pixel_format);
			if (f && f->rangeType && size->index == 0) {
				size->type = f->rangeType;
				size->stepwise = f->range;
				return 0;
			}
			if (!f || f->rangeType || size->index >= f->sizes.size())
				return fail(EINVAL);
			size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
			size->discrete.width = static_cast<uint32_t>(f->sizes[size->index].first);
			size->discrete.height = static_cast<uint32_t>(f->sizes[size->index].second);
			return 0;
		}
		case VIDIOC_G_FMT:
			static_cast<v4l2_format *>(arg)->fmt.pix = format_;
			return 0;
		case VIDIOC_S_FMT: {
			auto *fmt = static_cast<v4l2_format *>(arg);
			if (streaming_ || !buffers_.empty())
				return fail(EBUSY);
			applyFormat(fmt->fmt.pix);
			fmt->fmt.pix = format_;
			return 0;
		}
		case VIDIOC_G_PARM:
		case VIDIOC_S_PARM: {
			auto *parm = static_cast<v4l2_streamparm *>(arg);
			if (request == VIDIOC_S_PARM && !fixedRate_) {
				if (streaming_)
					return fail(EBUSY);
				// The nearest interval the camera has.
				const v4l2_fract asked = parm->parm.capture.timeperframe;
				if (asked.numerator == 0 || asked.denominator == 0)
					return fail(EINVAL);
				const double seconds = double(asked.numerator) / asked.denominator;
				uint32_t best = kRates[0];
				for (uint32_t rate : kRates)
					if (std::abs(1.0 / rate - seconds) <
					    std::abs(1.0 / best - seconds))
						best = rate;
				interval_ = {1, best};
			}
			parm->parm.capture = {};
			parm->parm.capture.capability = fixedRate_ ? 0 : V4L2_CAP_TIMEPERFRAME;
			parm->parm.capture.timeperframe = interval_;
			return 0;
		}
		case VIDIOC_REQBUFS: {
			auto *req = static_cast<v4l2_requestbuffers *>(arg);
			if (streaming_)
				return fail(EBUSY);
			buffers_.assign(std::min<uint32_t>(req->count, 3),
					std::vector<uint8_t>(format_.sizeimage));
			queue_.clear();
			req->count = static_cast<uint32_t>(buffers_.size());
			return 0;
		}
		case VIDIOC_QUERYBUF: {
			auto *buf = static_cast<v4l2_buffer *>(arg);
			if (buf->index >= buffers_.size())
				return fail(EINVAL);
			buf->length = static_cast<uint32_t>(buffers_[buf->index].size());
			buf->m.offset = buf->index * 4096;
			return 0;
		}
		case VIDIOC_QBUF:
			queue_.push_back(static_cast<v4l2_buffer *>(arg)->index);
			return 0;
		case VIDIOC_DQBUF: {
			auto *buf = static_cast<v4l2_buffer *>(arg);
			if (!streaming_ || queue_.empty())
				return fail(EAGAIN);
			buf->index = queue_.front();
			queue_.pop_front();
			std::vector<uint8_t> &memory = buffers_[buf->index];
			const size_t n = std::min(memory.size(), payload_.size());
			std::memcpy(memory.data(), payload_.data(), n);
			buf->bytesused = static_cast<uint32_t>(n);
			buf->flags = 0;
			return 0;
		}
		case VIDIOC_STREAMON:
			streaming_ = true;
			return 0;
		case VIDIOC_STREAMOFF:
			streaming_ = false;
			queue_.clear();
			return 0;
		case VIDIOC_QUERYCTRL: {
			auto *q = static_cast<v4l2_queryctrl *>(arg);
			auto it = controls_.find(q->id);
			if (it == controls_.end())
				return fail(EINVAL);
			q->minimum = it->second.min;
			q->maximum = it->second.max;
			q->step = it->second.step;
			q->default_value = it->second.defaultValue;
			return 0;
		}
		case VIDIOC_QUERYMENU: {
			auto *m = static_cast<v4l2_querymenu *>(arg);
			auto it = controls_.find(m->id);
			if (it == controls_.end())
				return fail(EINVAL);
			for (uint32_t i : it->second.menuIndices)
				if (i == m->index)
					return 0;
			return fail(EINVAL);
		}
		case VIDIOC_G_CTRL:
		case VIDIOC_S_CTRL: {
			auto *c = static_cast<v4l2_control *>(arg);
			auto it = controls_.find(c->id);
			if (it == controls_.end())
				return fail(EINVAL);
			if (request == VIDIOC_G_CTRL) {
				c->value = it->second.value;
				return 0;
			}
			if (std::find(refused_.begin(), refused_.end(), c->id) != refused_.end())
				return fail(ERANGE);
			// Like UVC: no manual exposure while the camera runs it automatically.
			if (c->id == V4L2_CID_EXPOSURE_ABSOLUTE &&
			    controls_[V4L2_CID_EXPOSURE_AUTO].value != V4L2_EXPOSURE_MANUAL)
				return fail(EBUSY);
			it->second.value = c->value;
			return 0;
		}
		default:
			return fail(ENOTTY);
		}
	}

	void *mmap(size_t length, int, off_t offset) override
	{
		std::lock_guard lock(mutex_);
		const size_t index = static_cast<size_t>(offset) / 4096;
		if (index >= buffers_.size() || length > buffers_[index].size()) {
			errno = EINVAL;
			return MAP_FAILED;
		}
		return buffers_[index].data();
	}

	int munmap(void *, size_t) override { return 0; }

	int poll(pollfd *fds, nfds_t count, int timeoutMs) override
	{
		if (count == 2 && ::poll(&fds[1], 1, 0) > 0)
			return 1;
		{
			std::lock_guard lock(mutex_);
			if (unplugged_) {
				fds[0].revents = POLLERR;
				return 1;
			}
		}
		// A frame every 2 ms while buffers are queued; otherwise only a wake-up ends the wait.
		if (count == 2 && ::poll(&fds[1], 1, 2) > 0)
			return 1;
		std::lock_guard lock(mutex_);
		if (streaming_ && !queue_.empty()) {
			fds[0].revents = POLLIN;
			return 1;
		}
		return count == 2 ? ::poll(&fds[1], 1, timeoutMs) : 0;
	}

private:
	static int fail(int error)
	{
		errno = error;
		return -1;
	}
	// Takes a format as S_FMT does: every size is accepted, the lines of some formats padded.
	void applyFormat(const v4l2_pix_format &pix)
	{
		format_ = pix;
		format_.bytesperline = format_.pixelformat == V4L2_PIX_FMT_YUYV
		                           ? format_.width * 2 + 8 // with fill bytes
		                           : 0;
		format_.sizeimage = format_.width * format_.height * 3;
		if (format_.pixelformat == V4L2_PIX_FMT_GREY)
			format_.bytesperline = format_.width;
		else if (format_.pixelformat == V4L2_PIX_FMT_RGB24)
			format_.bytesperline = format_.width * 3;
		else if (format_.pixelformat == V4L2_PIX_FMT_NV12 ||
		         format_.pixelformat == V4L2_PIX_FMT_YUV420)
			format_.bytesperline = format_.width;
		if (format_.pixelformat != V4L2_PIX_FMT_YUYV &&
		    format_.pixelformat != V4L2_PIX_FMT_MJPEG && format_.bytesperline)
			format_.sizeimage = format_.pixelformat == V4L2_PIX_FMT_NV12 ||
			                            format_.pixelformat == V4L2_PIX_FMT_YUV420
			                        ? format_.width * format_.height * 3 / 2
			                        : format_.bytesperline * format_.height;
	}
	const FakeFormat *findFormat(uint32_t pixelFormat) const
	{
		for (const FakeFormat &f : formats_)
			if (f.pixelFormat == pixelFormat)
				return &f;
		return nullptr;
	}

	std::mutex mutex_;
	// all guarded by mutex_
	std::vector<FakeNode> nodes_;
	std::vector<FakeFormat> formats_;
	std::map<uint32_t, FakeControl> controls_;
	std::map<int, size_t> fds_;
	int nextFd_ = 100;
	bool unplugged_ = false;
	bool listFails_ = false;
	bool noFrameSizes_ = false;
	bool fixedRate_ = false;
	v4l2_fract interval_{1, 15};
	std::vector<uint32_t> refused_;
	v4l2_pix_format format_{};
	std::vector<std::vector<uint8_t>> buffers_;
	std::deque<uint32_t> queue_;
	bool streaming_ = false;
	std::vector<uint8_t> payload_;
};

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
std::vector<uint8_t> RedOverBlueYuyv(int width, int height, size_t stride)
{
	std::vector<uint8_t> frame(stride * height, 0);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; x += 2) {
			static const uint8_t red[4] = {81, 90, 81, 240}, blue[4] = {41, 240, 41, 110};
			std::memcpy(&frame[y * stride + x * 2], y < height / 2 ? red : blue, 4);
		}
	return frame;
}

std::vector<uint8_t> SolidJpeg(int width, int height, uint8_t b, uint8_t g, uint8_t r)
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

bool PixelNear(const std::vector<uint8_t> &row, size_t x, int b, int g, int r, int tolerance)
{
	return std::abs(row.at(x * 3) - b) <= tolerance &&
	       std::abs(row.at(x * 3 + 1) - g) <= tolerance &&
	       std::abs(row.at(x * 3 + 2) - r) <= tolerance;
}

} // namespace

TEST(V4l2Capture, MachineWithoutCamerasListsNoDeviceWithoutError)
{
	const std::shared_ptr<V4l2DeviceOps> ops = MakeLinuxV4l2Ops();
	std::vector<V4l2Node> nodes;
	ASSERT_TRUE(ops->listNodes(nodes));
	if (!nodes.empty())
		GTEST_SKIP() << "this machine has V4L2 nodes";
	V4l2CaptureSystem system(ops);
	std::vector<CaptureDeviceInfo> devices{{"stale", "stale"}};
	EXPECT_EQ(system.listDevices(devices), CaptureStatus::NoDevice);
	EXPECT_TRUE(devices.empty());
	std::unique_ptr<CaptureDevice> device;
	EXPECT_EQ(system.openDevice(0, device), CaptureStatus::NoDevice);
	EXPECT_EQ(device, nullptr);
}

TEST_F(V4l2CaptureTest, ListsCaptureNodesWithUsbIdentifiersInNodeOrder)
{
	std::vector<CaptureDeviceInfo> devices;
	ASSERT_EQ(system_.listDevices(devices), CaptureStatus::Ok);
	// The metadata node and the node that cannot be opened are not listed.
	ASSERT_EQ(devices.size(), 2u);
	EXPECT_NE(devices[0].displayName.find("vid_0c45&pid_6366"), std::string::npos)
		<< devices[0].displayName;
	EXPECT_EQ(devices[0].friendlyName, "USB Cam");
	EXPECT_EQ(devices[1].displayName.find("vid_"), std::string::npos);
	EXPECT_EQ(devices[1].friendlyName, "Platform Cam");

	std::unique_ptr<CaptureDevice> device;
	ASSERT_EQ(system_.openDevice(1, device), CaptureStatus::Ok);
	EXPECT_EQ(device->info().friendlyName, "Platform Cam");
	EXPECT_EQ(system_.openDevice(2, device), CaptureStatus::NoDevice);
	EXPECT_EQ(system_.openDevice(-1, device), CaptureStatus::NoDevice);

	fake_->setListFails(true);
	EXPECT_EQ(system_.listDevices(devices), CaptureStatus::Failed);
}

TEST_F(V4l2CaptureTest, CapabilitiesOnePerFormatAndSizeWithYuyvNamedYuy2)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	std::vector<CaptureCapability> caps;
	ASSERT_EQ(device->capabilities(caps), CaptureStatus::Ok);
	const std::vector<std::tuple<std::string, int, int>> want = {
		{"MJPG", 32, 32}, {"MJPG", 16, 16}, {"YUY2", 16, 8}, {"YUY2", 8, 4}, {"H264", 1920, 1080}};
	ASSERT_EQ(caps.size(), want.size());
	for (size_t i = 0; i < caps.size(); ++i)
		EXPECT_EQ(std::tuple(FourccText(caps[i].subtype), caps[i].width, caps[i].height),
			  want[i]);
	EXPECT_EQ(device->setFormat(4), CaptureStatus::NotSupported); // H264: nothing converts it
	EXPECT_EQ(device->setFormat(5), CaptureStatus::InvalidArgument);

	// A camera without formats answers the query with none.
	fake_->setFormats({});
	const std::unique_ptr<CaptureDevice> bare = openCamera();
	caps.assign(1, CaptureCapability{});
	EXPECT_EQ(bare->capabilities(caps), CaptureStatus::Ok);
	EXPECT_TRUE(caps.empty());
	EXPECT_EQ(bare->setFormat(0), CaptureStatus::InvalidArgument);
}

TEST_F(V4l2CaptureTest, StreamsYuyvAsBottomUpBgr)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	const int width = 16, height = 8;
	ASSERT_EQ(device->setFormat(capabilityIndex(*device, kFourccYuy2, width, height)),
		  CaptureStatus::Ok);
	fake_->setPayload(RedOverBlueYuyv(width, height, width * 2 + 8));
	FrameCollector frames(width * 3);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const auto samples = frames.waitFor(5);
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);
	EXPECT_FALSE(fake_->streaming());
	for (const auto &s : samples) {
		ASSERT_EQ(s.length, static_cast<size_t>(width) * height * 3);
		for (int x = 0; x < width; ++x) {
			EXPECT_TRUE(PixelNear(s.firstRow, x, 255, 0, 0, 2)) << x; // blue bottom
			EXPECT_TRUE(PixelNear(s.lastRow, x, 0, 0, 255, 2)) << x;  // red top
		}
	}
	std::vector<uint8_t> last;
	EXPECT_EQ(device->copyLastFrame(last), static_cast<size_t>(width) * height * 3);
}

TEST_F(V4l2CaptureTest, StreamsMjpgAndReportsUndecodableFramesAsFailedReads)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	ASSERT_EQ(device->setFormat(capabilityIndex(*device, kFourccMjpg, 32, 32)),
		  CaptureStatus::Ok);
	fake_->setPayload(std::vector<uint8_t>(600, 0x33)); // garbage
	FrameCollector frames(32 * 3);
	ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
	const size_t bad = frames.waitFor(3).size();
	ASSERT_GE(bad, 3u);
	fake_->setPayload(SolidJpeg(32, 32, 20, 200, 90));
	// Buffers queued before the change still hold garbage; a decoded frame follows them.
	const auto samples = frames.waitUntil([](const auto &s) { return s.length != 0; });
	ASSERT_EQ(device->stop(), CaptureStatus::Ok);
	EXPECT_EQ(samples[0].length, 0u);
	const auto good = std::find_if(samples.begin(), samples.end(),
				       [](const auto &s) { return s.length != 0; });
	ASSERT_NE(good, samples.end());
	EXPECT_EQ(good->length, 32u * 32 * 3);
	EXPECT_TRUE(PixelNear(good->firstRow, 5, 20, 200, 90, 6));
}

// Frames of 8 x 4 pixels, the top two rows red and the bottom two blue, in formats that only
// libv4lconvert turns into BGR.
std::vector<uint8_t> RedOverBlue(uint32_t pixelFormat)
{
	const int width = 8, height = 4;
	std::vector<uint8_t> frame;
	switch (pixelFormat) {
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
	default: { // planar 4:2:0, chroma one row per two rows of the picture
		const uint8_t red[3] = {81, 90, 240}, blue[3] = {41, 240, 110};
		for (int y = 0; y < height; ++y)
			frame.insert(frame.end(), width, y < height / 2 ? red[0] : blue[0]);
		for (int plane = 1; plane <= 2; ++plane)
			for (int y = 0; y < height / 2; ++y) {
				const uint8_t *c = y < height / 4 ? red : blue;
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

TEST_F(V4l2CaptureTest, OtherCameraFormatsAreConvertedToBottomUpBgr)
{
	const struct {
		uint32_t pixelFormat;
		int top[3], bottom[3]; // B, G, R
		int tolerance;
	} cases[] = {
	    {V4L2_PIX_FMT_RGB24, {0, 0, 255}, {255, 0, 0}, 0},
	    {V4L2_PIX_FMT_GREY, {200, 200, 200}, {50, 50, 50}, 0},
	    {V4L2_PIX_FMT_YUV420, {0, 0, 255}, {255, 0, 0}, 50},
	    {V4L2_PIX_FMT_NV12, {0, 0, 255}, {255, 0, 0}, 50},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(FourccText(c.pixelFormat));
		fake_->setFormats({{c.pixelFormat, {{8, 4}}}, {V4L2_PIX_FMT_H264, {{8, 4}}}});
		const std::unique_ptr<CaptureDevice> device = openCamera();
		ASSERT_EQ(device->setFormat(0), CaptureStatus::Ok);
		EXPECT_EQ(device->setFormat(1), CaptureStatus::NotSupported); // nothing decodes H264
		ASSERT_EQ(device->setFormat(0), CaptureStatus::Ok);
		fake_->setPayload(RedOverBlue(c.pixelFormat));
		FrameCollector frames(8 * 3);
		ASSERT_EQ(device->start(frames.callback()), CaptureStatus::Ok);
		const auto samples = frames.waitFor(3);
		ASSERT_EQ(device->stop(), CaptureStatus::Ok);
		for (const auto &s : samples) {
			ASSERT_EQ(s.length, 8u * 4 * 3);
			for (size_t x = 0; x < 8; ++x) {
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
	frames.waitFor(2);
	fake_->unplug();
	const size_t before = frames.samples().size();
	const auto samples = frames.waitFor(before + 4);
	for (size_t i = before + 1; i < samples.size(); ++i)
		EXPECT_EQ(samples[i].length, 0u) << i;
	EXPECT_EQ(device->stop(), CaptureStatus::Ok);

	PropertyRange range;
	EXPECT_EQ(device->propertyRange(PropertyFamily::VideoProcAmp, kVideoProcBrightness, range),
		  CaptureStatus::DeviceLost);
	EXPECT_EQ(device->start(frames.callback()), CaptureStatus::DeviceLost);
	std::vector<CaptureDeviceInfo> devices;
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
	EXPECT_EQ(range.min, -64);
	EXPECT_EQ(range.max, 64);
	EXPECT_EQ(range.defaultValue, 0);
	EXPECT_EQ(range.flags, kPropertyFlagManual);
	ASSERT_EQ(device->property(PropertyFamily::VideoProcAmp, kVideoProcBrightness, value, flags),
		  CaptureStatus::Ok);
	EXPECT_EQ(value, 10);
	EXPECT_EQ(device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcBrightness, -20,
				      kPropertyFlagManual),
		  CaptureStatus::Ok);
	EXPECT_EQ(fake_->control(V4L2_CID_BRIGHTNESS), -20);
	EXPECT_EQ(device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcBrightness, 65,
				      kPropertyFlagManual),
		  CaptureStatus::InvalidArgument);

	// Exposure: automatic (aperture priority) until given a value, which leaves automatic.
	ASSERT_EQ(device->propertyRange(PropertyFamily::CameraControl, kCameraControlExposure, range),
		  CaptureStatus::Ok);
	EXPECT_EQ(range.flags, kPropertyFlagAuto | kPropertyFlagManual);
	device->property(PropertyFamily::CameraControl, kCameraControlExposure, value, flags);
	EXPECT_EQ(flags, kPropertyFlagAuto);
	ASSERT_EQ(device->setProperty(PropertyFamily::CameraControl, kCameraControlExposure, 100,
				      kPropertyFlagManual),
		  CaptureStatus::Ok);
	EXPECT_EQ(fake_->control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
	EXPECT_EQ(fake_->control(V4L2_CID_EXPOSURE_ABSOLUTE), 100);
	device->property(PropertyFamily::CameraControl, kCameraControlExposure, value, flags);
	EXPECT_EQ(value, 100);
	EXPECT_EQ(flags, kPropertyFlagManual);
	ASSERT_EQ(device->setProperty(PropertyFamily::CameraControl, kCameraControlExposure, 0,
				      kPropertyFlagAuto),
		  CaptureStatus::Ok);
	EXPECT_EQ(fake_->control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);

	// Colour enable is the absence of the black-and-white effect.
	device->property(PropertyFamily::VideoProcAmp, kVideoProcColorEnable, value, flags);
	EXPECT_EQ(value, 1);
	device->setProperty(PropertyFamily::VideoProcAmp, kVideoProcColorEnable, 0,
			    kPropertyFlagManual);
	EXPECT_EQ(fake_->control(V4L2_CID_COLORFX), V4L2_COLORFX_BW);

	EXPECT_TRUE(device->hasProperties(PropertyFamily::CameraControl));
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
	fake_->setControl(V4L2_CID_FOCUS_ABSOLUTE, {0, 1023, 1, 68, 68, {}});
	fake_->setControl(V4L2_CID_FOCUS_AUTO, {0, 1, 1, 1, 1, {}});
	fake_->setControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, {2800, 6500, 1, 4600, 4600, {}});
	fake_->setControl(V4L2_CID_AUTO_WHITE_BALANCE, {0, 1, 1, 1, 1, {}});
	fake_->setControl(V4L2_CID_GAIN, {0, 255, 1, 32, 32, {}});
	fake_->setControl(V4L2_CID_AUTOGAIN, {0, 1, 1, 1, 1, {}});
	const std::unique_ptr<CaptureDevice> device = openCamera();
	const struct {
		const char *name;
		PropertyFamily family;
		int property;
		long value;
		uint32_t valueId, autoId;
		int32_t value0, auto0; // what the camera holds throughout
		bool driverRefuses;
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
		if (c.driverRefuses)
			fake_->refuseWrites(c.valueId);
		EXPECT_EQ(device->setProperty(c.family, c.property, c.value, kPropertyFlagManual),
		          c.result);
		EXPECT_EQ(fake_->control(c.autoId), c.auto0) << "the automatic mode was left";
		EXPECT_EQ(fake_->control(c.valueId), c.value0);
		long value = 0, flags = 0;
		ASSERT_EQ(device->property(c.family, c.property, value, flags), CaptureStatus::Ok);
		EXPECT_EQ(flags, kPropertyFlagAuto);
	}
}

TEST_F(V4l2CaptureTest, AFrameTimeIsOfferedToTheCameraWhichTellsWhatItGranted)
{
	const std::unique_ptr<CaptureDevice> device = openCamera();
	ASSERT_EQ(device->setFormat(0), CaptureStatus::Ok);
	const struct {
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
		EXPECT_EQ(device->setFrameTime(frameTime), CaptureStatus::Ok);
		EXPECT_EQ(frameTime, c.granted);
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
	const v4l2_frmsize_stepwise range{16, 1920, 16, 16, 1080, 8};
	fake_->setFormats({{V4L2_PIX_FMT_MJPEG, {{32, 32}}},
	                   {V4L2_PIX_FMT_YUYV, {}, V4L2_FRMSIZE_TYPE_STEPWISE, range}});
	const std::unique_ptr<CaptureDevice> device = openCamera();
	std::vector<CaptureCapability> caps;
	ASSERT_EQ(device->capabilities(caps), CaptureStatus::Ok);
	ASSERT_GT(caps.size(), 3u);
	EXPECT_EQ(std::tuple(caps[0].subtype, caps[0].width, caps[0].height),
	          std::tuple(kFourccMjpg, 32, 32));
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
		EXPECT_TRUE(cap.width <= 1920 && cap.height <= 1080 && (cap.width - 16) % 16 == 0 &&
		            (cap.height - 16) % 8 == 0)
		    << cap.width << "x" << cap.height;
	}
	for (std::pair<int, int> common :
	     {std::pair(640, 480), std::pair(1280, 720), std::pair(320, 240), std::pair(800, 600)})
		EXPECT_NE(std::find(sizes.begin(), sizes.end(), common), sizes.end())
		    << common.first << "x" << common.second;

	EXPECT_EQ(device->setFormatSize(1, 1008, 704), CaptureStatus::Ok);
	EXPECT_EQ(fake_->currentFormat().width, 1008u);
	EXPECT_EQ(fake_->currentFormat().height, 704u);
	for (std::pair<int, int> refused :
	     {std::pair(1000, 704), std::pair(1936, 704), std::pair(1008, 1088), std::pair(0, 0)}) {
		EXPECT_EQ(device->setFormatSize(1, refused.first, refused.second),
		          CaptureStatus::InvalidArgument)
		    << refused.first << "x" << refused.second;
	}
	EXPECT_EQ(device->setFormatSize(0, 16, 16), CaptureStatus::InvalidArgument);
	EXPECT_EQ(device->setFormatSize(0, 32, 32), CaptureStatus::Ok);
}

namespace
{

constexpr int kYuy2 = static_cast<int>(kFourccYuy2);
constexpr int kMjpg = static_cast<int>(kFourccMjpg);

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

} // namespace

TEST_F(V4l2CaptureLayerTest, TheFrameRateReachesTheCameraAndTheGrantedOneIsReported)
{
	fake_->setPayload(RedOverBlueYuyv(16, 8, 16 * 2 + 8));
	cv::VideoCapture capture(0, 16, 8, kYuy2);
	ASSERT_TRUE(capture.isOpened());
	ASSERT_TRUE(capture.set(3, 16));
	ASSERT_TRUE(capture.set(4, 8));
	EXPECT_EQ(capture.get(5), 0);
	const struct {
		double asked;
		uint32_t rate;
	} cases[] = {{30, 30}, {25, 30}, {5, 5}, {14, 15}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.asked);
		EXPECT_TRUE(capture.set(5, c.asked));
		EXPECT_EQ(fake_->interval().denominator, c.rate);
		EXPECT_EQ(capture.get(5), c.rate);
		EXPECT_EQ(capture.get(3), 16);
		cv::Mat image;
		EXPECT_TRUE(capture.read(image));
	}
	// A camera whose rate cannot be chosen: the rate it runs at, not the one asked for.
	fake_->setFixedRate();
	EXPECT_TRUE(capture.set(5, 30));
	EXPECT_EQ(capture.get(5), 15);
}

TEST_F(V4l2CaptureLayerTest, ACameraOfSizeRangesOpensAtTheSizeAskedOrTheNearestOnItsSteps)
{
	const struct {
		const char *name;
		uint32_t type;
		v4l2_frmsize_stepwise range;
		int width, height;
		int gotWidth, gotHeight;
	} cases[] = {
	    {"a common size",
	     V4L2_FRMSIZE_TYPE_CONTINUOUS,
	     {16, 1920, 1, 16, 1080, 1},
	     640,
	     480,
	     640,
	     480},
	    {"any size of the range",
	     V4L2_FRMSIZE_TYPE_CONTINUOUS,
	     {16, 1920, 1, 16, 1080, 1},
	     1000,
	     700,
	     1000,
	     700},
	    {"between its steps",
	     V4L2_FRMSIZE_TYPE_STEPWISE,
	     {16, 1920, 8, 16, 1080, 8},
	     1001,
	     701,
	     1000,
	     704},
	    {"beyond it",
	     V4L2_FRMSIZE_TYPE_STEPWISE,
	     {16, 1920, 8, 16, 1080, 8},
	     5000,
	     5000,
	     1920,
	     1080},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_->setFormats({{V4L2_PIX_FMT_YUYV, {}, c.type, c.range}});
		fake_->setPayload(RedOverBlueYuyv(c.gotWidth, c.gotHeight, c.gotWidth * 2 + 8));
		cv::VideoCapture capture(0, c.width, c.height, kYuy2);
		ASSERT_TRUE(capture.isOpened());
		EXPECT_EQ(capture.get(3), c.gotWidth);
		EXPECT_EQ(capture.get(4), c.gotHeight);
		EXPECT_EQ(fake_->currentFormat().width, static_cast<uint32_t>(c.gotWidth));
		EXPECT_EQ(fake_->currentFormat().height, static_cast<uint32_t>(c.gotHeight));
		cv::Mat image;
		ASSERT_TRUE(capture.read(image));
		EXPECT_EQ(image.cols, c.gotWidth);
		EXPECT_EQ(image.rows, c.gotHeight);
	}
}

TEST_F(V4l2CaptureLayerTest, ASlotListsTheCommonSizesOfARangeAndItsLargest)
{
	fake_->setFormats(
	    {{V4L2_PIX_FMT_MJPEG, {{32, 32}}},
	     {V4L2_PIX_FMT_YUYV, {}, V4L2_FRMSIZE_TYPE_CONTINUOUS, {16, 1920, 1, 16, 1080, 1}}});
	ASSERT_EQ(QV_BGetVideoFormatCount(0), 2);
	char name[8] = {};
	ASSERT_EQ(QV_BGetVideoFormatName(1, name), 0);
	EXPECT_STREQ(name, "YUY2");
	const int count = QV_BGetResolutionCount(0, 1);
	ASSERT_GT(count, 2);
	std::vector<std::pair<int, int>> sizes;
	for (int i = 0; i < count; ++i) {
		int width = 0, height = 0;
		ASSERT_EQ(QV_BGetResolution(i, &width, &height), 0);
		sizes.emplace_back(width, height);
		EXPECT_TRUE(width >= 16 && width <= 1920 && height >= 16 && height <= 1080)
		    << width << "x" << height;
	}
	EXPECT_EQ(sizes.front(), std::pair(1920, 1080));
	for (std::pair<int, int> common :
	     {std::pair(640, 480), std::pair(1280, 720), std::pair(320, 240)})
		EXPECT_NE(std::find(sizes.begin(), sizes.end(), common), sizes.end())
		    << common.first << "x" << common.second;
}

TEST_F(V4l2CaptureLayerTest, ADriverThatCannotListSizesOpensInItsCurrentFormat)
{
	fake_->setNoFrameSizes();
	fake_->setCurrentFormat(V4L2_PIX_FMT_YUYV, 16, 8);
	{
		const std::unique_ptr<CaptureDevice> device = openCamera();
		std::vector<CaptureCapability> caps;
		ASSERT_EQ(device->capabilities(caps), CaptureStatus::Ok);
		ASSERT_EQ(caps.size(), 1u);
		EXPECT_EQ(std::tuple(caps[0].subtype, caps[0].width, caps[0].height),
		          std::tuple(kFourccYuy2, 16, 8));
	}
	fake_->setPayload(RedOverBlueYuyv(16, 8, 16 * 2 + 8));
	cv::VideoCapture capture(0, 640, 480, kMjpg);
	ASSERT_TRUE(capture.isOpened());
	EXPECT_EQ(capture.get(3), 16);
	EXPECT_EQ(capture.get(4), 8);
	EXPECT_EQ(capture.get(6), kYuy2);
	cv::Mat image;
	ASSERT_TRUE(capture.read(image));
	EXPECT_EQ(image.size(), cv::Size(16, 8));
}
