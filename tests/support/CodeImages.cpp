// Generated test pictures with barcodes: ZXing-cpp's writer, libzint where ZXing-cpp 1.4 lacks one.
#include "support/CodeImages.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <opencv2/imgproc.hpp>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>

namespace vimbrel::test
{

namespace
{

// This is the grey of dark modules in MakeFrame; light modules take the background's grey.
constexpr int kDark = 20;

// OpenCV's worker pool (TBB, not instrumented) shows up as races under ThreadSanitizer, so the
// pictures are made on the calling thread.
void SerialOpenCv()
{
	// A function-local static runs its initialiser once, on the first call from any thread, so
	// setNumThreads(0) is called only once.
	static const bool once = (cv::setNumThreads(0), true);
	(void)once;
}

// libzint's numbers of the rectangular Data Matrix sizes.
constexpr int kFirstRectangularSize = 25;
// MakeSymbol tries the sizes from kFirstRectangularSize up to this one, in order.
constexpr int kLastRectangularSize = 30;

// Module matrix (1 = dark) of a libzint symbol.
cv::Mat ZintModules(int symbology, int option3, const std::string &text, int option2 = 0)
{
	// The unique_ptr's deleter frees the symbol on every way out, including the throw below.
	std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(),
	                                                             ZBarcode_Delete);
	symbol->symbology = symbology;
	symbol->option_2 = option2;
	symbol->option_3 = option3;
	const int rc =
	    ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(text.data()),
	                    static_cast<int>(text.size()));
	// Results below ZINT_ERROR are warnings and still leave an encoded symbol.
	if (rc >= ZINT_ERROR)
		throw std::runtime_error(std::string("zint: ") + symbol->errtxt);
	cv::Mat modules(symbol->rows, symbol->width, CV_8U);
	for (int y = 0; y < symbol->rows; ++y)
		for (int x = 0; x < symbol->width; ++x)
			modules.at<uchar>(y, x) = (symbol->encoded_data[y][x >> 3] >> (x & 7)) & 1;
	return modules;
}

cv::Mat ZxingModules(ZXing::BarcodeFormat format, const std::string &text, int height)
{
	ZXing::MultiFormatWriter writer(format);
	// The writer adds no margin, so the quiet zone comes only from MakeSymbol's border.
	writer.setMargin(0);
	if (format == ZXing::BarcodeFormat::QRCode || format == ZXing::BarcodeFormat::PDF417)
		writer.setEncoding(ZXing::CharacterSet::UTF8); // texts are UTF-8
	const ZXing::BitMatrix bits = writer.encode(text, 0, height);
	cv::Mat modules(bits.height(), bits.width(), CV_8U);
	for (int y = 0; y < bits.height(); ++y)
		for (int x = 0; x < bits.width(); ++x)
			modules.at<uchar>(y, x) = bits.get(x, y) ? 1 : 0;
	return modules;
}

// The matrix kinds never reach this call, because MakeSymbol handles them in their own cases.
ZXing::BarcodeFormat LinearFormat(CodeKind kind)
{
	switch (kind) {
	case CodeKind::Ean13:
		return ZXing::BarcodeFormat::EAN13;
	case CodeKind::Code128:
		return ZXing::BarcodeFormat::Code128;
	case CodeKind::Code39:
		return ZXing::BarcodeFormat::Code39;
	case CodeKind::Code93:
		return ZXing::BarcodeFormat::Code93;
	case CodeKind::Itf:
		return ZXing::BarcodeFormat::ITF;
	default:
		return ZXing::BarcodeFormat::None;
	}
}

} // namespace

cv::Mat MakeSymbol(CodeKind kind, const std::string &text, int module, int barHeight, int quiet)
{
	SerialOpenCv();
	cv::Mat modules;
	int scaleY = module;
	switch (kind) {
	case CodeKind::Qr:
		modules = ZxingModules(ZXing::BarcodeFormat::QRCode, text, 0);
		break;
	case CodeKind::Pdf417:
		// Rows three modules tall, as printers make them.
		modules = ZxingModules(ZXing::BarcodeFormat::PDF417, text, 0);
		break;
	case CodeKind::MicroQr:
		modules = ZintModules(BARCODE_MICROQR, 0, text);
		break;
	case CodeKind::DataMatrix:
		modules = ZintModules(BARCODE_DATAMATRIX, DM_SQUARE, text);
		break;
	case CodeKind::DataMatrixRect:
		// The smallest of the rectangular sizes (8 x 18 to 16 x 48) that holds the text.
		for (int size = kFirstRectangularSize; modules.empty(); ++size)
			try {
				modules = ZintModules(BARCODE_DATAMATRIX, 0, text, size);
			} catch (const std::runtime_error &) {
				if (size == kLastRectangularSize)
					throw;
			}
		break;
	default:
		modules = ZxingModules(LinearFormat(kind), text, 1);
		scaleY = barHeight;
		break;
	}
	cv::Mat symbol;
	// Nearest-neighbour scaling keeps the modules as hard blocks. A 21 x 21 QR matrix at module 3
	// becomes 63 x 63 pixels, while a linear code becomes barHeight pixels tall.
	cv::resize(modules, symbol, cv::Size(modules.cols * module, modules.rows * scaleY), 0, 0,
	           cv::INTER_NEAREST);
	// This turns module value 1 into 0 (dark) and 0 into 255 (light).
	symbol = 255 - symbol * 255;
	// Single-row (linear) symbols get only two modules of quiet zone above and below. At module 3
	// with quiet 10, that is 6 pixels top and bottom and 30 pixels at each side.
	const int qy = modules.rows == 1 ? module * 2 : quiet * module;
	cv::copyMakeBorder(symbol, symbol, qy, qy, quiet * module, quiet * module,
	                   cv::BORDER_CONSTANT, cv::Scalar(255));
	return symbol;
}

