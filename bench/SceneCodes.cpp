// Scene codes from libzint, checked against plain ZXing-cpp's reading of a clean print.
#include "SceneCodes.h"

#include "PackCodes.h"

#include <ZXing/ReadBarcode.h>
#include <opencv2/imgproc.hpp>
#include <zint.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vimbrel::bench
{
namespace
{

// Module matrix of any libzint symbol; empty when the data does not fit.
cv::Mat ZintModules(int symbology, const std::string &data, int inputMode, int option1 = -1,
                    int option2 = 0)
{
	// The symbol is freed through ZBarcode_Delete on every return, the early empty one after a
	// failed encode included.
	std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(),
	                                                             ZBarcode_Delete);
	symbol->symbology = symbology;
	symbol->input_mode = inputMode;
	symbol->option_1 = option1;
	symbol->option_2 = option2;
	const int rc =
	    ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(data.data()),
	                    static_cast<int>(data.size()));
	// Results below ZINT_ERROR are warnings and still leave a usable symbol, so only errors give
	// the empty matrix callers test for.
	if (rc >= ZINT_ERROR)
		return {};
	// EAN and Code 128 keep a single row, which is what Code::linear() checks; every other
	// symbology keeps libzint's row count.
	const int rows = symbol->symbology == BARCODE_EANX || symbol->symbology == BARCODE_CODE128
	                     ? 1
	                     : symbol->rows;
	cv::Mat modules(rows, symbol->width, CV_8U);
	for (int y = 0; y < rows; ++y)
		for (int x = 0; x < symbol->width; ++x)
			modules.at<uchar>(y, x) = (symbol->encoded_data[y][x >> 3] >> (x & 7)) & 1;
	return modules;
}

ZXing::BarcodeFormat FormatOf(Symbology s)
{
	switch (s) {
	case Symbology::Code128:
		return ZXing::BarcodeFormat::Code128;
	case Symbology::DataMatrix:
		return ZXing::BarcodeFormat::DataMatrix;
	case Symbology::QrCode:
		return ZXing::BarcodeFormat::QRCode;
	case Symbology::Ean13:
		return ZXing::BarcodeFormat::EAN13;
	case Symbology::MicroQr:
		return ZXing::BarcodeFormat::MicroQRCode;
	}
	// Reached only for a value outside the enum's named cases.
	return ZXing::BarcodeFormat::None;
}

// What plain ZXing-cpp reads from a clean print of the modules.
std::vector<std::string> ReadClean(const Code &code)
{
	// Each module becomes 4 pixels square, or 4 wide and 60 tall for a one-row linear code, and 48
	// pixels of white border surround it: a 21-module QR prints 84 px wide plus 96 px of border,
	// 180 px in all.
	const int m = 4, quiet = 12 * m;
	cv::Mat img;
	cv::resize(code.modules, img, cv::Size(), m, code.linear() ? 60 : m, cv::INTER_NEAREST);
	// Turns 1 (dark) into 0 and 0 into 255, so dark modules print black on white.
	img = 255 - img * 255;
	cv::copyMakeBorder(img, img, quiet, quiet, quiet, quiet, cv::BORDER_CONSTANT,
	                   cv::Scalar(255));
	ZXing::DecodeHints hints;
	// Only the code's own format is sought, so the print cannot come back as another symbology.
	hints.setFormats(FormatOf(code.symbology)).setTryHarder(true);
	std::vector<std::string> texts;
	for (const ZXing::Result &r : ZXing::ReadBarcodes(
	         ZXing::ImageView(img.data, img.cols, img.rows, ZXing::ImageFormat::Lum), hints))
		texts.push_back(r.text());
	return texts;
}

std::string Alnum(Rng &rng, int n)
{
	static const char chars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
	std::string s;
	for (int i = 0; i < n; ++i)
		s += chars[rng.Int(0, 33)];
	return s;
}

