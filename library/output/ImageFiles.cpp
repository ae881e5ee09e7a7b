// The image file writers and readers over libjpeg, libpng and libtiff; BMP is written here.
#include "ImageFiles.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace vimbrel
{

namespace
{

// Pairs a MIME type with an identifier; an entry's index in kEncoders is what FindImageEncoder
// returns and WriteImageFile takes as its encoder number.
struct EncoderEntry {
	std::u16string_view mime;
	ImageEncoderId id;
};

// Our own encoder identifiers; only their distinctness matters.
constexpr EncoderEntry kEncoders[] = {
    {u"image/jpeg", {0x56, 0x49, 0x4d, 0x42, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
    {u"image/bmp", {0x56, 0x49, 0x4d, 0x42, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}},
    {u"image/png", {0x56, 0x49, 0x4d, 0x42, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}},
    {u"image/tiff", {0x56, 0x49, 0x4d, 0x42, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04}},
};

// Dots per inch as pixels per metre, rounded.
long PixelsPerMetre(int dpi)
{
	// Example: 200 dpi is 200 / 0.0254 = 7874.02 pixels per metre, and adding 0.5 before
	// truncating rounds it to 7874.
	return static_cast<long>(dpi / 0.0254 + 0.5);
}

const uint8_t *Row(const cv::Mat &image, int row, bool bottomUp)
{
	// With bottomUp, output row 0 is the image's last row. For 100 rows, row 0 reads row 99 and
	// row 99 reads row 0.
	return image.ptr<uint8_t>(bottomUp ? image.rows - 1 - row : row);
}

// A stdio stream over the file's descriptor; fclose reports write errors such as a full disk.
bool CloseStream(FILE *file)
{
	// The flush pushes buffered bytes to the descriptor so their write errors show up here, and
	// ferror catches failures of earlier writes. The stream is closed whatever happened, and
	// either failure gives false.
	const bool ok = std::fflush(file) == 0 && !std::ferror(file);
	return std::fclose(file) == 0 && ok;
}

// base must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer, and the
// handlers cast it to the whole trap.
struct JpegErrorTrap {
	jpeg_error_mgr base;
	std::jmp_buf jump;
	bool strict;
};

void JpegErrorExit(j_common_ptr info)
{
	// libjpeg's error_exit must not return, so control goes back to the setjmp in the encoder or
	// decoder that set the trap.
	std::longjmp(reinterpret_cast<JpegErrorTrap *>(info->err)->jump, 1);
}

// Warnings of a damaged or truncated file count as failures where the file is checked.
void JpegMessage(j_common_ptr info, int level)
{
	auto *trap = reinterpret_cast<JpegErrorTrap *>(info->err);
	// A negative level is a libjpeg warning. When encoding, strict is false and warnings are
	// dropped without being printed. When checking a file, they abort the decode like errors do.
	if (level < 0 && trap->strict)
		std::longjmp(trap->jump, 1);
}

// Kept free of objects with destructors: libjpeg leaves through longjmp.
bool EncodeJpeg(FILE *file, const cv::Mat &image, bool bottomUp, int quality, int dpi,
                const uint8_t **rows)
{
	jpeg_compress_struct info;
	JpegErrorTrap trap;
	info.err = jpeg_std_error(&trap.base);
	trap.base.error_exit = JpegErrorExit;
	trap.base.emit_message = JpegMessage;
	trap.strict = false;
	// setjmp returns nonzero only when JpegErrorExit jumps back here. The object is then destroyed
	// and the encode reports failure.
	if (setjmp(trap.jump)) {
		jpeg_destroy_compress(&info);
		return false;
	}
	jpeg_create_compress(&info);
	jpeg_stdio_dest(&info, file);
	info.image_width = static_cast<JDIMENSION>(image.cols);
	info.image_height = static_cast<JDIMENSION>(image.rows);
	info.input_components = 3;
	// The rows are passed in OpenCV's blue-green-red order, so no conversion pass is needed.
	info.in_color_space = JCS_EXT_BGR;
	jpeg_set_defaults(&info);
	jpeg_set_quality(&info, quality, TRUE);
	info.write_JFIF_header = TRUE;
	info.density_unit = 1; // dots per inch
	info.X_density = static_cast<UINT16>(dpi);
	info.Y_density = static_cast<UINT16>(dpi);
	jpeg_start_compress(&info, TRUE);
	// The caller owns the row-pointer array, so nothing with a destructor lives across a possible
	// longjmp. jpeg_write_scanlines may take fewer rows than offered, which is why each call
	// starts at next_scanline.
	for (int y = 0; y < image.rows; ++y)
		rows[y] = Row(image, y, bottomUp);
	while (info.next_scanline < info.image_height)
		jpeg_write_scanlines(&info, const_cast<JSAMPARRAY>(rows + info.next_scanline),
		                     info.image_height - info.next_scanline);
	jpeg_finish_compress(&info);
	jpeg_destroy_compress(&info);
	return true;
}

bool EncodePng(FILE *file, const cv::Mat &image, bool bottomUp, int dpi)
{
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	if (!png)
		return false;
	png_infop info = png_create_info_struct(png);
	// libpng reports errors by longjmp to this setjmp. Both structures are freed, and the encode
	// fails.
	if (!info || setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		return false;
	}
	png_init_io(png, file);
	// zlib level 3 on its 0 to 9 scale.
	png_set_compression_level(png, 3);
	png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols),
	             static_cast<png_uint_32>(image.rows), 8, PNG_COLOR_TYPE_RGB,
	             PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	const auto ppm = static_cast<png_uint_32>(PixelsPerMetre(dpi));
	png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
	png_write_info(png, info);
	// Set after the header, this makes libpng swap the blue-green-red rows into the file's
	// red-green-blue order.
	png_set_bgr(png);
	for (int y = 0; y < image.rows; ++y)
		png_write_row(png, Row(image, y, bottomUp));
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return true;
}

// Takes ownership of fd. It is closed here when libtiff cannot open it, and by TIFFClose
// otherwise.
bool EncodeTiff(int fd, const std::string &name, const cv::Mat &image, bool bottomUp, int dpi)
{
	TIFF *tiff = TIFFFdOpen(fd, name.c_str(), "w");
	if (!tiff) {
		::close(fd);
		return false;
	}
	const auto width = static_cast<uint32_t>(image.cols);
	// The chain stops at the first field that fails. ok is then false and the row loop never runs.
	bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) &&
	          TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.rows)) &&
	          TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
	          TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
	          TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
	          TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
	          TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
	          TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
	          TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
	          TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi)) &&
	          TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi)) &&
	          TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
	// One reusable row buffer. Blue and red are swapped because the photometric tag declares
	// red-green-blue samples.
	std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
	for (int y = 0; ok && y < image.rows; ++y) {
		const uint8_t *bgr = Row(image, y, bottomUp);
		for (size_t x = 0; x < width; ++x) {
			rgb[x * 3] = bgr[x * 3 + 2];
			rgb[x * 3 + 1] = bgr[x * 3 + 1];
			rgb[x * 3 + 2] = bgr[x * 3];
		}
		ok = TIFFWriteScanline(tiff, rgb.data(), static_cast<uint32_t>(y), 0) == 1;
	}
	// TIFFClose returns nothing, so flush errors are caught here.
	ok = ok && TIFFFlush(tiff) == 1;
	TIFFClose(tiff); // closes fd
	return ok;
}