cv::Mat MakeFrame(int width, int height, const std::vector<PlacedCode> &codes, int background)
{
	SerialOpenCv();
	cv::Mat frame(height, width, CV_8U, cv::Scalar(background));
	for (const PlacedCode &code : codes) {
		cv::Mat symbol = MakeSymbol(code.kind, code.text, code.module, code.barHeight);
		// Light modules take the background's level, dark ones a dark ink.
		symbol.convertTo(symbol, CV_8U, (background - kDark) / 255.0, kDark);
		if (code.angle != 0) {
			// The square's side is the diagonal plus 2, so the symbol fits at any angle. The two
			// offsets below move the symbol's centre to the square's centre.
			const double diag = std::hypot(symbol.cols, symbol.rows);
			const int side = static_cast<int>(std::ceil(diag)) + 2;
			cv::Mat rotation = cv::getRotationMatrix2D(
			    cv::Point2f(symbol.cols / 2.0F, symbol.rows / 2.0F), code.angle, 1.0);
			rotation.at<double>(0, 2) += (side - symbol.cols) / 2.0;
			rotation.at<double>(1, 2) += (side - symbol.rows) / 2.0;
			cv::Mat turned;
			// The uncovered corners take the background's grey, so cv::min leaves the frame
			// unchanged there.
			cv::warpAffine(symbol, turned, rotation, cv::Size(side, side),
			               cv::INTER_LINEAR, cv::BORDER_CONSTANT,
			               cv::Scalar(background));
			symbol = turned;
		}
		const cv::Rect want(code.centerX - symbol.cols / 2, code.centerY - symbol.rows / 2,
		                    symbol.cols, symbol.rows);
		// A symbol partly outside the frame is drawn only where it overlaps; one wholly outside is
		// skipped.
		const cv::Rect inside = want & cv::Rect(0, 0, width, height);
		if (inside.empty())
			continue;
		cv::Mat target = frame(inside);
		cv::Mat source = symbol(
		    cv::Rect(inside.x - want.x, inside.y - want.y, inside.width, inside.height));
		// Taking the minimum only ever darkens the frame, so where symbols overlap the darker
		// pixel wins.
		cv::min(target, source, target);
	}
	return frame;
}

void BlurAndNoise(cv::Mat &picture, double sigma, double noise, unsigned seed)
{
	SerialOpenCv();
	if (sigma > 0)
		cv::GaussianBlur(picture, picture, cv::Size(0, 0), sigma);
	if (noise > 0) {
		// Working in 16-bit signed keeps negative grain and sums above 255 from wrapping; the
		// final conversion saturates to 0 to 255.
		cv::Mat grain(picture.size(), CV_16S);
		cv::RNG rng(seed);
		rng.fill(grain, cv::RNG::NORMAL, 0, noise);
		cv::Mat wide;
		picture.convertTo(wide, CV_16S);
		wide += grain;
		wide.convertTo(picture, CV_8U);
	}
}

cv::Mat BottomUp(const cv::Mat &picture)
{
	SerialOpenCv();
	cv::Mat flipped;
	cv::flip(picture, flipped, 0);
	return flipped;
}

std::string GridText(int n)
{
	char text[32];
	// The number is zero-padded to 13 digits after the 7-digit prefix, giving 20 characters;
	// GridText(5) is "40063810000000000005".
	std::snprintf(text, sizeof text, "4006381%013d", n);
	return text;
}

std::vector<PlacedCode> Code128Grid(int width, int height, int count, int module, int firstNumber)
{
	// The first code's width plus four modules of gap decides how many columns fit; at least one
	// column is used.
	const cv::Mat sample = MakeSymbol(CodeKind::Code128, GridText(firstNumber), module, 1);
	const int columns = std::max(1, width / (sample.cols + 4 * module));
	// Rows round up. With 10 codes in 3 columns, that gives 4 rows, and the last row holds one
	// code.
	const int rows = (count + columns - 1) / columns;
	const int cellWidth = width / columns;
	const int cellHeight = height / rows;
	// Bars fill two thirds of the cell height, up to 120 pixels.
	const int barHeight = std::min(120, cellHeight * 2 / 3);
	std::vector<PlacedCode> codes;
	for (int i = 0; i < count; ++i) {
		PlacedCode code{CodeKind::Code128, GridText(firstNumber + i),
		                cellWidth * (i % columns) + cellWidth / 2,
		                cellHeight * (i / columns) + cellHeight / 2};
		code.module = module;
		code.barHeight = barHeight;
		codes.push_back(code);
	}
	return codes;
}

