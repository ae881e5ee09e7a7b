// Picture files made into the frames of a stream: a JPEG is decoded at the smallest of
// libjpeg-turbo's scales that still covers the frame, other formats whole, and the picture is
// then scaled to the frame. A picture no larger than the frame stays decoded while the kept ones
// fit in a fixed budget and its file is unchanged; any other is decoded again each time it is
// shown, so that a folder of large photographs takes one picture's memory however many it holds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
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

	// Whether the file is the one rendered last and has not changed on disk since.
	bool unchanged(const std::string &file);

	// Frees the decoder, the pictures kept and the buffers kept for the next picture.
	void release();

	// What the pictures kept decoded may take together.
	static constexpr size_t kKeptBytes = size_t{128} << 20;

private:
	struct JpegDecoderFree {
		void operator()(void *handle) const;
	};
	// What tells a file replaced or rewritten from the one read before.
	struct FileStamp {
		unsigned long long device = 0, inode = 0, size = 0;
		long long modifiedSeconds = 0, modifiedNanoseconds = 0;
		bool operator==(const FileStamp &) const = default;
	};
	struct KeptPicture {
		FileStamp stamp;
		cv::Mat picture;
	};

	static bool stampOf(const std::string &file, FileStamp &stamp);

	bool readFile(const std::string &file);
	bool decode(cv::Size frameSize);
	bool decodeJpeg(cv::Size frameSize);
	bool decodePng();
	void keep(const std::string &file, const FileStamp &stamp, cv::Size frameSize);

	std::unique_ptr<void, JpegDecoderFree> jpeg_; // made at the first JPEG
	std::vector<unsigned char> bytes_;            // the file
	cv::Mat decoded_;                             // its picture, before scaling
	std::unordered_map<std::string, KeptPicture> kept_; // decoded pictures, by file
	size_t keptBytes_ = 0;
	std::string rendered_; // the file rendered last, as it was then
	FileStamp renderedStamp_;
};

} // namespace vimbrel
