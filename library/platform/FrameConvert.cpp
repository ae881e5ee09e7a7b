// YUYV conversion with OpenCV's BT.601 converter and JPEG decoding with libjpeg-turbo.
#include "FrameConvert.h"

#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vimbrel {

bool YuyvToBgrBottomUp(const uint8_t *src, size_t srcStride, int width, int height, uint8_t *dst)
{
	if (width <= 0 || width % 2 != 0 || height <= 0)
		return false;
	const size_t dstStride = static_cast<size_t>(width) * 3;
	try {
		// Row by row, so each lands in its bottom-up place in the same pass.
		for (int y = 0; y < height; ++y) {
			const cv::Mat in(1, width, CV_8UC2,
					 const_cast<uint8_t *>(src) + static_cast<size_t>(y) * srcStride);
			cv::Mat out(1, width, CV_8UC3,
				    dst + static_cast<size_t>(height - 1 - y) * dstStride);
			cv::cvtColor(in, out, cv::COLOR_YUV2BGR_YUYV);
		}
	} catch (const cv::Exception &) {
		return false;
	}
	return true;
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
