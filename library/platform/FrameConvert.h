// Camera formats to the bottom-up 24-bit BGR frames the capture service hands on, in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vimbrel {

// Packed YUYV (Y0 U Y1 V, BT.601 video range) to BGR: source rows top-down, srcStride bytes
// apart; destination rows bottom row first, width x 3 bytes each. False for an odd or empty width.
bool YuyvToBgrBottomUp(const uint8_t *src, size_t srcStride, int width, int height, uint8_t *dst);

// Decodes JPEG frames (MJPG) into bottom-up BGR. One decoder per stream, reused for every frame.
class MjpegDecoder
{
public:
	MjpegDecoder();
	~MjpegDecoder();
	MjpegDecoder(const MjpegDecoder &) = delete;
	MjpegDecoder &operator=(const MjpegDecoder &) = delete;

	// False when the data is no JPEG of exactly width x height, or is too damaged to show.
	bool decode(const uint8_t *jpeg, size_t size, int width, int height, uint8_t *dst);

private:
	void *handle_;
};

} // namespace vimbrel