// BMP header fields are little-endian, so the low byte goes first.
void Put16(std::vector<uint8_t> &out, uint32_t value)
{
	out.push_back(static_cast<uint8_t>(value));
	out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t value)
{
	Put16(out, value & 0xffff);
	Put16(out, value >> 16);
}

bool EncodeBmp(FILE *file, const cv::Mat &image, bool bottomUp, int dpi)
{
	// BMP rows are padded to a multiple of 4 bytes. Example: 5 pixels are 15 bytes, which gives a
	// stride of 16.
	const uint32_t stride = (static_cast<uint32_t>(image.cols) * 3 + 3) & ~3u;
	const uint64_t dataSize = static_cast<uint64_t>(stride) * static_cast<uint32_t>(image.rows);
	// The 54-byte header is a 14-byte file header plus a 40-byte info header. The total size must
	// fit the header's 32-bit field.
	if (dataSize + 54 > 0xffffffffu)
		return false;
	const auto ppm = static_cast<uint32_t>(PixelsPerMetre(dpi));
	std::vector<uint8_t> header;
	header.reserve(54);
	header.push_back('B');
	header.push_back('M');
	Put32(header, static_cast<uint32_t>(dataSize + 54));
	Put32(header, 0);
	Put32(header, 54);
	Put32(header, 40);
	Put32(header, static_cast<uint32_t>(image.cols));
	Put32(header, static_cast<uint32_t>(image.rows)); // positive: bottom row first
	Put16(header, 1);
	Put16(header, 24);
	Put32(header, 0); // no compression
	Put32(header, static_cast<uint32_t>(dataSize));
	Put32(header, ppm);
	Put32(header, ppm);
	Put32(header, 0);
	Put32(header, 0);
	if (std::fwrite(header.data(), 1, header.size(), file) != header.size())
		return false;
	std::vector<uint8_t> row(stride, 0);
	const size_t bytes = static_cast<size_t>(image.cols) * 3;
	for (int y = 0; y < image.rows; ++y) {
		// The file's first row is the picture's bottom row.
		std::memcpy(row.data(), Row(image, y, !bottomUp), bytes);
		if (std::fwrite(row.data(), 1, stride, file) != stride)
			return false;
	}
	return true;
}

