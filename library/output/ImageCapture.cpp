// Still captures of a camera slot.
#include "ImageCapture.h"

#include <array>
#include <cmath>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#define VIMBREL_CAPTURE_X86 1
#include <immintrin.h>
#endif

#include "ImageFiles.h"
#include "LibraryLog.h"
#include "ParallelRows.h"
#include "PdfAssembly.h"
#include "ScanRecord.h"
#include "camera/CameraSlot.h"
#include "platform/TextCodec.h"

namespace vimbrel
{

namespace
{

constexpr std::u16string_view kFormatMime[] = {u"image/jpeg", u"image/bmp", u"image/png",
                                               u"image/tiff", u"image/jpeg"};

bool PathExists(const std::string &path)
{
	struct stat info;
	return ::stat(path.c_str(), &info) == 0;
}

void RemoveFile(const std::string &path)
{
	::unlink(path.c_str());
}

cv::Mat StoredImage(uint8_t *pixels, int width, int height)
{
	return cv::Mat(height, width, CV_8UC3, pixels);
}

// The stored image turned as the whole and deskewing cuts turn it (before their final flip).
cv::Mat TurnStored(const cv::Mat &stored, int rotation)
{
	cv::Mat turned;
	switch (rotation) {
	case 1:
		cv::rotate(stored, turned, cv::ROTATE_90_COUNTERCLOCKWISE); // 270 degrees clockwise
		return turned;
	case 2:
		cv::rotate(stored, turned, cv::ROTATE_180);
		return turned;
	case 3:
		cv::rotate(stored, turned, cv::ROTATE_90_CLOCKWISE);
		return turned;
	default:
		return stored;
	}
}

// The final image F goes to the path in the slot's format; PDF through "tpdf.jpg".
// bottomUp: F's first row is the picture's bottom row (the final vertical flip is left to the
// writer).
void WriteFinal(CCameraSlot &slot, const cv::Mat &image, bool bottomUp, const std::u16string &path)
{
	const int format = slot.ImageFormat;
	ImageEncoderId classId{};
	const int encoder =
	    FindImageEncoder(kFormatMime[format >= 0 && format <= 4 ? format : 0], classId);
	const std::string target = Utf16ToUtf8(path);
	if (format != kImagePdf) {
		// The path holds the new picture or nothing: an earlier file must not pass for it.
		if (!WriteImageFile(target, encoder, image, bottomUp, slot.JpegQuality,
		                    slot.ImageDpi))
			RemoveFile(target);
		return;
	}
	const std::u16string temp = GetDocumentsFolder() + u"/tpdf.jpg";
	const std::string tempPath = Utf16ToUtf8(temp);
	// An old picture must never stand in for a failed one.
	if (PathExists(tempPath))
		RemoveFile(tempPath);
	WriteImageFile(tempPath, encoder, image, bottomUp, slot.JpegQuality, slot.ImageDpi);
	WriteImagePdf(temp, path);
}

// A cut with nothing to write leaves no file at the path.
void NothingToWrite(const std::u16string &path)
{
	RemoveFile(Utf16ToUtf8(path));
}

struct RegionSnapshot {
	cv::Rect bounds;
	cv::Size size;
	int angle = 0;
};

RegionSnapshot ReadRegion(CCameraSlot &slot)
{
	std::lock_guard lock(slot.regionMutex);
	return {slot.RegionBounds, slot.RegionSize, slot.RegionAngle};
}

// The part of source inside rect, in an image of rect's size whose outside parts stay zero.
cv::Mat CutOut(const cv::Mat &source, const cv::Rect &rect)
{
	cv::Mat cut = cv::Mat::zeros(rect.height, rect.width, source.type());
	const cv::Rect inside = rect & cv::Rect(0, 0, source.cols, source.rows);
	if (inside.area() > 0)
		source(inside).copyTo(cut(
		    cv::Rect(inside.x - rect.x, inside.y - rect.y, inside.width, inside.height)));
	return cut;
}

// (R x 0.299 + G x 0.587) + B x 0.114 in double precision, truncated. Away from whole numbers
// that is the exact sum in thousandths divided by 1000; at a whole number the double sum can
// fall just short of it. For one red and green at most one blue makes the sum whole (114 x blue
// repeats its thousands only every 500), so whether the double sum falls short there is one
// flag per red and green.
class WholeSumTable
{
public:
	WholeSumTable()
	{
		for (int red = 0; red < 256; ++red)
			for (int green = 0; green < 256; ++green) {
				const int rest = (1000 - (299 * red + 587 * green) % 1000) % 1000;
				int blue = -1;
				if (rest % 2 == 0)
					blue = (rest / 2 * 193) % 500; // 57 x 193 = 1 modulo 500
				const bool whole = blue >= 0 && blue < 256;
				const uint32_t thousandths = 299u * red + 587u * green + 114u * blue;
				shortOf_[red * 256 + green] =
				    whole && static_cast<uint32_t>((red * 0.299 + green * 0.587) + blue * 0.114) <
				                 thousandths / 1000u;
			}
	}
	// 1 when the double sum of this red and green and the blue that makes it whole falls short.
	uint8_t fallsShort(uint8_t red, uint8_t green) const { return shortOf_[red * 256 + green]; }

private:
	uint8_t shortOf_[256 * 256];
};

const WholeSumTable &WholeSums()
{
	static const WholeSumTable table;
	return table;
}

inline uint32_t Thousandths(uint8_t blue, uint8_t green, uint8_t red)
{
	return 299u * red + 587u * green + 114u * blue;
}

inline uint8_t WeightedGrey(const WholeSumTable &sums, uint8_t blue, uint8_t green, uint8_t red)
{
	const uint32_t thousandths = Thousandths(blue, green, red);
	uint32_t whole = thousandths / 1000u;
	if (whole * 1000u == thousandths)
		whole -= sums.fallsShort(red, green);
	return static_cast<uint8_t>(whole);
}

// The histogram of the grey values of the inner pixels (the outermost rows and columns left out).
using GreyHistogram = std::array<uint64_t, 256>;

void CountInnerRow(const uint8_t *row, int width, GreyHistogram &histogram)
{
	for (int x = 1; x <= width - 2; ++x)
		++histogram[row[static_cast<size_t>(x) * 3]];
}

constexpr int kStripes = 8;

// Runs work(firstRow, endRow, stripe) for kStripes stripes of rows on OpenCV's workers; all have
// ended when it returns.
template <typename Work> void InStripes(int rows, const Work &work)
{
	const int step = (rows + kStripes - 1) / kStripes;
	const auto stripes = [&](const cv::Range &range) {
		for (int stripe = range.start; stripe < range.end; ++stripe)
			work(std::min(rows, stripe * step), std::min(rows, (stripe + 1) * step),
			     stripe);
	};
	ParallelRows(cv::Range(0, kStripes), stripes);
}

// GrayWeighted's grey of every pixel into its first byte only, and the histogram
// ComputeOtsuThreshold counts from them. Four part histograms take turns, so that runs of one
// grey value do not wait on their own counts; each stripe's parts have lines of their own.
void FirstByteGreyAndHistogram(uint8_t *pixels, int width, int height, GreyHistogram &histogram)
{
	const WholeSumTable &sums = WholeSums();
	const size_t stride = static_cast<size_t>(width) * 3;
	struct alignas(64) Parts {
		std::array<std::array<uint32_t, 256>, 4> counts;
	};
	std::array<Parts, kStripes> parts{};
	InStripes(height, [&](int first, int end, int stripe) {
		auto &part = parts[static_cast<size_t>(stripe)].counts;
		for (int y = first; y < end; ++y) {
			uint8_t *p = pixels + static_cast<size_t>(y) * stride;
			if (y == 0 || y == height - 1) {
				for (int x = 0; x < width; ++x, p += 3)
					p[0] = WeightedGrey(sums, p[0], p[1], p[2]);
				continue;
			}
			p[0] = WeightedGrey(sums, p[0], p[1], p[2]);
			p += 3;
			for (int x = 1; x <= width - 2; ++x, p += 3) {
				const uint8_t grey = WeightedGrey(sums, p[0], p[1], p[2]);
				p[0] = grey;
				++part[x & 3][grey];
			}
			if (width > 1)
				p[0] = WeightedGrey(sums, p[0], p[1], p[2]);
		}
	});
	histogram.fill(0);
	for (const Parts &stripe : parts)
		for (const auto &part : stripe.counts)
			for (int k = 0; k < 256; ++k)
				histogram[k] += part[k];
}

// Pixels whose first byte is above the threshold become white, the others black, all three
// bytes.
void BinarizeFromFirstBytesScalar(uint8_t *p, size_t count, int threshold)
{
	for (size_t i = 0; i < count; ++i, p += 3) {
		const uint8_t value = p[0] > threshold ? 255 : 0;
		p[0] = p[1] = p[2] = value;
	}
}

#ifdef VIMBREL_CAPTURE_X86
// 16 pixels a step: their first bytes gathered, compared, and each result spread over its
// pixel's three bytes.
__attribute__((target("ssse3"))) void BinarizeFromFirstBytesSsse3(uint8_t *p, size_t count,
                                                                  int threshold)
{
	const __m128i gather0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
	const __m128i gather1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
	const __m128i gather2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
	const __m128i spread0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
	const __m128i spread1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
	const __m128i spread2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
	// a > threshold for unsigned bytes: max(a, threshold + 1) == a.
	const __m128i above = _mm_set1_epi8(static_cast<char>(std::min(threshold + 1, 255)));
	const bool none = threshold >= 255;
	const size_t steps = count / 16;
	for (size_t i = 0; i < steps; ++i, p += 48) {
		auto *v = reinterpret_cast<__m128i *>(p);
		const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1),
		              c = _mm_loadu_si128(v + 2);
		const __m128i grey = _mm_or_si128(
		    _mm_or_si128(_mm_shuffle_epi8(a, gather0), _mm_shuffle_epi8(b, gather1)),
		    _mm_shuffle_epi8(c, gather2));
		__m128i white = _mm_cmpeq_epi8(_mm_max_epu8(grey, above), grey);
		if (none)
			white = _mm_setzero_si128();
		_mm_storeu_si128(v, _mm_shuffle_epi8(white, spread0));
		_mm_storeu_si128(v + 1, _mm_shuffle_epi8(white, spread1));
		_mm_storeu_si128(v + 2, _mm_shuffle_epi8(white, spread2));
	}
	BinarizeFromFirstBytesScalar(p, count % 16, threshold);
}
#endif

void BinarizeFromFirstBytes(uint8_t *p, size_t count, int threshold)
{
#ifdef VIMBREL_CAPTURE_X86
	static const bool ssse3 = __builtin_cpu_supports("ssse3");
	if (ssse3) {
		BinarizeFromFirstBytesSsse3(p, count, threshold);
		return;
	}
#endif
	BinarizeFromFirstBytesScalar(p, count, threshold);
}

int OtsuThreshold(const GreyHistogram &histogram)
{
	uint64_t n = 0;
	double sum = 0.0;
	for (int k = 0; k < 256; ++k) {
		n += histogram[k];
		sum += static_cast<double>(k) * static_cast<double>(histogram[k]);
	}
	if (n == 0)
		return 160;

	int threshold = 1;
	double best = -1.0;
	uint64_t countLow = 0;
	double csum = 0.0;
	for (int k = 0; k <= 254; ++k) {
		countLow += histogram[k];
		if (countLow == 0)
			continue;
		const uint64_t countHigh = n - countLow;
		if (countHigh == 0)
			break;
		csum += static_cast<double>(k) * static_cast<double>(histogram[k]);
		const double meanLow = csum / static_cast<double>(countLow);
		const double meanHigh = (sum - csum) / static_cast<double>(countHigh);
		const double d = meanLow - meanHigh;
		const double sb =
		    ((static_cast<double>(countLow) * static_cast<double>(countHigh)) * d) * d;
		if (sb > best) {
			best = sb;
			threshold = k;
		}
	}
	return threshold;
}

void ColourProcessing(CCameraSlot &slot, uint8_t *pixels, int width, int height)
{
	const int colorType = slot.ColorType;
	if (colorType == 1)
		GrayWeighted(pixels, width, height);
	else if (colorType == 2)
		BlackAndWhite(pixels, width, height);
}

} // namespace

