// ZXing-cpp 1.4 over whole frames with the options that are safe on camera frames, and the
// enabled types as its formats.
#pragma once

#include "Symbol.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/Result.h>

#include <bitset>
#include <vector>

namespace vimbrel::zeda {

// Enabled symbologies, indexed by BarType.
using TypeSet = std::bitset<64>;

// True for the BarTypes the engine can decode.
bool IsKnownType(int type);
TypeSet AllKnownTypes();
bool IsLinearType(int type);

// Copies a bottom-up buffer into `upright` (top row first), both width x height bytes.
void FlipRows(const unsigned char *image, int width, int height, unsigned char *upright);

// Corners from the upright picture's rows back to the bottom-up buffer's own rows.
void ToBufferRows(std::vector<Symbol> &symbols, int height);

// The enabled types as ZXing-cpp's linear and matrix formats.
struct Formats {
	ZXing::BarcodeFormats linear, matrix;
};
Formats FormatsOf(const TypeSet &enabled);

// ZXing-cpp's options for whole frames: try harder, rotated, no downscaling (with it 1.4 trips
// its own assertion, and aborts the process, on ordinary frames), local-average binarizer,
// errors returned (undecoded regions), any number of symbols.
ZXing::DecodeHints FrameHints(ZXing::BarcodeFormats formats);

// ZXing-cpp's results as symbols: decoded ones with their type and text, undecoded regions as
// ZEDA_TYPE_NONE; formats the engine does not know are left out.
std::vector<Symbol> ToSymbols(const ZXing::Results &results);

// True when a linear result spans several identical codes close above one another (ZXing-cpp
// 1.4 takes them for one code): rows without bars between rows with bars. The results are
// looked at on up to four threads when `parallel`.
bool AnySpansSeveralCodes(const unsigned char *upright, int width, int height,
                          const ZXing::Results &results, bool parallel);

// Linear codes one at a time: the single-result reader stops at its first code, whose whole bar
// area is then painted over in a private copy before the next read. Identical linear codes never
// meet in one ZXing-cpp call (1.4 aborts the process then).
std::vector<Symbol> ReadLinearOneByOne(const unsigned char *upright, int width, int height,
                                       ZXing::BarcodeFormats formats);

// The matrix codes of `formats` in the picture, from its black-and-white copy `blackWhite` (0
// black, 255 white; see LocalThreshold.h), or from the grey picture itself when that is null.
// With `parallel` each format is read on a thread of its own, started and joined here.
std::vector<Symbol> ReadMatrixCodes(const unsigned char *upright, const unsigned char *blackWhite,
                                    int width, int height, ZXing::BarcodeFormats formats,
                                    bool parallel);

// ZXing-cpp 1.4 reads short phantom ITF codes out of the bars and modules of other symbols:
// an ITF read that overlaps another symbol is dropped.
void DropPhantomItf(std::vector<Symbol> &symbols);

} // namespace vimbrel::zeda
