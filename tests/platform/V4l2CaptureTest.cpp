// V4L2 capture against a fake camera behind the device operations, and on this machine's nodes.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "CaptureTestSupport.h"
#include "platform/V4l2Capture.h"

using namespace vimbrel;
using namespace vimbrel::test;

namespace {

struct FakeFormat {
	uint32_t pixelFormat;
	std::vector<std::pair<int, int>> sizes;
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
			const FakeFormat *f = findFormat(size->pixel_format);
			if (!f || size->index >= f->sizes.size())
				return fail(EINVAL);
			size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
			size->discrete.width = static_cast<uint32_t>(f->sizes[size->index].first);
			size->discrete.height = static_cast<uint32_t>(f->sizes[size->index].second);
			return 0;
		}
		case VIDIOC_S_FMT: {
			auto *fmt = static_cast<v4l2_format *>(arg);
			if (streaming_ || !buffers_.empty())
				return fail(EBUSY);
			format_ = fmt->fmt.pix;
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
			fmt->fmt.pix = format_;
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