int ImageFormatFromPath(std::u16string_view path, int previous)
{
	const std::u16string_view ending = path.size() < 3 ? path : path.substr(path.size() - 3);
	static constexpr std::pair<std::u16string_view, int> kEndings[] = {
	    {u"jpg", 0}, {u"JPG", 0}, {u"bmp", 1}, {u"BMP", 1}, {u"png", 2},
	    {u"PNG", 2}, {u"tif", 3}, {u"TIF", 3}, {u"pdf", 4}, {u"PDF", 4}};
	for (const auto &[text, format] : kEndings)
		if (ending == text)
			return format;
	return previous;
}

void SaveCapture(CCameraSlot &slot, uint8_t *pixels, int width, int height, std::u16string path)
{
	const bool noFrame = !pixels || width <= 0 || height <= 0;
	const std::string utf8 = Utf16ToUtf8(path);
	const size_t slash = utf8.rfind('/');
	const std::string folder =
	    slash == std::string::npos ? std::string() : utf8.substr(0, slash);
	if (!PathExists(folder))
		CreateDirectoryPath(Utf8ToUtf16(folder));

	slot.ImageFormat = ImageFormatFromPath(path, slot.ImageFormat);

	// The cuts replace an earlier file only with a whole new one; when nothing will be
	// written it goes.
	if (noFrame) {
		RemoveFile(utf8);
		return;
	}
	switch (slot.CutType.load()) {
	case 0:
		SaveWholeImage(slot, pixels, width, height, path);
		break;
	case 1:
		SaveDeskewImage(slot, pixels, width, height, path);
		break;
	case 3:
		SaveCustomImage(slot, pixels, width, height, path);
		break;
	default:
		if (PathExists(utf8))
			RemoveFile(utf8);
		break;
	}
}

