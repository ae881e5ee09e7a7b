// Still captures of slot A: formats, resolution and quality in the files, rotation, colour
// processing, the cuts, and the failures.
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include "Settings.h"
#include "Vimbrel.h"
#include "camera/CameraFixture.h"
#include "camera/CameraSlot.h"
#include "output/ImageCapture.h"
#include "output/ImageFiles.h"
#include "support/SheetPictures.h"

namespace vimbrel::test
{
namespace
{

// Exists is true whenever stat succeeds, for a folder as well as a file.
bool Exists(const std::string &path)
{
	struct stat info;
	return ::stat(path.c_str(), &info) == 0;
}

// Bytes returns the whole file as raw bytes, read through ReadFile.
std::vector<uint8_t> Bytes(const std::string &path)
{
	const std::string text = ReadFile(path);
	return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads four bytes big-endian; for example 00 00 00 C8 gives 200.
uint32_t Big32(const uint8_t *p)
{
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The same four bytes read in the reverse order: C8 00 00 00 gives 200.
uint32_t Little32(const uint8_t *p)
{
	return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Shell returns everything the command writes to standard output, which includes standard error
// only when the command redirects it. It returns an empty string when popen fails.
std::string Shell(const std::string &command)
{
	std::string out;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return out;
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		out.append(buffer, n);
	pclose(pipe);
	return out;
}

// The luminance quantisation table of a JPEG file in natural order; empty when none.
std::vector<int> LumaTable(const std::vector<uint8_t> &jpeg)
{
	// JPEG stores the 64 values in zigzag order; kZigzag[k] is the natural, row-by-row position of
	// the k-th stored value.
	static const int kZigzag[64] = {
	    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
	    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
	    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
	// The loop walks the marker segments from offset 2, just past the start-of-image marker. Each
	// segment is 0xFF, a marker byte and a big-endian length that counts itself but not the
	// marker, hence the step of 2 + length. A byte other than 0xFF where a marker belongs ends the
	// search with an empty table.
	for (size_t i = 2; i + 4 < jpeg.size();) {
		if (jpeg[i] != 0xff)
			return {};
		const int marker = jpeg[i + 1];
		const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
		// A DQT segment (0xDB) whose first byte is 0 holds 8-bit table 0, the luminance table, and
		// its 64 values begin at i + 5.
		if (marker == 0xdb && jpeg[i + 4] == 0 && i + 5 + 64 <= jpeg.size()) {
			std::vector<int> table(64);
			for (int k = 0; k < 64; ++k)
				table[kZigzag[k]] = jpeg[i + 5 + k];
			return table;
		}
		i += 2 + length;
	}
	return {};
}

// The standard luminance table scaled as encoders scale it for a quality.
std::vector<int> ScaledLumaTable(int quality)
{
	// kStandard is kept in natural, row-by-row order, the same order LumaTable returns.
	static const int kStandard[64] = {
	    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
	    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
	    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
	    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
	// Quality below 50 scales by 5000 / quality, otherwise by 200 - 2 * quality. For 65 the scale
	// is 70, so the first entry 16 becomes (16 * 70 + 50) / 100 = 11, and every result is clamped
	// to 1..255.
	const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
	std::vector<int> table(64);
	for (int k = 0; k < 64; ++k)
		table[k] = std::clamp((kStandard[k] * scale + 50) / 100, 1, 255);
	return table;
}

// The resolution stored in the file, in dots per inch (x, y); (0, 0) when none was found.
std::pair<double, double> StoredDpi(const std::string &path)
{
	const std::vector<uint8_t> b = Bytes(path);
	// JFIF has its identifier at offset 6 and a unit byte at 13, where 1 means dots per inch. The
	// big-endian x and y densities follow at 14 and 16.
	if (b.size() > 18 && b[0] == 0xff && b[1] == 0xd8 && std::memcmp(&b[6], "JFIF", 5) == 0 &&
	    b[13] == 1)
		return {b[14] << 8 | b[15], b[16] << 8 | b[17]};
	// BMP stores pixels per metre, little-endian, at offsets 38 and 42. Multiplying by 0.0254
	// gives dpi; for example 7874 per metre gives about 200.
	if (b.size() > 54 && b[0] == 'B' && b[1] == 'M')
		return {Little32(&b[38]) * 0.0254, Little32(&b[42]) * 0.0254};
	// PNG chunks after the 8-byte signature are length, type, data and CRC, so the next chunk
	// starts 12 + length further on. In pHYs, a unit byte of 1 at i + 16 means the two values are
	// per metre.
	if (b.size() > 8 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
		for (size_t i = 8; i + 12 <= b.size();) {
			const uint32_t length = Big32(&b[i]);
			if (std::memcmp(&b[i + 4], "pHYs", 4) == 0 && b[i + 16] == 1)
				return {Big32(&b[i + 8]) * 0.0254, Big32(&b[i + 12]) * 0.0254};
			i += 12 + length;
		}
		return {0, 0};
	}
	// Any other file is tried as TIFF through libtiff. It yields a resolution only when the unit,
	// defaulted if the tag is absent, is inch; otherwise the result is (0, 0).
	if (TIFF *tiff = TIFFOpen(path.c_str(), "r")) {
		float x = 0, y = 0;
		uint16_t unit = 0;
		TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x);
		TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
		TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
		TIFFClose(tiff);
		if (unit == RESUNIT_INCH)
			return {x, y};
	}
	return {0, 0};
}

// An upright test picture: grey, with a red block in its upper left corner.
cv::Mat MarkedPicture(int width, int height)
{
	// Pixels are BGR, so Scalar(0, 0, 255) is red; the 4x4 red block sits at the origin.
	cv::Mat picture(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
	picture(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar(0, 0, 255));
	return picture;
}

// CaptureTest resets slot A's rotation, cuts, colour type, format and region on construction and
// destruction, and closes the device at the end, so no test sees another's slot settings.
class CaptureTest : public CameraTest
{
protected:
	CaptureTest()
	{
		fake.keepFrames = true;
		ResetSlot();
	}
	~CaptureTest() override
	{
		Dec_CloseDevice();
		ResetSlot();
	}

	static void ResetSlot()
	{
		CCameraSlot &slot = SlotA();
		slot.rotation = 0;
		slot.CutType = 0;
		slot.ColorType = 0;
		slot.CustomRegion = cv::Rect();
		slot.ImageFormat = 0; // as loaded
		// The region fields are written under regionMutex, because frame analysis fills
		// RegionBounds while frames arrive.
		std::lock_guard lock(slot.regionMutex);
		slot.RegionBounds = cv::Rect();
		slot.RegionSize = cv::Size();
		slot.RegionAngle = 0;
	}

	void open(int width, int height)
	{
		// Sets up one scanner offering a single MJPG mode of the given size and asks for that same
		// size in g_settings before opening device 0.
		oneScanner({{kFourccMjpg, width, height}});
		g_settings.cam_width = width;
		g_settings.cam_height = height;
		ASSERT_EQ(Dec_OpenDevice(0), 0);
	}

	void openWith(const cv::Mat &upright)
	{
		// Opens at the picture's size and delivers the picture as one frame; later captures save
		// that frame.
		open(upright.cols, upright.rows);
		ASSERT_TRUE(fake.deliver(AsFrame(upright)));
	}

	std::string path(const std::string &name) const { return folder.file(name); }

	TempDir folder;
};

TEST_F(CaptureTest, EachFormatIsWrittenWithTwoHundredDpiAndJpegAtQualitySixtyFive)
{
	const cv::Mat picture =
	    DrawSheet({.frame = {640, 480}, .centre = {320, 240}, .size = {300, 200}});
	openWith(picture);
	// The ending selects the format. Each file is read back and compared with the picture: BMP,
	// PNG and TIFF must match exactly, while JPEG may differ by up to 80 in a channel and under 2
	// on average. Every file must record 200 dpi.
	for (const char *name : {"shot.jpg", "shot.bmp", "shot.png", "shot.tif"}) {
		SCOPED_TRACE(name);
		ASSERT_EQ(Dec_Capture(path(name).c_str()), 0);
		const cv::Mat back = cv::imread(path(name), cv::IMREAD_UNCHANGED);
		ASSERT_EQ(back.size(), picture.size());
		ASSERT_EQ(back.type(), CV_8UC3);
		cv::Mat difference;
		cv::absdiff(back, picture, difference);
		const double worst = cv::norm(difference, cv::NORM_INF);
		// Lossless formats give the picture back exactly; JPEG close to it.
		EXPECT_LE(worst, std::string(name) == "shot.jpg" ? 80.0 : 0.0);
		EXPECT_LT(cv::mean(difference)[0], 2.0);
		const auto [x, y] = StoredDpi(path(name));
		EXPECT_NEAR(x, 200.0, 0.01);
		EXPECT_NEAR(y, 200.0, 0.01);
	}
	// The JPEG's luminance table must equal the standard table scaled for quality 65.
	EXPECT_EQ(LumaTable(Bytes(path("shot.jpg"))), ScaledLumaTable(65));
	EXPECT_TRUE(logHasInOrder({"Capture_DS: start", "Capture_DS: end"}));
}

TEST_F(CaptureTest, APdfCaptureLeavesTheJpegInDocumentsAndWritesAPageOfThePictureSize)
{
	openWith(MarkedPicture(640, 480));
	// A PDF capture first writes tpdf.jpg in the documents folder and leaves it there. The page's
	// size in points equals the picture's size in pixels, so rendering at 72 dpi gives the picture
	// back at 640x480.
	ASSERT_EQ(Bar_Capture(path("doc.pdf").c_str()), 0);
	const std::string temp = home.documents() + "/tpdf.jpg";
	ASSERT_TRUE(Exists(temp));
	EXPECT_EQ(cv::imread(temp).size(), cv::Size(640, 480));
	const std::string info = Shell("pdfinfo " + path("doc.pdf") + " 2>&1");
	EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
	EXPECT_NE(info.find("Page size:       640 x 480 pts"), std::string::npos) << info;

	// Rendered at 72 dpi the page is the picture, its red corner upper left.
	Shell("pdftoppm -r 72 -png -singlefile " + path("doc.pdf") + " " + path("page"));
	const cv::Mat page = cv::imread(path("page.png"));
	ASSERT_EQ(page.size(), cv::Size(640, 480));
	// At (1, 1) red must be high and green low; the centre must stay near grey 128.
	const cv::Vec3b corner = page.at<cv::Vec3b>(1, 1);
	EXPECT_GT(corner[2], 180);
	EXPECT_LT(corner[1], 90);
	EXPECT_NEAR(page.at<cv::Vec3b>(240, 320)[1], 128, 12);
}

TEST_F(CaptureTest, RotationTurnsThePictureClockwiseForTheWholeAndTheCustomCut)
{
	const cv::Mat picture = MarkedPicture(40, 30);
	openWith(picture);
	struct Case {
		int rotation;
		cv::Size size;
		cv::Point red; // where the marked corner lands
	};
	// Rotation counts clockwise quarter turns. Turning the 40x30 picture once gives 30x40 with the
	// red corner at (29, 0), top right; twice gives (39, 29); three times gives (0, 39).
	const Case cases[] = {{0, {40, 30}, {0, 0}},
	                      {1, {30, 40}, {29, 0}},
	                      {2, {40, 30}, {39, 29}},
	                      {3, {30, 40}, {0, 39}}};
	for (const int cut : {0, 3}) {
		for (const Case &c : cases) {
			SCOPED_TRACE("cut " + std::to_string(cut) + " rotation " +
			             std::to_string(c.rotation));
			SlotA().rotation = c.rotation;
			SlotA().CutType = cut;
			// For cut 3 the custom region covers the whole turned picture, in the turned picture's
			// coordinates. The result must therefore equal the whole picture turned, as with cut
			// 0.
			SlotA().CustomRegion = cv::Rect(0, 0, c.size.width, c.size.height);
			const std::string file = path("turn.bmp");
			ASSERT_EQ(Dec_Capture(file.c_str()), 0);
			const cv::Mat back = cv::imread(file);
			ASSERT_EQ(back.size(), c.size);
			EXPECT_EQ(back.at<cv::Vec3b>(c.red), cv::Vec3b(0, 0, 255));
			// The corner opposite stays grey.
			const cv::Point opposite(c.size.width - 1 - c.red.x,
			                         c.size.height - 1 - c.red.y);
			EXPECT_EQ(back.at<cv::Vec3b>(opposite), cv::Vec3b(128, 128, 128));
		}
	}
}

TEST(FindImageEncoder, FourEncodersByExactMimeType)
{
	// FindImageEncoder returns 0..3 for the four MIME types in order and fills a distinct id for
	// each. Any other string, including a different case, a trailing blank or the empty string,
	// gives -1 and leaves the id untouched.
	const ImageEncoderId untouched{9, 9, 9};
	ImageEncoderId ids[4];
	const std::u16string_view types[] = {u"image/jpeg", u"image/bmp", u"image/png",
	                                     u"image/tiff"};
	for (int i = 0; i < 4; ++i) {
		ids[i] = untouched;
		EXPECT_EQ(FindImageEncoder(types[i], ids[i]), i);
		EXPECT_NE(ids[i], untouched);
		for (int j = 0; j < i; ++j)
			EXPECT_NE(ids[i], ids[j]);
	}
	for (const std::u16string_view other : {u"image/JPEG", u"image/gif", u"image/jpeg ", u""}) {
		ImageEncoderId id = untouched;
		EXPECT_EQ(FindImageEncoder(other, id), -1);
		EXPECT_EQ(id, untouched);
	}
}

TEST(GrayWeighted, EveryColourGetsTheWeightedSumInDoublesTruncated)
{
	// One pixel per 24-bit colour, with B in the low byte, G in the middle and R in the high byte,
	// fills exactly 4096 x 4096 pixels.
	std::vector<uint8_t> pixels((size_t(1) << 24) * 3);
	for (uint32_t c = 0; c < (1u << 24); ++c) {
		pixels[c * 3] = static_cast<uint8_t>(c);
		pixels[c * 3 + 1] = static_cast<uint8_t>(c >> 8);
		pixels[c * 3 + 2] = static_cast<uint8_t>(c >> 16);
	}
	GrayWeighted(pixels.data(), 4096, 4096);
	size_t wrong = 0;
	for (uint32_t c = 0; c < (1u << 24); ++c) {
		const double b = c & 0xff, g = (c >> 8) & 0xff, r = c >> 16;
		// The expected grey adds the weights in doubles in this order and truncates. For example,
		// pure red gives 255 * 0.299 = 76.245, which becomes 76, the value the colour-type cases
		// below expect.
		const auto expected = static_cast<uint8_t>((r * 0.299 + g * 0.587) + b * 0.114);
		wrong += pixels[c * 3] != expected || pixels[c * 3 + 1] != expected ||
		         pixels[c * 3 + 2] != expected;
	}
	EXPECT_EQ(wrong, 0u);
}

// The capture's black and white in two passes gives what the three steps give one after the
// other: on noise, on neutral greys (every one a whole sum), on colours whose sums are whole
// numbers next to the threshold, and on frames of one and two rows.
TEST(BlackAndWhite, EqualsGreyThenOtsuThresholdThenBinarize)
{
	struct Frame {
		const char *what;
		cv::Mat pixels;
	};
	std::vector<Frame> frames;
	cv::Mat noise(480, 640, CV_8UC3);
	cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
	frames.push_back({"noise", noise});
	cv::Mat neutral(256, 300, CV_8UC3);
	for (int y = 0; y < neutral.rows; ++y)
		neutral.row(y).setTo(cv::Scalar::all(y));
	frames.push_back({"neutral greys", neutral});
	// Every colour once: whole sums lie on both sides of any threshold.
	cv::Mat cube(4096, 4096, CV_8UC3);
	// Colour c goes to row c >> 12 and column c & 4095, so each colour appears exactly once.
	for (int c = 0; c < (1 << 24); ++c)
		cube.at<cv::Vec3b>(c >> 12, c & 4095) = cv::Vec3b(static_cast<uint8_t>(c),
		                                                   static_cast<uint8_t>(c >> 8),
		                                                   static_cast<uint8_t>(c >> 16));
	frames.push_back({"every colour", cube});
	// A sheet of near-whites on a dark desk, the threshold falling between.
	cv::Mat sheet(300, 400, CV_8UC3, cv::Scalar(30, 35, 40));
	sheet(cv::Rect(50, 40, 300, 220)).setTo(cv::Scalar(200, 210, 205));
	cv::Mat grain(sheet.size(), CV_8UC3);
	cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(20));
	sheet += grain;
	frames.push_back({"sheet", sheet});
	// The one- and two-row slices are cloned so each has its own continuous buffer, as the
	// functions take only a data pointer with width and height.
	frames.push_back({"one row", noise.rowRange(0, 1).clone()});
	frames.push_back({"two rows", noise.rowRange(0, 2).clone()});
	for (Frame &frame : frames) {
		SCOPED_TRACE(frame.what);
		// The reference result applies the grey, the Otsu threshold taken from that grey, and
		// binarisation in place. BlackAndWhite must then match it byte for byte.
		cv::Mat plain = frame.pixels.clone();
		GrayWeighted(plain.data, plain.cols, plain.rows);
		const int threshold = ComputeOtsuThreshold(plain.data, plain.cols, plain.rows);
		BinarizeImage(plain.data, plain.cols, plain.rows, threshold);
		cv::Mat fused = frame.pixels.clone();
		BlackAndWhite(fused.data, fused.cols, fused.rows);
		EXPECT_EQ(cv::norm(plain, fused, cv::NORM_INF), 0.0) << "threshold " << threshold;
	}
}

// Frames of one grey value each in two halves (left, right), captured in a colour type.
struct ColourCase {
	const char *what;
	// Type 1 gives grey, type 2 gives black and white, and any other value, such as 9, keeps the
	// colours.
	int colorType;
	cv::Size size;
	cv::Vec3b left, right;           // BGR in the frame
	uint8_t leftResult, rightResult; // the grey value in all three bytes of the file
};

TEST_F(CaptureTest, GreyAndBlackAndWhiteGiveTheWeightedGreyAndTheOtsuThreshold)
{
	// Black and white maps a grey equal to the threshold to 0. In the 50/200 halves the threshold
	// is 50, so the left half becomes black. A grey of (1, 1, 1) sums to just under 1 in doubles
	// and truncates to 0.
	const ColourCase cases[] = {
	    {"grey of pure red", 1, {8, 8}, {0, 0, 255}, {0, 0, 255}, 76, 76},
	    {"grey of (1,1,1) loses a step", 1, {8, 8}, {1, 1, 1}, {255, 255, 255}, 0, 255},
	    {"halves of 50 and 200: threshold 50",
	     2,
	     {16, 8},
	     {50, 50, 50},
	     {200, 200, 200},
	     0,
	     255},
	    {"uniform 3: threshold 1, all white", 2, {8, 8}, {3, 3, 3}, {3, 3, 3}, 255, 255},
	    {"uniform 2 turns 1: all black", 2, {8, 8}, {2, 2, 2}, {2, 2, 2}, 0, 0},
	    {"two rows high: threshold 160", 2, {8, 2}, {150, 150, 150}, {170, 170, 170}, 0, 255},
	    {"any other type is colour", 9, {8, 8}, {10, 20, 30}, {10, 20, 30}, 30, 30},
	};
	for (const ColourCase &c : cases) {
		SCOPED_TRACE(c.what);
		// The device is closed and reopened in every case, so each picture is opened at its own
		// size.
		Dec_CloseDevice();
		cv::Mat picture(c.size, CV_8UC3, cv::Scalar(c.left[0], c.left[1], c.left[2]));
		// The right half is painted over the left colour starting at column width / 2.
		picture(cv::Rect(c.size.width / 2, 0, c.size.width / 2, c.size.height))
		    .setTo(cv::Scalar(c.right[0], c.right[1], c.right[2]));
		openWith(picture);
		SlotA().ColorType = c.colorType;
		ASSERT_EQ(Dec_Capture(path("colour.bmp").c_str()), 0);
		const cv::Mat back = cv::imread(path("colour.bmp"));
		ASSERT_EQ(back.size(), c.size);
		const cv::Vec3b left = back.at<cv::Vec3b>(0, 0);
		const cv::Vec3b right = back.at<cv::Vec3b>(c.size.height - 1, c.size.width - 1);
		// Channel 2 holds red, so for type 9 the expected 30 is the frame's own red value.
		EXPECT_EQ(left[2], c.leftResult);
		EXPECT_EQ(right[2], c.rightResult);
		if (c.colorType == 1 || c.colorType == 2) {
			EXPECT_EQ(left, cv::Vec3b(c.leftResult, c.leftResult, c.leftResult));
			EXPECT_EQ(right, cv::Vec3b(c.rightResult, c.rightResult, c.rightResult));
		} else {
			EXPECT_EQ(left, c.left);
			EXPECT_EQ(right, c.right);
		}
	}
}

TEST_F(CaptureTest, TheEndingChoosesTheFormatAndOtherEndingsKeepTheLastOne)
{
	openWith(MarkedPicture(64, 48));
	const auto signature = [&](const std::string &name) {
		const std::vector<uint8_t> b = Bytes(path(name));
		return b.size() < 4 ? std::string() : std::string(b.begin(), b.begin() + 4);
	};
	// A JPEG written this way starts FF D8 FF E0, and a PNG starts with 0x89 followed by "PNG".
	const std::string jpeg = "\xff\xd8\xff\xe0", png = "\x89PNG";
	// Right after load the format is JPEG.
	ASSERT_EQ(Dec_Capture(path("first.jpeg").c_str()), 0);
	EXPECT_EQ(signature("first.jpeg"), jpeg);
	ASSERT_EQ(Dec_Capture(path("a.PNG").c_str()), 0);
	EXPECT_EQ(signature("a.PNG"), png);
	// Each of these endings leaves the format as it was, so after a.PNG they all come out as PNG.
	// The recognised endings .PNG, .BMP and .TIF match without regard to case.
	for (const char *name : {"b.jpeg", "c.tiff", "d.Jpg", "x"}) {
		ASSERT_EQ(Dec_Capture(path(name).c_str()), 0);
		EXPECT_EQ(signature(name), png) << name;
	}
	ASSERT_EQ(Dec_Capture(path("e.BMP").c_str()), 0);
	EXPECT_EQ(signature("e.BMP").substr(0, 2), "BM");
	ASSERT_EQ(Dec_Capture(path("f.TIF").c_str()), 0);
	// A little-endian TIFF header reads "II*" followed by a zero byte.
	EXPECT_EQ(signature("f.TIF"), std::string("II*\0", 4));
}

TEST_F(CaptureTest, MissingFoldersAreCreatedLevelByLevel)
{
	openWith(MarkedPicture(64, 48));
	// The three missing nested folders a, b and c are created before the file is written.
	const std::string file = path("a/b/c/shot.JPG");
	ASSERT_EQ(Dec_Capture(file.c_str()), 0);
	EXPECT_EQ(cv::imread(file).size(), cv::Size(64, 48));
}

TEST_F(CaptureTest, AClosedSlotCapturesNothingAndNoFrameYetKeepsTheEarlierFile)
{
	const std::string file = path("keep.jpg");
	WriteFile(file, "earlier");
	// With no device open the capture returns -1 and logs only its start line.
	EXPECT_EQ(Dec_Capture(file.c_str()), -1);
	EXPECT_EQ(logLines(), std::vector<std::string>{"Capture_DS: start"});

	open(64, 48);
	// With the device open but no frame delivered, the capture returns 0 and logs
	// "lBufferSize<=0", then an empty line, but no end line. The earlier file stays as it was.
	EXPECT_EQ(Dec_Capture(file.c_str()), 0);
	EXPECT_TRUE(logHasInOrder({"Capture_DS: start", "lBufferSize<=0", ""}));
	EXPECT_FALSE(logHas("Capture_DS: end"));
	EXPECT_EQ(ReadFile(file), "earlier");
}

TEST_F(CaptureTest, CutTypesThatWriteNothingRemoveTheEarlierFile)
{
	openWith(MarkedPicture(64, 48));
	const std::string file = path("cut.jpg");
	// 1 before any analysis, 2, 7 and the custom cut of a zero region.
	for (const int cut : {1, 2, 7, 3}) {
		SCOPED_TRACE(cut);
		WriteFile(file, "earlier");
		// SetCutType stores the type and logs "CutType:" followed by the number; CutType therefore
		// ends at 3.
		SetCutType(SlotA(), cut);
		EXPECT_TRUE(logHas("CutType:" + std::to_string(cut)));
		EXPECT_EQ(Dec_Capture(file.c_str()), 0);
		EXPECT_FALSE(Exists(file));
	}
	EXPECT_EQ(SlotA().CutType, 3);
	EXPECT_TRUE(logHasInOrder({"SaveCustomImage 001", "", "SaveCustomImage 002", "",
	                           "SaveCustomImage 003", "", "SaveCustomImage 004", "",
	                           "SaveCustomImage 005", "", "SaveCustomImage 006", "",
	                           "Capture_DS: end"}));
}

TEST_F(CaptureTest, AFailedWriteRemovesTheEarlierFileAndLeavesNoTemporaryFile)
{
	// Noise: neither the 900 kB bitmap nor the JPEG behind a PDF page fits the limit below.
	cv::Mat noise(480, 640, CV_8UC3);
	cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
	openWith(noise);
	for (const char *name : {"big.bmp", "big.pdf"}) {
		SCOPED_TRACE(name);
		const std::string file = path(name);
		WriteFile(file, "earlier");

		// A file size limit stands in for a full disk.
		struct rlimit old;
		// A 20000-byte RLIMIT_FSIZE makes the write fail. Ignoring SIGXFSZ turns the overrun into
		// a failed write instead of ending the process. The limit and the handler are restored
		// right after the capture, whose standard output is captured and dropped.
		ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
		struct rlimit small = old;
		small.rlim_cur = 20000;
		auto *oldHandler = signal(SIGXFSZ, SIG_IGN);
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
		::testing::internal::CaptureStdout();
		const int result = Dec_Capture(file.c_str());
		::testing::internal::GetCapturedStdout();
		setrlimit(RLIMIT_FSIZE, &old);
		signal(SIGXFSZ, oldHandler);

		// No capture came out, so no earlier picture may pass for one.
		EXPECT_EQ(result, 0);
		EXPECT_FALSE(Exists(file));
		// ls -A printing nothing shows the folder holds no file at all, so no temporary file is
		// left behind.
		EXPECT_EQ(Shell("ls -A " + folder.path()), "");
	}

	// A folder that cannot be made: a file stands where it should be.
	WriteFile(path("plain"), "x");
	EXPECT_EQ(Dec_Capture(path("plain/sub/shot.jpg").c_str()), 0);
	EXPECT_FALSE(Exists(path("plain/sub/shot.jpg")));
}

TEST_F(CaptureTest, TheDeskewCutIsTheRegionTurnedStraightInSidesOfMultiplesOfFour)
{
	openWith(MarkedPicture(200, 160));
	// With cut 1 the output size comes from RegionSize, rounded down to multiples of four: 301 x
	// 119 gives 300 x 116.
	SlotA().CutType = 1;
	{
		std::lock_guard lock(SlotA().regionMutex);
		SlotA().RegionBounds = cv::Rect(10, 10, 150, 120);
		SlotA().RegionSize = cv::Size(301, 119);
		SlotA().RegionAngle = 0;
	}
	ASSERT_EQ(Dec_Capture(path("cut.png").c_str()), 0);
	EXPECT_EQ(cv::imread(path("cut.png")).size(), cv::Size(300, 116));
}

TEST_F(CaptureTest, ASheetTurnedTwentyDegreesIsFoundAndCapturedStraight)
{
	SheetScene scene;
	scene.angle = 20;
	const cv::Mat picture = DrawSheet(scene);
	const std::vector<uint8_t> frame = AsFrame(picture);
	open(picture.cols, picture.rows);
	const auto regionWidth = [] {
		std::lock_guard lock(SlotA().regionMutex);
		return SlotA().RegionBounds.width;
	};
	// Analysed on every second frame, only in frame-analysis mode with the deskewing cut.
	g_settings.ScanMode = 1;
	ASSERT_TRUE(fake.deliver(frame));
	ASSERT_TRUE(fake.deliver(frame));
	// ScanMode 1 with cut 0 fills no region.
	EXPECT_EQ(regionWidth(), 0);
	SetCutType(SlotA(), 1);
	g_settings.ScanMode = 0;
	ASSERT_TRUE(fake.deliver(frame));
	ASSERT_TRUE(fake.deliver(frame));
	// Cut 1 with ScanMode 0 fills none either.
	EXPECT_EQ(regionWidth(), 0);
	g_settings.ScanMode = 1;
	ASSERT_TRUE(fake.deliver(frame));
	// With both set, this frame still leaves the region empty, and the next one fills it.
	EXPECT_EQ(regionWidth(), 0);
	ASSERT_TRUE(fake.deliver(frame));
	ASSERT_GT(regionWidth(), 0);

	// This capture uses cut 1, so it cuts the region found in the 20-degree frame and turns it
	// straight.
	ASSERT_EQ(Dec_Capture(path("sheet.png").c_str()), 0);
	const cv::Mat back = cv::imread(path("sheet.png"));
	ASSERT_FALSE(back.empty());
	// The sheet's own size, give or take the quarter-size analysis.
	EXPECT_NEAR(back.cols, 600, 16);
	EXPECT_NEAR(back.rows, 400, 16);
	cv::Mat grey;
	cv::cvtColor(back, grey, cv::COLOR_BGR2GRAY);
	// Straight: the inner part is paper, apart from the marker near the upper left corner.
	const cv::Rect inner(12, 12, back.cols - 24, back.rows - 24);
	const cv::Rect marker(40, 40, 40, 40);
	EXPECT_GT(cv::countNonZero(grey(inner) > 200), inner.area() - marker.area() - 200);
	// The marker sits near the upper left corner and the opposite corner is paper, so the sheet
	// came out neither flipped nor turned by a half or quarter turn.
	EXPECT_LT(cv::mean(grey(cv::Rect(45, 45, 30, 30)))[0], 40);
	EXPECT_GT(cv::mean(grey(cv::Rect(back.cols - 75, back.rows - 75, 30, 30)))[0], 230);
}

} // namespace
} // namespace vimbrel::test