std::vector<PlacedCode> ScatteredCodes(int width, int height, const std::vector<CodeKind> &kinds,
                                       unsigned seed)
{
	const int count = static_cast<int>(kinds.size());
	const int columns = std::max(
	    1, static_cast<int>(std::ceil(std::sqrt(count * static_cast<double>(width) / height))));
	const int rows = (count + columns - 1) / columns;
	const int cellWidth = width / columns;
	const int cellHeight = height / rows;
	std::vector<int> cells(static_cast<size_t>(columns * rows));
	std::iota(cells.begin(), cells.end(), 0);
	std::mt19937 rng(seed);
	// Code i takes shuffled cell i, so every code has its own cell; the seed fixes the order.
	std::shuffle(cells.begin(), cells.end(), rng);
	auto uniform = [&rng](double low, double high) {
		return std::uniform_real_distribution<double>(low, high)(rng);
	};

	std::vector<PlacedCode> codes;
	for (int i = 0; i < count; ++i) {
		const CodeKind kind = kinds[static_cast<size_t>(i)];
		PlacedCode code{kind, "", 0, 0};
		// The number is always six digits, from 100000 to 999999.
		const std::string number = std::to_string(100000 + rng() % 900000);
		double side = 0; // of the symbol's own modules, unturned
		switch (kind) {
		case CodeKind::DataMatrix:
		case CodeKind::DataMatrixRect:
		case CodeKind::Qr: {
			// Texts of several lengths, so symbols of several module counts.
			code.text = (kind == CodeKind::Qr ? "QR-" : "DM-") + number;
			for (int extra = static_cast<int>(rng() % 3); extra > 0; --extra)
				code.text += "-" + std::to_string(rng() % 100000);
			// At module 1 with no quiet zone, the width is the symbol's module count across; for
			// the rectangular Data Matrix that is its long side.
			const int modules = MakeSymbol(kind, code.text, 1, 1, 0).cols;
			const double wanted = uniform(80, 250);
			code.module = std::max(1, static_cast<int>(wanted / modules));
			// The diagonal, modules * module * sqrt(2), is the room the symbol needs at any angle.
			side = modules * code.module * std::sqrt(2.0);
			code.angle = uniform(0, 360);
			break;
		}
		case CodeKind::Ean13:
		case CodeKind::Itf: {
			// EAN-13 and ITF-14 with the GS1 check digit (weight 3 on the last digit).
			const std::string digits =
			    (kind == CodeKind::Itf ? "1400" : "400") + number + "123";
			int sum = 0;
			for (size_t k = 0; k < digits.size(); ++k)
				sum += (digits[digits.size() - 1 - k] - '0') * (k % 2 == 0 ? 3 : 1);
			code.text = digits + std::to_string((10 - sum % 10) % 10);
			code.module = 3;
			break;
		}
		default:
			code.text = "LOT-" + number;
			code.module = 3;
			break;
		}
		if (side == 0) {
			code.barHeight = 60;
			// Linear codes are measured at 60 pixels tall with no quiet zone, and their diagonal
			// is used as the room they need.
			const cv::Mat symbol = MakeSymbol(kind, code.text, code.module, 60, 0);
			side = std::hypot(symbol.cols, symbol.rows);
			// The angle is 0, 90, 180 or 270 degrees, plus a tilt of up to 5 degrees either way.
			code.angle = 90.0 * static_cast<double>(rng() % 4) + uniform(-5, 5);
		}
		// The symbol stays inside its cell with a margin, wherever it lands.
		const int cell = cells[static_cast<size_t>(i)];
		// The room is half the cell's slack less a 20-pixel margin, and never negative. A symbol
		// larger than its cell is placed at the cell's centre.
		const double roomX = std::max(0.0, (cellWidth - side) / 2 - 20);
		const double roomY = std::max(0.0, (cellHeight - side) / 2 - 20);
		code.centerX = cellWidth * (cell % columns) + cellWidth / 2 +
		               static_cast<int>(uniform(-roomX, roomX));
		code.centerY = cellHeight * (cell / columns) + cellHeight / 2 +
		               static_cast<int>(uniform(-roomY, roomY));
		codes.push_back(code);
	}
	return codes;
}

cv::Mat QuarterTurn(const cv::Mat &picture)
{
	SerialOpenCv();
	cv::Mat turned;
	cv::rotate(picture, turned, cv::ROTATE_90_CLOCKWISE);
	return turned;
}

} // namespace vimbrel::test
