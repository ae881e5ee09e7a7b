// Hands slot A's grey images from the frame pipeline to the barcode thread: the pass always
// decodes the latest whole frame, never one that is being written.
//
// How the frame pipeline hands a frame in (one writer thread):
//     uint8_t *grey = handOff.beginFrame(width, height); // width * height bytes, rows width apart
//     ... write the grey pixels of this frame into grey ...
//     handOff.publishFrame();                            // now the latest frame
// or, with a finished image elsewhere, handOff.putFrame(pixels, width, height).
// Three buffers rotate (one being written, the latest, the one being decoded); each grows only
// when a larger frame comes, so nothing is allocated per frame once sized.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vimbrel
{

struct GreyImage {
	std::vector<uint8_t> pixels; // width * height bytes; may be larger than that
	int width = 0;
	int height = 0;
};

class GreyFrameHandOff
{
public:
	GreyFrameHandOff() = default;
	GreyFrameHandOff(const GreyFrameHandOff &) = delete;
	GreyFrameHandOff &operator=(const GreyFrameHandOff &) = delete;

	// Writer: the buffer for the next frame, valid until publishFrame. Sizes of 0 or less
	// give no buffer (null).
	uint8_t *beginFrame(int width, int height);
	// Writer: the frame written since beginFrame becomes the latest.
	void publishFrame();
	// Writer: beginFrame, a copy of width * height bytes, publishFrame.
	void putFrame(const uint8_t *grey, int width, int height);

	// Reader (the barcode thread): the latest published frame, or the one returned last time
	// when none came since; null before the first frame. It stays unchanged until the next
	// call.
	GreyImage *acquireLatest();

	// Sizes every buffer for frames of width x height, so that frames of that size never
	// allocate; only while neither side runs (the open of slot A).
	void reserve(int width, int height);

	// Frees the buffers; only while neither side runs (the close of slot A).
	void reset();

private:
	GreyImage slots_[3];
	int writeIndex_ = 0;  // touched by the writer only
	int latestIndex_ = 1; /* guarded by mutex_ */
	int readIndex_ = 2;   // touched by the reader only (swapped under mutex_)
	bool fresh_ = false;  /* guarded by mutex_ */
	std::mutex mutex_;
};

} // namespace vimbrel
