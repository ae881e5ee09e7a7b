// The two frame buffers of a stream: the streaming thread fills one while the other holds the
// last frame handed on, which captures copy from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vimbrel {

class CaptureFrames
{
public:
	// Before the stream starts: sizes both buffers and forgets the last frame.
	void allocate(size_t frameSize);
	size_t frameSize() const { return frameSize_; }

	// Streaming thread: the buffer to convert the next frame into.
	uint8_t *writeBuffer() { return buffers_[1 - last_].data(); }
	// Streaming thread: the buffer just written becomes the last frame.
	void publish();

	// Any thread: copies the last frame; 0 when there is none.
	size_t copyLast(std::vector<uint8_t> &frame) const;

private:
	size_t frameSize_ = 0;
	std::vector<uint8_t> buffers_[2];
	mutable std::mutex mutex_;
	int last_ = 0;        // written under mutex_, only by the streaming thread or before it runs
	bool hasLast_ = false; /* guarded by mutex_ */
};

} // namespace vimbrel