void SaveWholeImage(CCameraSlot &slot, uint8_t *pixels, int width, int height, std::u16string path)
{
	ColourProcessing(slot, pixels, width, height);
	const cv::Mat stored = StoredImage(pixels, width, height);
	// The stored image is the picture upside down; each turn is followed by a vertical flip.
	cv::Mat final;
	switch (slot.rotation.load()) {
	case 1:
		cv::transpose(stored, final);
		break;
	case 2:
		cv::flip(stored, final, 1);
		break;
	case 3:
		cv::transpose(stored, final);
		cv::flip(final, final, -1);
		break;
	default:
		WriteFinal(slot, stored, true, path);
		return;
	}
	WriteFinal(slot, final, false, path);
}

void SaveDeskewImage(CCameraSlot &slot, uint8_t *pixels, int width, int height, std::u16string path)
{
	ColourProcessing(slot, pixels, width, height);
	const RegionSnapshot region = ReadRegion(slot);
	if (region.bounds.width <= 0 || region.bounds.height <= 0) {
		NothingToWrite(path);
		return;
	}
	const cv::Mat turned = TurnStored(StoredImage(pixels, width, height), slot.rotation);
	const cv::Mat cut = CutOut(turned, region.bounds);

	// The cut is turned by the region's angle about the middle of a square as large as its
	// diagonal, cleared to black.
	const int w = cut.cols, h = cut.rows;
	const int diagonal =
	    static_cast<int>(std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h));
	const double centre = diagonal / 2;
	// Positive angles turn clockwise with y pointing down.
	cv::Mat transform = cv::getRotationMatrix2D(
	    cv::Point2f(static_cast<float>(centre), static_cast<float>(centre)),
	    -static_cast<double>(region.angle), 1.0);
	const double ox = (diagonal - w) / 2, oy = (diagonal - h) / 2;
	transform.at<double>(0, 2) +=
	    transform.at<double>(0, 0) * ox + transform.at<double>(0, 1) * oy;
	transform.at<double>(1, 2) +=
	    transform.at<double>(1, 0) * ox + transform.at<double>(1, 1) * oy;
	cv::Mat square;
	cv::warpAffine(cut, square, transform, cv::Size(diagonal, diagonal), cv::INTER_LINEAR,
	               cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));

	const int w4 = region.size.width / 4 * 4;
	const int h4 = region.size.height / 4 * 4;
	if (w4 <= 0 || h4 <= 0) {
		NothingToWrite(path);
		return;
	}
	const cv::Rect straight((diagonal - region.size.width) / 2,
	                        (diagonal - region.size.height) / 2, w4, h4);
	// Written bottom row first: the final vertical flip.
	WriteFinal(slot, CutOut(square, straight), true, path);
}