// The longest prefix of `text` that still fits the symbol `fits` accepts, then 70-100 % of it.
template <typename Fits> std::string Filling(Rng &rng, const std::string &text, Fits fits)
{
	// A binary search that treats fitting as holding for every prefix up to some length; lo starts
	// at 1, so a one-character prefix is taken to fit. mid rounds up so that lo = mid always
	// moves: with lo 1 and hi 2, mid is 2.
	size_t lo = 1, hi = text.size();
	while (lo < hi) {
		const size_t mid = (lo + hi + 1) / 2;
		if (fits(text.substr(0, mid)))
			lo = mid;
		else
			hi = mid - 1;
	}
	// With lo = 1000 and a draw of 0.85 the text keeps 850 characters; the max keeps at least one.
	return text.substr(0, std::max<size_t>(1, size_t(double(lo) * rng.Uniform(0.7, 1.0))));
}

} // namespace

const char *SymbologyName(Symbology s)
{
	switch (s) {
	case Symbology::Code128:
		return "Code 128";
	case Symbology::DataMatrix:
		return "Data Matrix";
	case Symbology::QrCode:
		return "QR";
	case Symbology::Ean13:
		return "EAN-13";
	case Symbology::MicroQr:
		return "Micro QR";
	}
	return "";
}

Code MakeCode128(Rng &rng)
{
	Code c;
	c.symbology = Symbology::Code128;
	c.text = Digits(rng, 20);
	c.modules = ZintModules(BARCODE_CODE128, c.text, DATA_MODE);
	c.human = c.text;
	return c;
}

Code MakeGs1DataMatrix(Rng &rng)
{
	Code c;
	c.symbology = Symbology::DataMatrix;
	const Gs1Content content = PackContent(rng, rng.Int(34, 60));
	// 16x16 .. 40x40: the sizes pack codes come in.
	for (int size = 4; size <= 12 && c.modules.empty(); ++size)
		c.modules = ZintDataMatrix(content.zintInput, size, true);
	// If no size from 4 to 12 fits, modules stay empty and CheckReadsBack throws. Each [AI]
	// becomes " (AI)": "[01]0123[17]2501" gives " (01)0123 (17)2501", the form FieldLines splits
	// into lines.
	c.text = content.text;
	// The human-readable fields as packs print them beside the code.
	for (char ch : content.zintInput)
		c.human += ch == '[' ? " (" : ch == ']' ? ")" : std::string(1, ch);
	return c;
}

Code MakeQrCode(Rng &rng)
{
	Code c;
	c.symbology = Symbology::QrCode;
	static const char *hosts[] = {"https://pi.example-pharma.eu/", "https://med.example.org/l/",
	                              "https://www.example.com/pack?id="};
	c.text = hosts[rng.Int(0, 2)] + Alnum(rng, rng.Int(6, 16));
	// option_1 picks libzint's QR error-correction level, here one of the lower three.
	c.modules = ZintModules(BARCODE_QRCODE, c.text, DATA_MODE, rng.Int(1, 3));
	return c;
}

Code MakeEan13(Rng &rng)
{
	Code c;
	c.symbology = Symbology::Ean13;
	// A leading digit of 4 to 9 and 11 more make 12; the check digit weights them 1, 3, 1, 3 from
	// the left. For 400000000000 the sum is 4 and the check digit (10 - 4) % 10 = 6; the outer %
	// 10 turns a sum ending in 0 into 0, not 10.
	std::string d = std::to_string(rng.Int(4, 9)) + Digits(rng, 11);
	int sum = 0;
	for (int i = 0; i < 12; ++i)
		sum += (d[size_t(i)] - '0') * (i % 2 ? 3 : 1);
	// libzint gets the 12 digits and adds its own check digit, while the text holds all 13 as a
	// decoder gives them, so CheckReadsBack exposes any disagreement.
	c.modules = ZintModules(BARCODE_EANX, d, DATA_MODE);
	c.text = d + char('0' + (10 - sum % 10) % 10);
	c.human = c.text;
	return c;
}

Code MakeMicroQr(Rng &rng)
{
	Code c;
	c.symbology = Symbology::MicroQr;
	c.text = rng.Chance(0.5) ? "PZN-" + Digits(rng, 8) : "LOT " + Alnum(rng, rng.Int(4, 7));
	c.modules = ZintModules(BARCODE_MICROQR, c.text, DATA_MODE, rng.Int(1, 2));
	return c;
}

