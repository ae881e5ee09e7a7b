// YUYV conversion with integer BT.601 arithmetic and JPEG decoding with libjpeg-turbo.
#include "FrameConvert.h"

#include <turbojpeg.h>

namespace vimbrel {

namespace {

inline uint8_t clampByte(int v)
{
	return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

void YuyvToBgrBottomUp(const uint8_t *src, size_t srcStride, int width, int height, uint8_t *dst)
{
	const size_t dstStride = static_cast<size_t>(width) * 3;
	for (int y = 0; y < height; ++y) {
		const uint8_t *s = src + static_cast<size_t>(y) * srcStride;
		uint8_t *d = dst + static_cast<size_t>(height - 1 - y) * dstStride;
		for (int x = 0; x + 1 < width; x += 2, s += 4, d += 6) {
			const int u = s[1] - 128;
			const int v = s[3] - 128;
			const int rv = 409 * v + 128;
			const int gu = -100 * u - 208 * v + 128;
			const int bu = 516 * u + 128;
			const int y0 = 298 * (s[0] - 16);
			const int y1 = 298 * (s[2] - 16);
			d[0] = clampByte((y0 + bu) >> 8);
			d[1] = clampByte((y0 + gu) >> 8);
			d[2] = clampByte((y0 + rv) >> 8);
			d[3] = clampByte((y1 + bu) >> 8);
			d[4] = clampByte((y1 + gu) >> 8);
			d[5] = clampByte((y1 + rv) >> 8);
		}
	}
}

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress())
{
}

MjpegDecoder::~MjpegDecoder()
{
	if (handle_)
		tjDestroy(static_cast<tjhandle>(handle_));
}

bool MjpegDecoder::decode(const uint8_t *jpeg, size_t size, int width, int height, uint8_t *dst)
{
	if (!handle_ || !jpeg || size == 0)
		return false;
	auto *handle = static_cast<tjhandle>(handle_);
	int w = 0, h = 0, subsampling = 0, colorspace = 0;
	if (tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &w, &h,
				&subsampling, &colorspace) != 0)
		return false;
	if (w != width || h != height)
		return false;
	// Bottom-up in the decoder's own pass; a warning (a cut-off frame) still gives a picture.
	const int result = tjDecompress2(handle, jpeg, static_cast<unsigned long>(size), dst, width,
					 width * 3, height, TJPF_BGR, TJFLAG_BOTTOMUP);
	return result == 0 || tjGetErrorCode(handle) == TJERR_WARNING;
}

} // namespace vimbrel
