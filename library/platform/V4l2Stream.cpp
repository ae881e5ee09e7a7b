// The stream of an opened V4L2 capture node: memory-mapped buffers dequeued on a thread of its
// own, each frame converted to bottom-up BGR and handed on.
#include "V4l2Device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vimbrel {

namespace {

// Longest wait for a frame before the stream reports a sample without data.
constexpr int kFrameTimeoutMs = 2000;
// Pace of the empty samples of a stream whose device has gone.
constexpr auto kLostSamplePeriod = std::chrono::milliseconds(33);
// This is only the request; mapBuffers uses whatever count the driver grants.
constexpr unsigned kBufferCount = 4;

} // namespace

// The steps run in order (format, mapped and queued buffers, STREAMON, eventfd, thread), and each
// failure undoes the steps before it.
CaptureStatus V4l2Device::start(FrameCallback callback)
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
	// Each frame is BGR at three bytes per pixel, so 640x480 takes 921600 bytes.
	frames_.allocate(static_cast<size_t>(width_) * height_ * 3);
	callback_ = std::move(callback);
	// Both flags are reset here because a previous stop or loss left them set.
	stopRequested_ = false;
	lost_ = false;
	thread_ = std::thread([this] { run(); });
	return CaptureStatus::Ok;
}

CaptureStatus V4l2Device::stop()
{
	// From inside a callback: thread_ may still be in the middle of its assignment.
	if (std::this_thread::get_id() == streamThread_.load())
		return CaptureStatus::Failed;
	// When there is no thread, there is nothing to stop, and calling stop twice is harmless.
	if (!thread_.joinable())
		return CaptureStatus::Ok;
	stopRequested_ = true;
	const uint64_t one = 1;
	// The eventfd write wakes the poll in run or runLost at once, instead of after up to 2000 ms.
	if (::write(wakeFd_, &one, sizeof one) < 0)
		std::perror("capture: wake-up");
	thread_.join();
	streamThread_ = std::thread::id();
	::close(wakeFd_);
	wakeFd_ = -1;
	int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	// STREAMOFF comes after the join, so the thread never dequeues from a stopped stream, and the
	// buffers are unmapped only after that.
	ops_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
	unmapBuffers();
	callback_ = nullptr;
	return CaptureStatus::Ok;
}

size_t V4l2Device::copyLastFrame(std::vector<uint8_t> &frame)
{
	return frames_.copyLast(frame);
}

CaptureStatus V4l2Device::mapBuffers()
{
	v4l2_requestbuffers request{};
	request.count = kBufferCount;
	request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	request.memory = V4L2_MEMORY_MMAP;
	if (ops_->ioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
		return errorStatus();
	// Every entry starts with a null address, so after a failure partway through, unmapBuffers
	// unmaps only the buffers that were actually mapped.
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
		// Each buffer is queued right after it is mapped, so the driver can fill all of them as
		// soon as STREAMON runs.
		if (ops_->ioctl(fd_, VIDIOC_QBUF, &buf) < 0)
			return errorStatus();
	}
	return CaptureStatus::Ok;
}

void V4l2Device::unmapBuffers()
{
	for (MappedBuffer &b : buffers_)
		if (b.address)
			ops_->munmap(b.address, b.length);
	buffers_.clear();
	// A REQBUFS request with count zero frees the driver's buffers.
	v4l2_requestbuffers request{};
	request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	request.memory = V4L2_MEMORY_MMAP;
	ops_->ioctl(fd_, VIDIOC_REQBUFS, &request);
}

// Any other format the camera lists goes through libv4lconvert to top-down BGR, then is
// turned bottom-up. A trial on a blank frame tells a format it cannot convert (H264).
bool V4l2Device::prepareConverter(const v4l2_format &source)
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
	// When the driver reports no image size, width*height*4 bytes are used for the blank trial
	// frame.
	size_t blankSize = source.fmt.pix.sizeimage;
	if (blankSize == 0)
		blankSize = static_cast<size_t>(width_) * height_ * 4;
	std::vector<uint8_t> blank(blankSize, 0);
	return convertWithLibrary(blank.data(), blank.size());
}

