// ZXing-cpp 1.4 reads vertical linear codes on its rotated pass, one line after the other on one
// thread; on a frame full of vertical codes that pass is most of the decode. Here both passes are
// cut into bands of scan lines that read side by side.
#include "LinearBands.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <future>
#include <utility>
#include <vector>

namespace vimbrel::zeda {

namespace {

// A band's lines overlap the next band's by this many: a code spanning no more lines lies wholly
// within one band, a longer one has at least half of them in one band.
constexpr int kBandOverlap = 32;
// Fewer lines per band would spend more on the overlap than the threads win.
constexpr int kMinBandLines = 96;

// About 512 lines over the picture's extent: a code of 60 pixels' bars in an 8 MP frame is
// still crossed by ten of them.
int LineSpacing(int extent)
{
	return std::max(1, extent / 512);
}

// Scan lines as the rows of a grey image, and how their points map back onto the picture.
struct LineImage {
	const unsigned char *data;
	int width;     // points along a line
	int lines;     // number of lines
	int rowStride; // bytes from one line to the next
	bool along;    // lines along the picture's columns
	int spacing;   // picture rows or columns from one line to the next
	int pictureWidth;

	ZXing::PointI toPicture(ZXing::PointI p) const
	{
		if (along)
			return {pictureWidth - 1 - p.y * spacing, p.x};
		return {p.x, p.y * spacing};
	}
};

struct Band {
	int first;
	int count;
};

std::vector<Band> Bands(int lines, int wanted)
{
	const int bands = std::clamp(lines / kMinBandLines, 1, std::max(1, wanted));
	std::vector<Band> out;
	for (int b = 0; b < bands; ++b) {
		const int end = lines * (b + 1) / bands;
		const int first = b == 0 ? 0 : std::max(0, lines * b / bands - kBandOverlap);
		out.push_back({first, end - first});
	}
	return out;
}

// The picture's columns `spacing` apart, from the right, as rows: the lines ZXing-cpp's rotated
// pass reads, in its order and direction. Copied in tiles of rows so that reads and writes stay
// in cache.
void GatherColumns(const unsigned char *upright, int width, int height, int spacing,
                   std::vector<unsigned char> &lines)
{
	const int count = (width - 1) / spacing + 1;
	lines.resize(static_cast<size_t>(count) * static_cast<size_t>(height));
	constexpr int kTile = 64;
	for (int top = 0; top < height; top += kTile) {
		const int bottom = std::min(height, top + kTile);
		for (int j = 0; j < count; ++j) {
			const int x = width - 1 - j * spacing;
			unsigned char *out = lines.data() + static_cast<size_t>(j) * height;
			for (int y = top; y < bottom; ++y)
				out[y] = upright[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
		}
	}
}

struct Found {
	ZXing::Result result;
	int band;
	int lines;
	int left, top, right, bottom; // in line-image coordinates
};

void SetBox(Found &found)
{
	const ZXing::Position &p = found.result.position();
	found.left = found.right = p[0].x;
	found.top = found.bottom = p[0].y;
	for (const ZXing::PointI &q : p) {
		found.left = std::min(found.left, q.x);
		found.right = std::max(found.right, q.x);
		found.top = std::min(found.top, q.y);
		found.bottom = std::max(found.bottom, q.y);
	}
}

// Reads one band; positions moved to the whole line image's coordinates.
std::vector<Found> ReadBand(const LineImage &image, int index, Band band,
                            const ZXing::DecodeHints &hints)
{
	const ZXing::ImageView view(image.data + static_cast<size_t>(band.first) * image.rowStride,
	                            image.width, band.count, ZXing::ImageFormat::Lum,
	                            image.rowStride);
	std::vector<Found> found;
	for (ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
		ZXing::Position position = result.position();
		for (ZXing::PointI &p : position)
			p.y += band.first;
		result.setPosition(position);
		const int lines = result.lineCount();
		found.push_back({std::move(result), index, lines, 0, 0, 0, 0});
		SetBox(found.back());
	}
	return found;
}

bool SameCode(const Found &a, const Found &b)
{
	return a.result.format() == b.result.format() && a.result.text() == b.result.text() &&
	       static_cast<bool>(a.result.error()) == static_cast<bool>(b.result.error());
}

bool Intersect(const Found &a, const Found &b, int slack)
{
	return a.left <= b.right && b.left <= a.right && a.top <= b.bottom + slack &&
	       b.top <= a.bottom + slack;
}

// `part`, found by a neighbouring band, joins `whole`: the topmost and the bottommost of their
// lines become the position's two lines, in the slots `whole` keeps its upper line in.
void Merge(Found &whole, const Found &part)
{
	using Pair = std::pair<ZXing::PointI, ZXing::PointI>;
	const ZXing::Position &a = whole.result.position();
	const ZXing::Position &b = part.result.position();
	Pair candidates[] = {{a[0], a[1]}, {a[3], a[2]}, {b[0], b[1]}, {b[3], b[2]}};
	const auto lineY = [](const Pair &pair) { return pair.first.y + pair.second.y; };
	const auto [upper, lower] = std::minmax_element(
	    std::begin(candidates), std::end(candidates),
	    [&](const Pair &l, const Pair &r) { return lineY(l) < lineY(r); });
	const bool upperFirst = a[0].y + a[1].y <= a[3].y + a[2].y;
	const Pair &first = upperFirst ? *upper : *lower;
	const Pair &second = upperFirst ? *lower : *upper;
	whole.result.setPosition(
	    ZXing::Position(first.first, first.second, second.second, second.first));
	whole.lines += part.lines;
	SetBox(whole);
}

// What neighbouring bands both found of one code becomes one result; of two results from
// different bands that still overlap, the one seen on fewer lines goes, as ZXing-cpp does within
// one pass.
void JoinBands(std::vector<Found> &found)
{
	std::vector<bool> gone(found.size(), false);
	for (size_t i = 0; i < found.size(); ++i) {
		for (size_t j = i + 1; j < found.size(); ++j) {
			if (gone[i])
				break;
			if (gone[j] || found[i].band == found[j].band)
				continue;
			if (SameCode(found[i], found[j]) && Intersect(found[i], found[j], 2)) {
				Merge(found[i], found[j]);
				gone[j] = true;
				j = i; // the grown result may now reach another part
			}
		}
	}
	for (size_t i = 0; i < found.size(); ++i)
		for (size_t j = i + 1; j < found.size(); ++j)
			if (!gone[i] && !gone[j] && found[i].band != found[j].band &&
			    Intersect(found[i], found[j], 0))
				gone[found[i].lines < found[j].lines ? i : j] = true;
	size_t kept = 0;
	for (size_t i = 0; i < found.size(); ++i) {
		if (gone[i])
			continue;
		if (kept != i)
			found[kept] = std::move(found[i]);
		++kept;
	}
	found.resize(kept);
}

} // namespace

ZXing::Results ReadLinearInBands(const unsigned char *upright, int width, int height,
                                 ZXing::DecodeHints hints, int wanted, bool parallel)
{
	hints.setTryRotate(false);
	const std::launch launch = parallel ? std::launch::async : std::launch::deferred;
	using Parts = std::vector<std::future<std::vector<Found>>>;
	const auto start = [&](const LineImage &image) {
		Parts parts;
		const std::vector<Band> bands = Bands(image.lines, wanted);
		for (size_t b = 0; b < bands.size(); ++b)
			parts.push_back(std::async(launch, ReadBand, std::cref(image),
			                           static_cast<int>(b), bands[b], std::cref(hints)));
		return parts;
	};

	const int acrossSpacing = LineSpacing(height);
	const LineImage across{upright, width, (height - 1) / acrossSpacing + 1,
	                       width * acrossSpacing, false, acrossSpacing, width};
	Parts acrossParts = start(across);

	std::vector<unsigned char> columns;
	const int alongSpacing = LineSpacing(width);
	GatherColumns(upright, width, height, alongSpacing, columns);
	const LineImage along{columns.data(), height, (width - 1) / alongSpacing + 1,
	                      height, true, alongSpacing, width};
	Parts alongParts = start(along);

	ZXing::Results results;
	const auto collect = [&](Parts &parts, const LineImage &image) {
		std::vector<Found> found;
		for (std::future<std::vector<Found>> &part : parts)
			for (Found &f : part.get())
				found.push_back(std::move(f));
		JoinBands(found);
		for (Found &f : found) {
			ZXing::Position position = f.result.position();
			for (ZXing::PointI &p : position)
				p = image.toPicture(p);
			f.result.setPosition(position);
			results.push_back(std::move(f.result));
		}
	};
	collect(acrossParts, across);
	collect(alongParts, along);
	return results;
}

} // namespace vimbrel::zeda
