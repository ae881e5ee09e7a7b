// The frame hand-over of the capture layer.
#include "SampleGrabberCallback.h"

#include <cstdio>
#include <cstring>

namespace vimbrel::capturelayer
{

void SampleGrabberCallback::setupBuffer(int size)
{
	if (bufferReady_)
		return;
	bufferSize_ = size;
	{
		std::lock_guard lock(lock_);
		pixels_ = std::make_unique<uint8_t[]>(static_cast<size_t>(size > 0 ? size : 0));
		frameWaiting_ = false;
	}
	bufferReady_ = true;
	frameLength_ = 0;
}

void SampleGrabberCallback::SampleCB(double, const uint8_t *sample, size_t length)
{
	// The stored frame has not been taken: this sample is dropped, the stream never waits.
	if (frameEvent_.isSet())
		return;
	samplePointer_ = sample;
	if (!samplePointer_)
		return;
	frameLength_ = static_cast<int>(length);
	if (bufferReady_ && length == static_cast<size_t>(bufferSize_)) {
		{
			std::lock_guard lock(lock_);
			std::memcpy(pixels_.get(), samplePointer_, length);
			frameWaiting_ = true;
		}
		frameEvent_.set();
	} else {
		std::fputs(kSizeMismatchText, stdout);
		std::fflush(stdout);
	}
}

bool SampleGrabberCallback::takeFrame(uint8_t *destination, int width, int height,
				      size_t stride, std::chrono::milliseconds timeout)
{
	if (!frameEvent_.waitFor(timeout))
		return false;
	{
		std::lock_guard lock(lock_);
		const size_t row = static_cast<size_t>(width) * 3;
		// A frame of another size than the buffer's is never stored; guard the copy anyway.
		if (static_cast<size_t>(height) * row <= static_cast<size_t>(bufferSize_)) {
			for (int y = 0; y < height; ++y)
				std::memcpy(destination + static_cast<size_t>(y) * stride,
					    pixels_.get() + static_cast<size_t>(height - 1 - y) * row,
					    row);
		}
		frameWaiting_ = false;
	}
	frameEvent_.reset();
	return true;
}

} // namespace vimbrel::capturelayer
