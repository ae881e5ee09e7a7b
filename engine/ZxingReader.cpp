// ZXing-cpp 1.4 with the options that are safe on camera frames.
#include "ZxingReader.h"

#include "DataMatrixLocator.h"
#include "Zeda.h"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vimbrel::zeda {

namespace {

using ZXing::BarcodeFormat;

struct TypeFormat {
	int type;
	BarcodeFormat format;
};

constexpr TypeFormat kTypes[] = {
    {ZEDA_TYPE_EAN13, BarcodeFormat::EAN13},
    {ZEDA_TYPE_CODE128, BarcodeFormat::Code128},
    {ZEDA_TYPE_CODE39, BarcodeFormat::Code39},
    {ZEDA_TYPE_CODE93, BarcodeFormat::Code93},
    {ZEDA_TYPE_ITF, BarcodeFormat::ITF},
    {ZEDA_TYPE_QR, BarcodeFormat::QRCode},
    {ZEDA_TYPE_MICROQR, BarcodeFormat::MicroQRCode},
    {ZEDA_TYPE_PDF417, BarcodeFormat::PDF417},
    {ZEDA_TYPE_DATAMATRIX, BarcodeFormat::DataMatrix},
};

int TypeOf(BarcodeFormat format)
{
	for (const TypeFormat &entry : kTypes)
		if (entry.format == format)
			return entry.type;
	return ZEDA_TYPE_NONE;
}

struct Box {
	int left, top, right, bottom;
};

Box BoundingBox(const Symbol &symbol)
{
	Box box{symbol.corners[0].x, symbol.corners[0].y, symbol.corners[0].x, symbol.corners[0].y};
	for (const Point &p : symbol.corners) {
		box.left = std::min(box.left, p.x);
		box.top = std::min(box.top, p.y);
		box.right = std::max(box.right, p.x);
		box.bottom = std::max(box.bottom, p.y);
	}
	return box;
}

bool Overlap(const Box &a, const Box &b)
{
	return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// ZXing-cpp 1.4 reads short phantom ITF codes out of the bars and modules of other symbols:
// an ITF read that overlaps another symbol is dropped.
void DropPhantomItf(std::vector<Symbol> &symbols)
{
	std::vector<Box> boxes;
	boxes.reserve(symbols.size());
	for (const Symbol &symbol : symbols)
		boxes.push_back(BoundingBox(symbol));
	std::vector<bool> drop(symbols.size(), false);
	for (size_t i = 0; i < symbols.size(); ++i) {
		if (symbols[i].type != ZEDA_TYPE_ITF)
			continue;
		for (size_t j = 0; j < symbols.size(); ++j)
			if (j != i && symbols[j].type != ZEDA_TYPE_ITF &&
			    Overlap(boxes[i], boxes[j]))
				drop[i] = true;
	}
	size_t kept = 0;
	for (size_t i = 0; i < symbols.size(); ++i) {
		if (drop[i])
			continue;
		if (kept != i)
			symbols[kept] = std::move(symbols[i]);
		++kept;
	}
	symbols.resize(kept);
}

} // namespace

bool IsKnownType(int type)
{
	return std::any_of(std::begin(kTypes), std::end(kTypes),
	                   [type](const TypeFormat &entry) { return entry.type == type; });
}

TypeSet AllKnownTypes()
{
	TypeSet all;
	for (const TypeFormat &entry : kTypes)
		all.set(static_cast<size_t>(entry.type));
	return all;
}

std::vector<Symbol> ReadSymbols(const unsigned char *image, int width, int height,
                                const TypeSet &enabled, std::vector<unsigned char> &upright)
{
	// Data Matrix has a locator of its own; the rest go to ZXing-cpp in one call.
	ZXing::BarcodeFormats formats;
	for (const TypeFormat &entry : kTypes)
		if (entry.type != ZEDA_TYPE_DATAMATRIX &&
		    enabled.test(static_cast<size_t>(entry.type)))
			formats |= entry.format;
	const bool dataMatrix = enabled.test(ZEDA_TYPE_DATAMATRIX);
	if (formats.empty() && !dataMatrix)
		return {};

	// The buffer holds the picture's bottom row first; ZXing-cpp reads an upright copy (a
	// mirrored QR code does not decode, and 1.4 misreads views with a negative row stride).
	const size_t rowBytes = static_cast<size_t>(width);
	upright.resize(rowBytes * static_cast<size_t>(height));
	for (int y = 0; y < height; ++y)
		std::memcpy(upright.data() + rowBytes * static_cast<size_t>(y),
		            image + rowBytes * static_cast<size_t>(height - 1 - y), rowBytes);

	std::vector<Symbol> symbols;
	if (!formats.empty()) {
		// Downscaling stays off: with it ZXing-cpp 1.4 trips its own assertion (and aborts
		// the process) on ordinary frames. Rotation finds vertical linear codes.
		ZXing::DecodeHints hints;
		hints.setFormats(formats)
		    .setTryHarder(true)
		    .setTryRotate(true)
		    .setTryDownscale(false)
		    .setBinarizer(ZXing::Binarizer::LocalAverage)
		    .setReturnErrors(true)
		    .setMaxNumberOfSymbols(0xff);
		const ZXing::ImageView view(upright.data(), width, height, ZXing::ImageFormat::Lum);
		const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
		symbols.reserve(results.size());
		for (const ZXing::Result &result : results) {
			const int type = TypeOf(result.format());
			if (type == ZEDA_TYPE_NONE && result.format() != BarcodeFormat::None)
				continue;
			Symbol symbol;
			const bool decoded = !result.error() && type != ZEDA_TYPE_NONE;
			symbol.type = decoded ? type : ZEDA_TYPE_NONE;
			if (decoded)
				symbol.text = result.text();
			const ZXing::Position &position = result.position();
			for (int i = 0; i < 4; ++i)
				symbol.corners[static_cast<size_t>(i)] = {position[i].x,
				                                          position[i].y};
			symbols.push_back(std::move(symbol));
		}
	}
	if (dataMatrix) {
		std::vector<Symbol> found = ReadDataMatrix(upright.data(), width, height);
		for (Symbol &symbol : found)
			symbols.push_back(std::move(symbol));
	}
	DropPhantomItf(symbols);

	// Back to the buffer's own rows.
	for (Symbol &symbol : symbols)
		for (Point &p : symbol.corners)
			p.y = height - 1 - p.y;
	return symbols;
}

} // namespace vimbrel::zeda
