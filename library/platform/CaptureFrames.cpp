// Double-buffered last frame of a stream.
#include "CaptureFrames.h"

#include <cstring>

namespace vimbrel {

// Clearing hasLast_ makes copyLast return 0 until the first publish after this.
void CaptureFrames::allocate(size_t frameSize)
{
	std::lock_guard lock(mutex_);
	frameSize_ = frameSize;
	for (std::vector<uint8_t> &buffer : buffers_)
		buffer.assign(frameSize, 0);
	last_ = 0;
	hasLast_ = false;
}

void CaptureFrames::publish()
{
	std::lock_guard lock(mutex_);
	// The buffer writeBuffer returned (index 1 - last_) becomes the last frame. The previous last
	// frame becomes the next one to be written.
	last_ = 1 - last_;
	hasLast_ = true;
}

size_t CaptureFrames::copyLast(std::vector<uint8_t> &frame) const
{
	std::lock_guard lock(mutex_);
	if (!hasLast_) {
		frame.clear();
		return 0;
	}
	frame.resize(frameSize_);
	// The copy happens under the mutex, so a concurrent publish waits until it is done.
	std::memcpy(frame.data(), buffers_[last_].data(), frameSize_);
	return frameSize_;
}

} // namespace vimbrel
