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
// taken. The frame is stored top row first, and a reader takes it by exchanging it for a
// buffer of the same size: the only copy of a frame here is the store.
class SampleGrabberCallback
{
public:
	static constexpr const char *kSizeMismatchText =
		"ERROR: SampleCB() - buffer sizes do not match\n";

	// Sizes the frame buffer once, for frames of rows of rowBytes; later calls change nothing.
	void setupBuffer(int size, int rowBytes);

	// Streaming thread: one sample of bottom-up BGR, or (nullptr, 0) for a sample without data.
	void SampleCB(double sampleTime, const uint8_t *sample, size_t length);

	// Reader: waits for a stored frame at most timeout and exchanges it for frame, a buffer of
	// frameBytes; the stored frame comes top row first. False when none came or the sizes
	// differ.
	bool takeFrame(std::unique_ptr<uint8_t[]> &frame, size_t frameBytes,
		       std::chrono::milliseconds timeout);

	int bufferSize() const { return bufferSize_; }

private:
	void storeTopRowFirst(); // under lock_

	// Streaming thread only once streaming.
	int frameLength_ = 0;
	const uint8_t *samplePointer_ = nullptr;
	// Set before the stream starts, read-only after.
	int bufferSize_ = 0;
	int rowBytes_ = 0;
	bool bufferReady_ = false;
	std::unique_ptr<uint8_t[]> pixels_; /* guarded by lock_ */
	bool frameWaiting_ = false;         /* guarded by lock_ */
	std::mutex lock_;
	ManualResetEvent frameEvent_; // signalled while a stored frame waits to be taken
};

} // namespace vimbrel::capturelayer