void SaveCustomImage(CCameraSlot &slot, uint8_t *pixels, int width, int height, std::u16string path)
{
	ColourProcessing(slot, pixels, width, height);
	WriteLibraryLog("SaveCustomImage 001\r\n");
	const cv::Mat stored = StoredImage(pixels, width, height);
	WriteLibraryLog("SaveCustomImage 002\r\n");
	// One turn-and-flip makes the upright picture turned by the rotation.
	cv::Mat turned;
	switch (slot.rotation.load()) {
	case 1:
		cv::transpose(stored, turned);
		break;
	case 2:
		cv::flip(stored, turned, 1);
		break;
	case 3:
		cv::transpose(stored, turned);
		cv::flip(turned, turned, -1);
		break;
	default:
		cv::flip(stored, turned, 0);
		break;
	}
	WriteLibraryLog("SaveCustomImage 003\r\n");
	WriteLibraryLog("SaveCustomImage 004\r\n");
	const cv::Rect custom = slot.CustomRegion;
	cv::Mat region;
	if (custom.width > 0 && custom.height > 0)
		region = CutOut(turned, custom);
	WriteLibraryLog("SaveCustomImage 005\r\n");
	if (region.empty())
		NothingToWrite(path);
	else
		WriteFinal(slot, region, false, path);
	WriteLibraryLog("SaveCustomImage 006\r\n");
}