bool V4l2Device::convertWithLibrary(const uint8_t *data, size_t used)
{
	const int n = v4lconvert_convert(converter_, &sourceFormat_, &targetFormat_,
					 const_cast<uint8_t *>(data), static_cast<int>(used),
					 converted_.data(), static_cast<int>(converted_.size()));
	// Success needs a whole frame; for 640x480 the library must write at least 921600 bytes.
	return n >= 0 && static_cast<size_t>(n) >= converted_.size();
}

bool V4l2Device::convert(const uint8_t *data, size_t used, uint8_t *dst)
{
	if (!convertedByUs(pixelFormat_)) {
		if (!convertWithLibrary(data, used))
			return false;
		const size_t row = static_cast<size_t>(width_) * 3;
		// Rows are flipped so that source row y lands at row height-1-y; with a height of 480, row
		// 0 becomes row 479.
		for (int y = 0; y < height_; ++y)
			std::memcpy(dst + static_cast<size_t>(height_ - 1 - y) * row,
				    converted_.data() + static_cast<size_t>(y) * row, row);
		return true;
	}
	if (pixelFormat_ == V4L2_PIX_FMT_YUYV) {
		// The last row needs only width*2 bytes, not a full stride; with a stride of 1536, a width
		// of 640 and a height of 480, that gives 1536*479+1280 = 737024.
		const size_t needed = bytesPerLine_ * static_cast<size_t>(height_ - 1) +
				      static_cast<size_t>(width_) * 2;
		if (used < needed)
			return false;
		return YuyvToBgrBottomUp(data, bytesPerLine_, width_, height_, dst);
	}
	return decoder_.decode(data, used, width_, height_, dst);
}

// After the device has gone: one empty sample per period until stop.
void V4l2Device::runLost()
{
	// Only the eventfd is watched, so the poll serves as a 33 ms pause that a stop can cut short;
	// its result is ignored.
	pollfd wake{wakeFd_, POLLIN, 0};
	while (!stopRequested_) {
		deliverEmpty();
		::poll(&wake, 1, static_cast<int>(kLostSamplePeriod.count()));
	}
}

void V4l2Device::run()
{
	// The thread sets this itself, so that stop called from a callback on this thread can
	// recognise it.
	streamThread_ = std::this_thread::get_id();
	while (!stopRequested_) {
		pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
		const int n = ops_->poll(fds, 2, kFrameTimeoutMs);
		// Checked before the poll result, so a stop wake-up is never taken for a device event.
		if (stopRequested_)
			break;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			lost_ = true;
			break;
		}
		// When no frame arrives within 2000 ms, an empty sample goes out, and this repeats for as
		// long as the camera stays silent.
		if (n == 0) {
			deliverEmpty(); // the camera has stopped sending
			continue;
		}
		if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
			lost_ = true;
			break;
		}
		// A readiness that is not the device's (a wake-up without a stop) just loops again.
		if (!(fds[0].revents & POLLIN))
			continue;
		v4l2_buffer buf{};
		buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		buf.memory = V4L2_MEMORY_MMAP;
		if (ops_->ioctl(fd_, VIDIOC_DQBUF, &buf) < 0) {
			// EAGAIN means the non-blocking descriptor had no buffer ready yet.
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
		// The buffer goes back to the driver after handling. A failure that is not a loss error
		// leaves the loop running.
		if (ops_->ioctl(fd_, VIDIOC_QBUF, &buf) < 0 && isLostError(errno)) {
			lost_ = true;
			break;
		}
	}
	// A lost device keeps sending empty samples until stop.
	if (lost_)
		runLost();
}

void V4l2Device::handleBuffer(const v4l2_buffer &buf)
{
	// The index is checked first so that buffers_[buf.index] is read only when it is in range; the
	// condition below also reaches the address only when valid holds.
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
	// The frame is published only after a successful conversion, so a failed one goes out as an
	// empty sample instead.
	frames_.publish();
	callback_(dst, frames_.frameSize());
}

} // namespace vimbrel