// Every scanline is decoded into a single scratch row, so the whole data stream is checked, not
// just the header. With strict set, libjpeg's corrupt-data warnings also fail the check.
bool DecodeJpegStrict(FILE *file, int &width, int &height, int &components)
{
	jpeg_decompress_struct info;
	JpegErrorTrap trap;
	info.err = jpeg_std_error(&trap.base);
	trap.base.error_exit = JpegErrorExit;
	trap.base.emit_message = JpegMessage;
	trap.strict = true;
	JSAMPARRAY row = nullptr;
	if (setjmp(trap.jump)) {
		jpeg_destroy_decompress(&info);
		return false;
	}
	jpeg_create_decompress(&info);
	jpeg_stdio_src(&info, file);
	// Only baseline 8-bit data without arithmetic coding passes, with 1, 3 or 4 components.
	// Anything else is refused before decoding starts.
	if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.arith_code ||
	    info.data_precision != 8 ||
	    (info.num_components != 1 && info.num_components != 3 && info.num_components != 4)) {
		jpeg_destroy_decompress(&info);
		return false;
	}
	jpeg_start_decompress(&info);
	// The row comes from libjpeg's image pool, so jpeg_destroy_decompress frees it on every path.
	row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
	                                info.output_width * info.output_components, 1);
	while (info.output_scanline < info.output_height)
		jpeg_read_scanlines(&info, row, 1);
	jpeg_finish_decompress(&info);
	width = static_cast<int>(info.image_width);
	height = static_cast<int>(info.image_height);
	components = info.num_components;
	jpeg_destroy_decompress(&info);
	return true;
}

} // namespace

SiblingFile::SiblingFile(const std::string &target) : target_(target)
{
	static std::atomic<unsigned> counter{0};
	// O_EXCL never opens an existing file. Only a name clash (EEXIST) leads to another attempt,
	// with a new counter value, up to 100 attempts. The counter is atomic so threads get different
	// names.
	for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
		temp_ =
		    target + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
		fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd_ < 0 && errno != EEXIST)
			break;
	}
	// With no descriptor, the name is cleared. commit then fails, and the destructor has nothing
	// to remove.
	if (fd_ < 0)
		temp_.clear();
}

SiblingFile::~SiblingFile()
{
	if (fd_ >= 0)
		::close(fd_);
	// A temporary that was never committed is deleted, so a failed write leaves neither a partial
	// file nor a changed target.
	if (!committed_ && !temp_.empty())
		::unlink(temp_.c_str());
}

int SiblingFile::release()
{
	// The caller now owns the descriptor and must close it. The temporary name is kept, so an
	// uncommitted file is still removed.
	const int fd = fd_;
	fd_ = -1;
	return fd;
}

bool SiblingFile::commit()
{
	if (temp_.empty())
		return false;
	const bool closed = fd_ < 0 || ::close(fd_) == 0;
	fd_ = -1;
	// A close that fails, for example on delayed write errors, prevents the rename. rename
	// replaces any earlier target in one step, so readers see either the old file or the new one.
	committed_ = closed && ::rename(temp_.c_str(), target_.c_str()) == 0;
	return committed_;
}

