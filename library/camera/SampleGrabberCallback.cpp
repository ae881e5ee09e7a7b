// The frame hand-over of the capture layer.
#include "SampleGrabberCallback.h"

#include <cstdio>
#include <cstring>

namespace vimbrel::capturelayer
{

void SampleGrabberCallback::setupBuffer(int size, int rowBytes)
{
	if (bufferReady_)
		return;
	bufferSize_ = size;
	rowBytes_ = rowBytes;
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
		// The event changes with frameWaiting_ under the lock, so a reader never finds it
		// signalled for a frame another reader has already taken.
		std::lock_guard lock(lock_);
		storeTopRowFirst();
		frameWaiting_ = true;
		frameEvent_.set();
	} else {
		std::fputs(kSizeMismatchText, stdout);
		std::fflush(stdout);
	}
}

bool SampleGrabberCallback::takeFrame(std::unique_ptr<uint8_t[]> &frame, size_t frameBytes,
				      std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		if (!frameEvent_.waitUntil(deadline))
			return false;
		std::lock_guard lock(lock_);
		if (!frame || frameBytes != static_cast<size_t>(bufferSize_))
			return false;
		// Another reader of the same camera may have taken the frame first.
		if (!frameWaiting_)
			continue;
		pixels_.swap(frame);
		frameWaiting_ = false;
		frameEvent_.reset();
		return true;
	}
}

void SampleGrabberCallback::storeTopRowFirst()
{
	// Samples come bottom row first.
	const size_t row = static_cast<size_t>(rowBytes_);
	const size_t rows = row ? static_cast<size_t>(bufferSize_) / row : 0;
	if (rows * row != static_cast<size_t>(bufferSize_)) {
		std::memcpy(pixels_.get(), samplePointer_, static_cast<size_t>(bufferSize_));
		return;
	}
	for (size_t y = 0; y < rows; ++y)
		std::memcpy(pixels_.get() + y * row, samplePointer_ + (rows - 1 - y) * row, row);
}

} // namespace vimbrel::capturelayer
