// The frame hand-over of the capture layer: one stored frame between the streaming thread and
// the readers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ManualResetEvent.h"

namespace vimbrel::capturelayer
{

// The streaming thread stores a sample only while no stored frame waits; a reader takes the
// stored frame and only then lets the next one in, so a frame is never overwritten while it is
// copied out.
class SampleGrabberCallback
{
public:
	static constexpr const char *kSizeMismatchText =
		"ERROR: SampleCB() - buffer sizes do not match\n";

	// Sizes the frame buffer once; later calls change nothing.
	void setupBuffer(int size);

	// Streaming thread: one sample of bottom-up BGR, or (nullptr, 0) for a sample without data.
	void SampleCB(double sampleTime, const uint8_t *sample, size_t length);

	// Reader: waits for a stored frame at most timeout and copies it into destination with
	// its rows reversed (top row first), rows stride bytes apart; false when none came.
	bool takeFrame(uint8_t *destination, int width, int height, size_t stride,
		       std::chrono::milliseconds timeout);

	int bufferSize() const { return bufferSize_; }

private:
	// Streaming thread only once streaming.
	int frameLength_ = 0;
	const uint8_t *samplePointer_ = nullptr;
	// Set before the stream starts, read-only after.
	int bufferSize_ = 0;
	bool bufferReady_ = false;
	std::unique_ptr<uint8_t[]> pixels_; /* guarded by lock_ */
	bool frameWaiting_ = false;         /* guarded by lock_ */
	std::mutex lock_;
	ManualResetEvent frameEvent_; // signalled while a stored frame waits to be taken
};

} // namespace vimbrel::capturelayer