int FindImageEncoder(std::u16string_view mimeType, ImageEncoderId &classId)
{
	// Linear search by exact MIME text. On no match, -1 is returned and classId is left as it was.
	for (size_t i = 0; i < std::size(kEncoders); ++i)
		if (kEncoders[i].mime == mimeType) {
			classId = kEncoders[i].id;
			return static_cast<int>(i);
		}
	return -1;
}

std::u16string_view ImageEncoderMime(int index)
{
	if (index < 0 || index >= static_cast<int>(std::size(kEncoders)))
		return {};
	return kEncoders[index].mime;
}

bool WriteImageFile(const std::string &path, int encoderIndex, const cv::Mat &image, bool bottomUp,
                    int quality, int dpi)
{
	// Only 8-bit three-channel images and encoder numbers within kEncoders are accepted.
	if (image.empty() || image.type() != CV_8UC3 || encoderIndex < 0 ||
	    encoderIndex >= static_cast<int>(std::size(kEncoders)))
		return false;
	SiblingFile out(path);
	if (!out.opened())
		return false;

	bool ok = false;
	if (encoderIndex == kImageTiff) {
		// TIFF gets the raw descriptor, and the other formats get a stdio stream over it. After
		// release, SiblingFile no longer closes it.
		ok = EncodeTiff(out.release(), out.name(), image, bottomUp, dpi);
	} else {
		const int fd = out.release();
		FILE *file = ::fdopen(fd, "wb");
		if (!file) {
			::close(fd);
			return false;
		}
		if (encoderIndex == kImageJpeg) {
			// The row pointers are allocated here, outside EncodeJpeg, because that function must
			// hold no object with a destructor across a longjmp.
			std::vector<const uint8_t *> rows(static_cast<size_t>(image.rows));
			ok = EncodeJpeg(file, image, bottomUp, quality, dpi, rows.data());
		} else if (encoderIndex == kImagePng) {
			ok = EncodePng(file, image, bottomUp, dpi);
		} else {
			ok = EncodeBmp(file, image, bottomUp, dpi);
		}
		// The stream is closed even when encoding failed, so the descriptor is always freed.
		// CloseStream comes first so that it is always called.
		ok = CloseStream(file) && ok;
	}
	// Only a good write plus a good close replaces the target. Otherwise the destructor deletes
	// the temporary and any earlier file stays.
	return ok && out.commit();
}

bool CheckJpegFile(const std::string &path, int &width, int &height, int &components)
{
	FILE *file = std::fopen(path.c_str(), "rb");
	if (!file)
		return false;
	// width, height and components are set only when the decode succeeds.
	const bool ok = DecodeJpegStrict(file, width, height, components);
	std::fclose(file);
	return ok;
}

cv::Mat ReadPngPixels(const std::string &path)
{
	png_image image;
	// libpng's simplified API expects a zeroed structure with its version filled in before reading
	// begins.
	std::memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&image, path.c_str()))
		return cv::Mat();
	const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
	// Colour files are read as 3 bytes in red-green-blue order, not OpenCV's usual blue-green-red.
	// Greyscale files are read as 1 byte. Any alpha is removed and composited over the white
	// background passed below.
	image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
	// Rejects empty images and any side above kMaxPngSide before memory is allocated.
	if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide ||
	    image.height > kMaxPngSide) {
		png_image_free(&image);
		return cv::Mat();
	}
	// Even within the side limit the memory may not be there; OpenCV throws then.
	cv::Mat pixels;
	try {
		pixels.create(static_cast<int>(image.height), static_cast<int>(image.width),
		              colour ? CV_8UC3 : CV_8UC1);
	} catch (const std::exception &) {
		png_image_free(&image);
		return cv::Mat();
	}
	png_color white = {255, 255, 255};
	// pixels.step is passed as the row stride, so the decoder fills the Mat row by row.
	if (!png_image_finish_read(&image, &white, pixels.data,
	                           static_cast<png_int_32>(pixels.step), nullptr)) {
		png_image_free(&image);
		return cv::Mat();
	}
	return pixels;
}

} // namespace vimbrel