void SetCutType(CCameraSlot &slot, int type)
{
	slot.CutType = type;
	WriteLibraryLog("CutType:" + std::to_string(type));
}

void GrayWeighted(uint8_t *pixels, int width, int height)
{
	if (width <= 0 || height <= 0)
		return;
	const size_t stride = static_cast<size_t>(width) * 3;
	InStripes(height, [&](int first, int end, int) {
		uint8_t *p = pixels + static_cast<size_t>(first) * stride;
		const size_t count = static_cast<size_t>(end - first) * static_cast<size_t>(width);
		const WholeSumTable &sums = WholeSums();
		for (size_t i = 0; i < count; ++i, p += 3) {
			const uint8_t grey = WeightedGrey(sums, p[0], p[1], p[2]);
			p[0] = p[1] = p[2] = grey;
		}
	});
}

void BlackAndWhite(uint8_t *pixels, int width, int height)
{
	if (width <= 0 || height <= 0)
		return;
	GreyHistogram histogram;
	FirstByteGreyAndHistogram(pixels, width, height, histogram);
	const int threshold = OtsuThreshold(histogram);
	const size_t stride = static_cast<size_t>(width) * 3;
	InStripes(height, [&](int first, int end, int) {
		BinarizeFromFirstBytes(pixels + static_cast<size_t>(first) * stride,
		                       static_cast<size_t>(end - first) * static_cast<size_t>(width),
		                       threshold);
	});
}

int ComputeOtsuThreshold(const uint8_t *pixels, int width, int height)
{
	GreyHistogram histogram{};
	for (int y = 1; y <= height - 2; ++y)
		CountInnerRow(pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 3,
		              width, histogram);
	return OtsuThreshold(histogram);
}

void BinarizeImage(uint8_t *pixels, int width, int height, int threshold)
{
	if (width <= 0 || height <= 0)
		return;
	const size_t stride = static_cast<size_t>(width) * 3;
	InStripes(height, [&](int first, int end, int) {
		uint8_t *p = pixels + static_cast<size_t>(first) * stride;
		const size_t count = static_cast<size_t>(end - first) * static_cast<size_t>(width);
		for (size_t i = 0; i < count; ++i, p += 3) {
			const uint8_t value = p[0] > threshold ? 255 : 0;
			p[0] = p[1] = p[2] = value;
		}
	});
}

void WriteImagePdf(std::u16string imagePath, std::u16string pdfPath)
{
	const std::string image = Utf16ToUtf8(imagePath);
	const std::string pdf = Utf16ToUtf8(pdfPath);
	pdf_start(pdf.c_str());
	// A page that could not be made leaves no PDF rather than an empty one, and no earlier
	// one either.
	if (pdf_addPage(image.c_str()) != 1) {
		DiscardPdfDocument();
		RemoveFile(pdf);
		return;
	}
	if (pdf_end() != 1)
		RemoveFile(pdf);
}

} // namespace vimbrel
