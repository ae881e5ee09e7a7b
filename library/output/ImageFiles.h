// Image files with a stored resolution: JPEG, BMP, PNG and TIFF writers, the encoder table, and
// the checks that decide whether a JPEG or PNG file can be read whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace vimbrel
{

enum ImageFileFormat : int {
	kImageJpeg = 0,
	kImageBmp = 1,
	kImagePng = 2,
	kImageTiff = 3,
	kImagePdf = 4,
};

using ImageEncoderId = std::array<uint8_t, 16>;

// The encoder's index in the table and its identifier, found by exact MIME type; -1 when
// none matches (classId untouched).
int FindImageEncoder(std::u16string_view mimeType, ImageEncoderId &classId);
// The MIME type of an encoder index; empty beyond the table.
std::u16string_view ImageEncoderMime(int index);

// Writes a 24-bit BGR image (CV_8UC3) with the encoder at encoderIndex, dpi dots per inch in
// both directions and, for JPEG, the quality. bottomUp: the image's first row is the picture's
// bottom row. The file is written beside the path and then renamed onto it, so the path holds
// either its earlier file or the whole new one. false when nothing was written.
bool WriteImageFile(const std::string &path, int encoderIndex, const cv::Mat &image, bool bottomUp,
                    int quality, int dpi);

// A new, empty file beside a target path (same folder, so a rename replaces the target at
// once); removed again unless committed.
class SiblingFile
{
public:
	explicit SiblingFile(const std::string &target);
	~SiblingFile();
	SiblingFile(const SiblingFile &) = delete;
	SiblingFile &operator=(const SiblingFile &) = delete;

	bool opened() const { return !temp_.empty(); }
	const std::string &name() const { return temp_; }
	// Hands the descriptor to a writer that closes it (-1 when already handed on).
	int release();
	// The file is complete: it takes the target's place. false when it could not.
	bool commit();

private:
	std::string target_;
	std::string temp_;
	int fd_ = -1;
	bool committed_ = false;
};

// Reads a JPEG file whole with strict checks (no warning tolerated: a truncated or damaged
// file fails). Gives its size and component count. false when the file cannot be read whole.
bool CheckJpegFile(const std::string &path, int &width, int &height, int &components);

// Decodes a PNG file whole into 8-bit grey or RGB pixels (transparency laid onto white); an
// empty image when the file is not a complete, valid PNG, is wider or higher than kMaxPngSide
// or does not fit in memory.
constexpr int kMaxPngSide = 14400;
cv::Mat ReadPngPixels(const std::string &path);

} // namespace vimbrel
