// Contents of generated codes and their libzint Data Matrix.
#include "PackCodes.h"

#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace vimbrel::bench
{

// libzint's size numbers: 8..24 square 24x24..144x144, 25..30 rectangular 8x18..16x48.
const std::vector<SymbolSize> &Gs1Sizes()
{
	static const std::vector<SymbolSize> s = {
	    {8, 24, 24},  {9, 26, 26},  {10, 32, 32}, {11, 36, 36},   {12, 40, 40},
	    {13, 44, 44}, {14, 48, 48}, {15, 52, 52}, {16, 64, 64},   {17, 72, 72},
	    {18, 80, 80}, {19, 88, 88}, {20, 96, 96}, {21, 104, 104}, {25, 8, 18},
	    {26, 8, 32},  {27, 12, 26}, {28, 12, 36}, {29, 16, 36},   {30, 16, 48}};
	return s;
}
const std::vector<SymbolSize> &LargeSizes()
{
	static const std::vector<SymbolSize> s = {
	    {10, 32, 32}, {11, 36, 36},   {12, 40, 40},   {13, 44, 44},   {14, 48, 48},
	    {15, 52, 52}, {16, 64, 64},   {17, 72, 72},   {18, 80, 80},   {19, 88, 88},
	    {20, 96, 96}, {21, 104, 104}, {22, 120, 120}, {23, 132, 132}, {24, 144, 144}};
	return s;
}

// Module matrix (1 = dark) of a libzint Data Matrix of the given size; empty when it does not fit.
cv::Mat ZintDataMatrix(const std::string &data, int zintSize, bool gs1)
{
	std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(),
	                                                             ZBarcode_Delete);
	symbol->symbology = BARCODE_DATAMATRIX;
	symbol->option_2 = zintSize;
	symbol->input_mode = gs1 ? GS1_MODE : DATA_MODE;
	const int rc =
	    ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(data.data()),
	                    static_cast<int>(data.size()));
	if (rc >= ZINT_ERROR)
		return {};
	cv::Mat modules(symbol->rows, symbol->width, CV_8U);
	for (int y = 0; y < symbol->rows; ++y)
		for (int x = 0; x < symbol->width; ++x)
			modules.at<uchar>(y, x) = (symbol->encoded_data[y][x >> 3] >> (x & 7)) & 1;
	return modules;
}

std::string Digits(Rng &rng, int n)
{
	std::string s;
	for (int i = 0; i < n; ++i)
		s += char('0' + rng.Int(0, 9));
	return s;
}

std::string Gtin14(Rng &rng)
{
	std::string d = Digits(rng, 1) + "40" + Digits(rng, 10); // indicator, prefix, item
	int sum = 0;
	for (int i = 0; i < 13; ++i)
		sum += (d[size_t(i)] - '0') * (i % 2 == 0 ? 3 : 1);
	return d + char('0' + (10 - sum % 10) % 10);
}

std::string Date(Rng &rng)
{
	char b[8];
	snprintf(b, sizeof b, "%02d%02d%02d", rng.Int(24, 35), rng.Int(1, 12), rng.Int(0, 28));
	return b;
}

// Batch and serial numbers: upper case and digits, now and then a dash or slash.
std::string Field(Rng &rng, int n)
{
	static const char alnum[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
	std::string s;
	for (int i = 0; i < n; ++i)
		s += (i > 0 && i < n - 1 && rng.Chance(0.05)) ? (rng.Chance(0.5) ? '-' : '/')
		                                              : alnum[rng.Int(0, 33)];
	return s;
}

// A pack code: libzint's bracketed input and the text a decoder gives (FNC1 after a field of
// variable length that is followed by another field becomes GS).
Gs1Content PackContent(Rng &rng, int maxText)
{
	struct Ai {
		std::string ai, value;
		bool fixed;
	};
	std::vector<Ai> ais;
	for (int attempt = 0;; ++attempt) {
		ais.clear();
		const int budget = std::max(8, maxText);
		if (budget >= 16)
			ais.push_back({"01", Gtin14(rng), true});
		if (budget >= 24 || budget < 16)
			ais.push_back({"17", Date(rng), true});
		int left = budget - 8 * (budget < 16) - 16 * (budget >= 16) - 8 * (budget >= 24);
		if (left >= 6) {
			// Batch and serial share what is left; the order on packs varies.
			const bool both = left >= 10;
			const int batch =
			    both ? rng.Int(3, std::min(20, left / 2 - 2)) : std::min(20, left - 3);
			const int serial = both ? std::min(20, left - batch - 6) : 0;
			std::vector<Ai> vars;
			if (batch >= 1)
				vars.push_back({"10", Field(rng, batch), false});
			if (serial >= 1)
				vars.push_back({"21", Field(rng, serial), false});
			if (rng.Chance(0.5))
				std::reverse(vars.begin(), vars.end());
			// Serial before the expiry on some packs.
			for (Ai &v : vars)
				ais.insert(rng.Chance(0.3) && ais.size() > 1 ? ais.end() - 1
				                                             : ais.end(),
				           v);
		}
		Gs1Content c;
		for (size_t i = 0; i < ais.size(); ++i) {
			c.zintInput += "[" + ais[i].ai + "]" + ais[i].value;
			c.text += ais[i].ai + ais[i].value;
			if (!ais[i].fixed && i + 1 < ais.size())
				c.text += kGs;
		}
		if (int(c.text.size()) <= maxText || attempt > 50)
			return c;
	}
}

// A label text for the large symbols: part numbers, quantities, lots and free text.
std::string LabelText(Rng &rng, size_t length)
{
	static const char *words[] = {"PN",   "QTY",   "LOT",  "MFR",  "DATE", "REEL",  "CAP",
	                              "RES",  "10uF",  "X7R",  "0603", "SMD",  "TAPE",  "ROHS",
	                              "Vimb", "Label", "part", "Ohm",  "25V",  "batch", "CUSTPO"};
	static const char chars[] =
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	std::string s;
	while (s.size() < length) {
		switch (rng.Int(0, 3)) {
		case 0:
			s += words[rng.Int(0, 20)];
			break;
		case 1:
			s += Digits(rng, rng.Int(2, 9));
			break;
		default:
			for (int i = rng.Int(3, 8); i > 0; --i)
				s += chars[rng.Int(0, 61)];
		}
		s += " -/:.,;+"[rng.Int(0, 7)];
	}
	s.resize(length);
	return s;
}

} // namespace vimbrel::bench
