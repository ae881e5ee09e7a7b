// The codes a generated scene carries: their symbology, the exact text a decoder gives and the
// module matrix to print, made with libzint from a fixed seed, readable or damaged past reading.
#pragma once

#include "BenchRandom.h"

#include <opencv2/core.hpp>

#include <string>

namespace vimbrel::bench
{

enum class Symbology { Code128, DataMatrix, QrCode, Ean13, MicroQr };
const char *SymbologyName(Symbology s);

struct Code {
	Symbology symbology = Symbology::Code128;
	std::string text;  // as a decoder gives it (GS1 separators as 0x1d)
	cv::Mat modules;   // 1 = dark; one row for linear codes
	std::string human; // the line printed under or beside it
	bool linear() const { return modules.rows == 1; }
};

// A 20-digit Code 128 as pharmacies print on pack labels.
Code MakeCode128(Rng &rng);
// A GS1 pack code (GTIN, expiry, batch, serial) in the smallest square size it fits.
Code MakeGs1DataMatrix(Rng &rng);
// A link to the pack's information, or a label text.
Code MakeQrCode(Rng &rng);
Code MakeEan13(Rng &rng);
Code MakeMicroQr(Rng &rng);
// A plain Data Matrix of about `modules` modules a side holding label text.
Code MakeLargeDataMatrix(Rng &rng, int zintSize);
Code MakeLargeQrCode(Rng &rng, int version);

// The code's data modules scrambled (finder and timing kept) until plain ZXing-cpp can no
// longer read its clean print; the text is cleared, as nothing may read it.
void DamageBeyondReading(Code &code, Rng &rng);

// Throws when a clean print of the code does not read back as its text with plain ZXing-cpp.
void CheckReadsBack(const Code &code);

} // namespace vimbrel::bench
