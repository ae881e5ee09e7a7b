// Picture files made into frames, one picture at a time.
#include "PictureDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <turbojpeg.h>

namespace vimbrel {

namespace {

// Far beyond any camera's sensor (the largest phone sensors have 200 megapixels): a header
// claiming more is a damaged or hostile file, whose picture would not fit in memory anyway.
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 28;

bool plausible(uint64_t width, uint64_t height)
{
	return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

// Frees what the PNG reader holds on every way out, an exception for memory included.
struct PngImageFree {
	png_image &png;
	~PngImageFree() { png_image_free(&png); }
};

} // namespace

void PictureDecoder::JpegDecoderFree::operator()(void *handle) const
{
	tjDestroy(handle);
}

PictureDecoder::PictureDecoder() = default;

PictureDecoder::~PictureDecoder() = default;

void PictureDecoder::release()
{
	jpeg_.reset();
	bytes_ = {};
	decoded_.release();
	kept_.clear();
	keptBytes_ = 0;
	rendered_.clear();
}

bool PictureDecoder::stampOf(const std::string &file, FileStamp &stamp)
{
	struct stat status {};
	if (::stat(file.c_str(), &status) != 0)
		return false;
	stamp.device = status.st_dev;
	stamp.inode = status.st_ino;
	stamp.size = static_cast<unsigned long long>(status.st_size);
	stamp.modifiedSeconds = status.st_mtim.tv_sec;
	stamp.modifiedNanoseconds = status.st_mtim.tv_nsec;
	return true;
}

bool PictureDecoder::unchanged(const std::string &file)
{
	FileStamp stamp;
	return file == rendered_ && stampOf(file, stamp) && stamp == renderedStamp_;
}

bool PictureDecoder::render(const std::string &file, cv::Mat &frame)
{
	rendered_.clear();
	try {
		FileStamp stamp;
		if (!stampOf(file, stamp))
			return false;
		const auto kept = kept_.find(file);
		if (kept != kept_.end() && kept->second.stamp == stamp) {
			const cv::Mat &picture = kept->second.picture;
			if (picture.size() == frame.size())
				picture.copyTo(frame);
			else
				cv::resize(picture, frame, frame.size(), 0, 0, cv::INTER_LINEAR);
		} else {
			if (kept != kept_.end()) {
				keptBytes_ -= kept->second.picture.total() * kept->second.picture.elemSize();
				kept_.erase(kept);
			}
			// Stamped before the read: a file changing meanwhile is read again next time.
			if (!readFile(file) || !decode(frame.size()))
				return false;
			keep(file, stamp, frame.size());
			// Decoded at the frame's size already: the two buffers change places, no copy.
			if (decoded_.size() == frame.size())
				cv::swap(decoded_, frame);
			else
				cv::resize(decoded_, frame, frame.size(), 0, 0, cv::INTER_LINEAR);
		}
		rendered_ = file;
		renderedStamp_ = stamp;
		return true;
	} catch (const std::exception &) {
		// Memory that cannot be had, in a buffer here or inside a decoder.
		decoded_.release();
		return false;
	}
}

// Decoding again on every showing takes the time of a frame and more on a slow machine; a picture
// larger than the frame is left to be decoded again, as a few of them would take the whole
// budget.
void PictureDecoder::keep(const std::string &file, const FileStamp &stamp, cv::Size frameSize)
{
	const size_t bytes = decoded_.total() * decoded_.elemSize();
	const size_t frameBytes = static_cast<size_t>(frameSize.area()) * decoded_.elemSize();
	if (bytes > frameBytes || bytes > kKeptBytes - keptBytes_)
		return;
	try {
		// A copy: decoded_ may yet change places with the frame.
		kept_.emplace(file, KeptPicture{stamp, decoded_.clone()});
		keptBytes_ += bytes;
	} catch (const std::exception &) {
		// No memory to spare: the picture is decoded again next time, as a large one is.
	}
}

bool PictureDecoder::readFile(const std::string &file)
{
	const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat status {};
	bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 8;
	try {
		if (ok)
			bytes_.resize(static_cast<size_t>(status.st_size));
	} catch (const std::exception &) {
		ok = false;
	}
	size_t done = 0;
	while (ok && done < bytes_.size()) {
		const ssize_t n = ::read(fd, bytes_.data() + done, bytes_.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		ok = n > 0;
		done += ok ? static_cast<size_t>(n) : 0;
	}
	::close(fd);
	return ok;
}

// JPEG and PNG are decoded here rather than by OpenCV, whose decoders print their complaints
// about a damaged file on standard error.
bool PictureDecoder::decode(cv::Size frameSize)
{
	if (bytes_[0] == 0xFF && bytes_[1] == 0xD8) {
		if (decodeJpeg(frameSize))
			return true;
		// A decoder stopped by a damaged file fails the next good one: it starts afresh.
		jpeg_.reset();
		return false;
	}
	if (png_sig_cmp(bytes_.data(), 0, 8) == 0)
		return decodePng();
	// OpenCV checks the size its headers claim itself (up to 2^30 pixels); its failures,
	// for memory too, arrive as exceptions.
	decoded_ = cv::imdecode(bytes_, cv::IMREAD_COLOR);
	return !decoded_.empty();
}

bool PictureDecoder::decodeJpeg(cv::Size frameSize)
{
	if (!jpeg_)
		jpeg_.reset(tjInitDecompress());
	if (!jpeg_)
		return false;
	const auto size = static_cast<unsigned long>(bytes_.size());
	int width = 0, height = 0, subsampling = 0, colourspace = 0;
	if (tjDecompressHeader3(jpeg_.get(), bytes_.data(), size, &width, &height, &subsampling,
	                        &colourspace) != 0 ||
	    !plausible(static_cast<uint64_t>(std::max(width, 0)),
	               static_cast<uint64_t>(std::max(height, 0))))
		return false;
	// The smallest scale that still covers the frame, which is then made by shrinking it.
	int count = 0;
	const tjscalingfactor *factors = tjGetScalingFactors(&count);
	int scaledWidth = width, scaledHeight = height;
	for (int i = 0; factors && i < count; ++i) {
		const int w = TJSCALED(width, factors[i]);
		const int h = TJSCALED(height, factors[i]);
		if (w >= frameSize.width && h >= frameSize.height &&
		    int64_t{w} * h < int64_t{scaledWidth} * scaledHeight) {
			scaledWidth = w;
			scaledHeight = h;
		}
	}
	decoded_.create(scaledHeight, scaledWidth, CV_8UC3);
	return tjDecompress2(jpeg_.get(), bytes_.data(), size, decoded_.data, scaledWidth,
	                     static_cast<int>(decoded_.step), scaledHeight, TJPF_BGR,
	                     TJFLAG_STOPONWARNING) == 0;
}

bool PictureDecoder::decodePng()
{
	png_image png{};
	png.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&png, bytes_.data(), bytes_.size()))
		return false;
	const PngImageFree free{png};
	png.format = PNG_FORMAT_BGR;
	if (!plausible(png.width, png.height))
		return false;
	decoded_.create(static_cast<int>(png.height), static_cast<int>(png.width), CV_8UC3);
	return png_image_finish_read(&png, nullptr, decoded_.data,
	                             static_cast<png_int_32>(decoded_.step), nullptr) != 0;
}

} // namespace vimbrel