Code MakeLargeDataMatrix(Rng &rng, int zintSize)
{
	Code c;
	c.symbology = Symbology::DataMatrix;
	c.text = Filling(rng, LabelText(rng, 3200), [&](const std::string &t) {
		return !ZintDataMatrix(t, zintSize, false).empty();
	});
	// Filling returns only the text, so the chosen prefix is encoded once more for the modules.
	c.modules = ZintDataMatrix(c.text, zintSize, false);
	return c;
}

Code MakeLargeQrCode(Rng &rng, int version)
{
	Code c;
	c.symbology = Symbology::QrCode;
	// Version 10 gives 57 modules a side; the width test rejects a result in which libzint chose a
	// different size rather than failing.
	const int side = 17 + 4 * version;
	c.text = Filling(rng, LabelText(rng, 3000), [&](const std::string &t) {
		const cv::Mat m = ZintModules(BARCODE_QRCODE, t, DATA_MODE, 1, version);
		return !m.empty() && m.cols == side;
	});
	c.modules = ZintModules(BARCODE_QRCODE, c.text, DATA_MODE, 1, version);
	return c;
}

void DamageBeyondReading(Code &code, Rng &rng)
{
	// Every attempt scrambles a fresh copy of the clean matrix, so the damage does not pile up
	// across attempts.
	const cv::Mat clean = code.modules.clone();
	const int rows = clean.rows, cols = clean.cols;
	// Modules that locate the symbol stay; the data between them is lost.
	auto keep = [&](int y, int x) {
		switch (code.symbology) {
		case Symbology::DataMatrix:
			// Data Matrix keeps its whole outer border, the solid L and the alternating edges.
			return y == 0 || x == 0 || y == rows - 1 || x == cols - 1;
		case Symbology::QrCode:
			// QR keeps row and column 6 and the three 9-by-9 or 8-wide finder corners with their
			// separators.
			return y == 6 || x == 6 || (y < 9 && x < 9) || (y < 9 && x >= cols - 8) ||
			       (y >= rows - 8 && x < 9);
		case Symbology::MicroQr:
			return y == 0 || x == 0 || (y < 9 && x < 9);
		default: // linear: start and stop patterns stay
			return x < 13 || x >= cols - 15;
		}
	};
	// The share scrambled grows 0.35, 0.45, ... 0.85, then stays at 0.9; the loop ends only once
	// the clean print no longer reads.
	for (double share = 0.35;; share = std::min(0.9, share + 0.1)) {
		code.modules = clean.clone();
		if (code.linear()) {
			// A run of the bars in the middle smeared into noise.
			const int from = cols / 2 - int(cols * share / 2),
			          to = cols / 2 + int(cols * share / 2);
			for (int x = std::max(13, from); x < std::min(cols - 15, to); ++x)
				code.modules.at<uchar>(0, x) = uchar(rng.Int(0, 1));
		} else {
			for (int y = 0; y < rows; ++y)
				for (int x = 0; x < cols; ++x)
					if (!keep(y, x) && rng.Chance(share))
						code.modules.at<uchar>(y, x) = uchar(rng.Int(0, 1));
		}
		if (ReadClean(code).empty())
			break;
	}
	// An empty text marks the code as unreadable, and Composer::Place then leaves it off the
	// frame's list.
	code.text.clear();
}

void CheckReadsBack(const Code &code)
{
	if (code.modules.empty())
		throw std::runtime_error("libzint could not encode \"" + code.text + "\"");
	const std::vector<std::string> texts = ReadClean(code);
	// Exactly one reading equal to the text passes; a second reading fails too.
	if (texts.size() != 1 || texts[0] != code.text)
		throw std::runtime_error("generated code reads back as \"" +
		                         (texts.empty() ? std::string() : texts[0]) + "\", not \"" +
		                         code.text + "\"");
}

} // namespace vimbrel::bench
