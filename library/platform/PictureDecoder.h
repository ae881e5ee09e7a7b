// Picture files made into the frames of a stream, one picture at a time: a JPEG is decoded at
// the smallest of libjpeg-turbo's scales that still covers the frame, other formats whole, and
// the picture is then scaled to the frame. Memory holds one picture, however many are shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vimbrel {

class PictureDecoder
{
public:
	PictureDecoder();
	~PictureDecoder();
	PictureDecoder(const PictureDecoder &) = delete;
	PictureDecoder &operator=(const PictureDecoder &) = delete;

	// Reads the file and scales its picture into frame, which keeps its size (8-bit BGR, top
	// row first). False, frame unchanged, when the file cannot be read or decoded, when its
	// header claims more pixels than any camera has, or when memory cannot hold it.
	bool render(const std::string &file, cv::Mat &frame);

	// Frees the decoder and the buffers kept for the next picture.
	void release();

private:
	struct JpegDecoderFree {
		void operator()(void *handle) const;
	};

	bool readFile(const std::string &file);
	bool decode(cv::Size frameSize);
	bool decodeJpeg(cv::Size frameSize);
	bool decodePng();

	std::unique_ptr<void, JpegDecoderFree> jpeg_; // made at the first JPEG
	std::vector<unsigned char> bytes_;            // the file
	cv::Mat decoded_;                             // its picture, before scaling
};

} // namespace vimbrel
