// Contents of generated codes as packs and labels carry them (GS1 pack data, label texts) and
// libzint's Data Matrix module matrices for them.
#pragma once

#include "BenchRandom.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vimbrel::bench
{

constexpr char kGs = '\x1d'; // GS1 field separator as decoders give it

// libzint's size numbers: 8..24 square 24x24..144x144, 25..30 rectangular 8x18..16x48.
struct SymbolSize {
	int zint, rows, cols;
};
const std::vector<SymbolSize> &Gs1Sizes();
const std::vector<SymbolSize> &LargeSizes();

// Module matrix (1 = dark) of a libzint Data Matrix of the given size; empty when it does not fit.
cv::Mat ZintDataMatrix(const std::string &data, int zintSize, bool gs1);

std::string Digits(Rng &rng, int n);
std::string Gtin14(Rng &rng);
std::string Date(Rng &rng);
// Batch and serial numbers: upper case and digits, now and then a dash or slash.
std::string Field(Rng &rng, int n);

// A pack code: libzint's bracketed input and the text a decoder gives (FNC1 after a field of
// variable length that is followed by another field becomes GS).
struct Gs1Content {
	std::string zintInput, text;
};
Gs1Content PackContent(Rng &rng, int maxText);

// A label text for the large symbols: part numbers, quantities, lots and free text.
std::string LabelText(Rng &rng, size_t length);

} // namespace vimbrel::bench
