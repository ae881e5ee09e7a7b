// A fake V4L2 camera behind the device operations: nodes, formats and size ranges, frame rates,
// controls and a stream of memory-mapped buffers that each carry the payload set.
#pragma once

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/V4l2Capture.h"

namespace vimbrel::test {

// One entry of the formats the camera lists. VIDIOC_ENUM_FMT hands them out by position, and
// VIDIOC_ENUM_FRAMESIZES answers from the entry whose pixelFormat matches.
struct FakeFormat {
	uint32_t pixelFormat;
	// Listed in order as discrete sizes; index i of VIDIOC_ENUM_FRAMESIZES returns sizes[i], and
	// an index past the end ends the list with EINVAL.
	std::vector<std::pair<int, int>> sizes;
	// A range of sizes instead (V4L2_FRMSIZE_TYPE_STEPWISE or _CONTINUOUS); 0: the sizes.
	uint32_t rangeType = 0;
	// Read only when rangeType is nonzero, and then handed back whole at index 0 while every later
	// index fails with EINVAL.
	v4l2_frmsize_stepwise range{};
};

// min, max, step and defaultValue are what VIDIOC_QUERYCTRL reports; value is what VIDIOC_G_CTRL
// reads and VIDIOC_S_CTRL replaces.
struct FakeControl {
	int32_t min, max, step, defaultValue, value;
	// VIDIOC_QUERYMENU succeeds only for these indices: with {1, 3}, indices 0 and 2 fail with
	// EINVAL.
	std::vector<uint32_t> menuIndices; // for menu controls: the valid entries
};

// A node as listNodes reports it, with the capabilities and card name VIDIOC_QUERYCAP returns; an
// unopenable node fails open with ENOENT, as an unknown path does.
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
		// video0 and video2 stream; video1 carries only metadata and shares video0's USB ids and
		// bus position, so the two look like one camera.
		const uint32_t capture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
		nodes_ = {
			{{"/dev/video0", "video0", true, 0x0c45, 0x6366, "1-2:1.0"}, capture, "USB Cam"},
			{{"/dev/video1", "video1", true, 0x0c45, 0x6366, "1-2:1.0"},
			 V4L2_CAP_META_CAPTURE, "USB Cam"},
			{{"/dev/video2", "video2", false, 0, 0, ""}, capture, "Platform Cam"},
			{{"/dev/video3", "video3", false, 0, 0, ""}, capture, "Locked", false},
		};
		// Positions matter: ENUM_FMT index 0 is MJPEG, 1 is YUYV and 2 is H264, and each format's
		// sizes are listed in the order written here.
		formats_ = {
			{V4L2_PIX_FMT_MJPEG, {{32, 32}, {16, 16}}},
			{V4L2_PIX_FMT_YUYV, {{16, 8}, {8, 4}}},
			{V4L2_PIX_FMT_H264, {{1920, 1080}}},
		};
		controls_[V4L2_CID_BRIGHTNESS] = {-64, 64, 1, 0, 10, {}};
		controls_[V4L2_CID_EXPOSURE_ABSOLUTE] = {3, 2047, 1, 250, 250, {}};
		// Starts at 3 (aperture priority), not V4L2_EXPOSURE_MANUAL, so writes of
		// EXPOSURE_ABSOLUTE fail with EBUSY until this is set to manual.
		controls_[V4L2_CID_EXPOSURE_AUTO] = {0, 3, 1, 3, 3, {1, 3}};
		controls_[V4L2_CID_COLORFX] = {0, 15, 1, 0, 0, {}};
	}


	// ---- test controls ----
	void setPayload(std::vector<uint8_t> payload)
	{
		std::lock_guard lock(mutex_);
		// Copied into each buffer VIDIOC_DQBUF hands back, cut to the buffer's size.
		payload_ = std::move(payload);
	}
	void unplug()
	{
		std::lock_guard lock(mutex_);
		// From here USB nodes leave the list, fail open, fail every ioctl with ENODEV and make
		// poll report POLLERR; this class has no call that undoes it.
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
		// listNodes then returns false with an emptied list.
		listFails_ = fails;
	}
	// The USB camera's identifiers.
	void setUsbIds(uint16_t vendorId, uint16_t productId)
	{
		std::lock_guard lock(mutex_);
		// Both nodes get the ids, since they stand for the one USB camera.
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
		// Fills bytesperline and sizeimage just as VIDIOC_S_FMT would, so G_FMT reports a complete
		// format.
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
		// VIDIOC_S_PARM then changes nothing and reports capability 0 with the interval already in
		// force.
		fixedRate_ = true;
	}
	v4l2_fract interval()
	{
		std::lock_guard lock(mutex_);
		return interval_;
	}
	// The times per frame the camera can run at, in seconds.
	void setIntervals(std::vector<v4l2_fract> intervals)
	{
		std::lock_guard lock(mutex_);
		// VIDIOC_S_PARM reads front() of this list, so it must not be empty while the rate can be
		// chosen.
		intervals_ = std::move(intervals);
	}
	// How often the stream has been started.
	int streamStarts()
	{
		std::lock_guard lock(mutex_);
		// Counts every VIDIOC_STREAMON, including one sent while already streaming.
		return streamStarts_;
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
	// Reads of the control fail, as for a control a driver lets only be written.
	void refuseReads(uint32_t id)
	{
		std::lock_guard lock(mutex_);
		unreadable_.push_back(id);
	}
	int32_t control(uint32_t id)
	{
		std::lock_guard lock(mutex_);
		// operator[] adds a zeroed control for an id never set, so after this call
		// VIDIOC_QUERYCTRL finds that id.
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
		// Cleared before the failure check, so a failed listing leaves the caller with no nodes.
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
			// Descriptors count up from 100 and are never reused; each maps to its node's position
			// in nodes_.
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
		// Descriptors opened before unplug() fail too, not only new opens.
		if (unplugged_ && node.node.usb)
			return fail(ENODEV);
		switch (request) {
		case VIDIOC_QUERYCAP: {
			auto *cap = static_cast<v4l2_capability *>(arg);
			// The card name is cut to fit and always ends with a NUL.
			std::snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "%s",
				      node.card.c_str());
			// V4L2_CAP_DEVICE_CAPS tells the caller to trust device_caps, which is the node's own
			// set.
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
			// A range answers only at index 0; index 1 falls through to the next test, and since
			// rangeType is set it fails with EINVAL, which ends the enumeration.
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
			// All zero until setCurrentFormat or S_FMT has run.
			static_cast<v4l2_format *>(arg)->fmt.pix = format_;
			return 0;
		case VIDIOC_S_FMT: {
			auto *fmt = static_cast<v4l2_format *>(arg);
			// The format can change only while not streaming and with no buffers; VIDIOC_REQBUFS
			// with count 0 empties buffers_ and allows it again.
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
				// Compares seconds per frame. Asking for 1/25 (0.04 s) gives 0.0067 from 1/30 and
				// 0.0267 from 1/15, so 1/30 wins. On a tie the strict < keeps the earlier entry.
				auto distance = [&](const v4l2_fract &f) {
					return std::abs(double(f.numerator) / f.denominator -
					                double(asked.numerator) / asked.denominator);
				};
				v4l2_fract best = intervals_.front();
				for (const v4l2_fract &interval : intervals_)
					if (distance(interval) < distance(best))
						best = interval;
				interval_ = best;
			}
			// Zeroing first leaves every other field of the answer 0.
			parm->parm.capture = {};
			parm->parm.capture.capability = fixedRate_ ? 0 : V4L2_CAP_TIMEPERFRAME;
			parm->parm.capture.timeperframe = interval_;
			return 0;
		}
		case VIDIOC_REQBUFS: {
			auto *req = static_cast<v4l2_requestbuffers *>(arg);
			if (streaming_)
				return fail(EBUSY);
			// At most 3 buffers, each sizeimage bytes long; reallocating drops any queued indices.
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
			// mmap divides the offset by 4096 to find the buffer again.
			buf->m.offset = buf->index * 4096;
			return 0;
		}
		case VIDIOC_QBUF:
			// Indices come back from DQBUF in the order they were queued.
			queue_.push_back(static_cast<v4l2_buffer *>(arg)->index);
			return 0;
		case VIDIOC_DQBUF: {
			auto *buf = static_cast<v4l2_buffer *>(arg);
			// EAGAIN, as a non-blocking driver answers when nothing is ready.
			if (!streaming_ || queue_.empty())
				return fail(EAGAIN);
			buf->index = queue_.front();
			queue_.pop_front();
			std::vector<uint8_t> &memory = buffers_[buf->index];
			// A YUYV 16x8 buffer holds 384 bytes, and a 320-byte payload (8 rows of 40) gives
			// bytesused 320.
			const size_t n = std::min(memory.size(), payload_.size());
			std::memcpy(memory.data(), payload_.data(), n);
			buf->bytesused = static_cast<uint32_t>(n);
			buf->flags = 0;
			return 0;
		}
		case VIDIOC_STREAMON:
			streaming_ = true;
			++streamStarts_;
			return 0;
		case VIDIOC_STREAMOFF:
			streaming_ = false;
			// Queued buffers are dropped, so they must be queued again before the next frame.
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
				if (std::find(unreadable_.begin(), unreadable_.end(), c->id) !=
				    unreadable_.end())
					return fail(EACCES);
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
			// Any request not handled here fails with ENOTTY.
			return fail(ENOTTY);
		}
	}

	void *mmap(size_t length, int, off_t offset) override
	{
		std::lock_guard lock(mutex_);
		// The pointer is into the buffer's own vector, so what DQBUF copies there is what the
		// caller sees through the mapping.
		const size_t index = static_cast<size_t>(offset) / 4096;
		if (index >= buffers_.size() || length > buffers_[index].size()) {
			errno = EINVAL;
			return MAP_FAILED;
		}
		return buffers_[index].data();
	}

	// Nothing to release, since the memory stays owned by buffers_.
	int munmap(void *, size_t) override { return 0; }

	int poll(pollfd *fds, nfds_t count, int timeoutMs) override
	{
		// fds[1] is the caller's wake-up descriptor; checking it first with no wait lets a wake-up
		// win over unplug and over frames.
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
		// With only the device descriptor the call returns 0 at once instead of waiting the
		// timeout.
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
		// For YUYV each line gets 8 fill bytes: 16 wide gives 32 + 8 = 40 bytes.
		format_ = pix;
		format_.bytesperline = format_.pixelformat == V4L2_PIX_FMT_YUYV
		                           ? format_.width * 2 + 8 // with fill bytes
		                           : 0;
		// The default of 3 bytes a pixel: YUYV 16x8 keeps 384, more than its 8 lines of 40.
		format_.sizeimage = format_.width * format_.height * 3;
		if (format_.pixelformat == V4L2_PIX_FMT_GREY)
			format_.bytesperline = format_.width;
		else if (format_.pixelformat == V4L2_PIX_FMT_RGB24)
			format_.bytesperline = format_.width * 3;
		else if (format_.pixelformat == V4L2_PIX_FMT_NV12 ||
		         format_.pixelformat == V4L2_PIX_FMT_YUV420)
			format_.bytesperline = format_.width;
		// For formats with a line length other than YUYV and MJPEG, the size is worked out from
		// it. At 16x8: GREY 128, RGB24 384, NV12 and YUV420 192.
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

	// Each public method takes this once, and it is not recursive; applyFormat and findFormat take
	// no lock and must be called with it held.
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
	// The rates of UVC cameras; it starts at 15 a second.
	std::vector<v4l2_fract> intervals_{{1, 30}, {1, 15}, {1, 5}};
	// VIDIOC_G_PARM reports 1/15 until S_PARM picks another interval.
	v4l2_fract interval_{1, 15};
	int streamStarts_ = 0;
	std::vector<uint32_t> refused_;
	std::vector<uint32_t> unreadable_;
	v4l2_pix_format format_{};
	std::vector<std::vector<uint8_t>> buffers_;
	std::deque<uint32_t> queue_;
	bool streaming_ = false;
	std::vector<uint8_t> payload_;
};

} // namespace vimbrel::test
