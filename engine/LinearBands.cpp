// ZXing-cpp 1.4 reads vertical linear codes on its rotated pass, one line after the other on one
// thread; on a frame full of vertical codes that pass is most of the decode. Here both passes are
// cut into bands of scan lines that read side by side.
#include "LinearBands.h"

#include "EraseMarked.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vimbrel::zeda {

namespace {

// Fewer lines per band would spend more on the overlap than the threads win.
constexpr int kMinBandLines = 96;

// About 512 lines over the picture's extent: a code of 60 pixels' bars in an 8 MP frame is
// still crossed by ten of them.
int LineSpacing(int extent)
{
	return std::max(1, extent / 512);
}

// How a scan line is prepared before ZXing-cpp reads it.
enum class LineKind {
	Plain,
	// Narrow bars (two pixels a module) softened by the lens lose their spaces in ZXing-cpp
	// 1.4's threshold; sharpened first (each point set against its two neighbours, half
	// weight), they keep them. Codes of coarse modules under compression noise read better as
	// they are.
	Sharp,
	// ZXing-cpp thresholds a line at one level found from the whole line's histogram; on a long
	// line through a tray of packs that level is the carton's, and the blurred narrow spaces and
	// bars of a small code, which only reach the middle greys, all fall on one side of it. Set
	// against the middle of the darkest and lightest points around each point instead (after
	// sharpening), they come apart again.
	Local,
};

// Scan lines as the rows of a grey image, and how their points map back onto the picture.
struct LineImage {
	const unsigned char *data;
	int width;     // points along a line
	int lines;     // number of lines
	int rowStride; // bytes from one line to the next
	bool along;    // lines along the picture's columns
	int spacing;   // picture rows or columns from one line to the next
	int offset;    // picture row or column of the first line
	LineKind kind;
	int pictureWidth;

	int toPictureLine(int line) const { return offset + line * spacing; }
	ZXing::PointI toPicture(ZXing::PointI p) const
	{
		if (along)
			return {pictureWidth - 1 - toPictureLine(p.y), p.x};
		return {p.x, toPictureLine(p.y)};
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
		const int first = lines * b / bands;
		out.push_back({first, end - first});
	}
	return out;
}

void SharpenLine(const unsigned char *in, int n, unsigned char *out)
{
	out[0] = in[0];
	out[n - 1] = in[n - 1];
	for (int i = 1; i + 1 < n; ++i) {
		const int v = (4 * in[i] - in[i - 1] - in[i + 1]) / 2;
		out[i] = static_cast<unsigned char>(std::clamp(v, 0, 255));
	}
}

// Points this far either side of a point set its level: wider than the widest bar or space of
// a code of narrow modules (four modules of up to four pixels), so that every window on the code
// holds both.
constexpr int kLocalReach = 16;
// Where the darkest and the lightest point around differ by less, the line is blank paper (or
// a flat dark area): white, so that noise makes no bars and a code finds its quiet zone.
constexpr int kLocalMinContrast = 40;

// Black where a point is darker than the middle of the darkest and lightest points within
// kLocalReach, white elsewhere. The extremes of runs of 2, 4, 8 and 16 points come from those of
// half as many, in passes over the whole line that the compiler turns into vector operations;
// the line's end points stand in for the points beyond them.
void LocalThresholdLine(const unsigned char *in, int n, unsigned char *out,
                        std::vector<unsigned char> &scratch)
{
	constexpr int kRun = kLocalReach; // points each run covers in the end
	static_assert(kRun == 16, "four doublings");
	const size_t padded = static_cast<size_t>(n) + 2 * kLocalReach;
	scratch.resize(3 * padded);
	unsigned char *line = scratch.data();
	unsigned char *low = line + padded;
	unsigned char *high = low + padded;
	std::fill_n(line, kLocalReach, in[0]);
	std::copy_n(in, n, line + kLocalReach);
	std::fill_n(line + kLocalReach + n, kLocalReach, in[n - 1]);
	std::copy_n(line, padded, low);
	std::copy_n(line, padded, high);
	for (size_t step = 1; step < kRun; step *= 2)
		for (size_t j = 0; j + step < padded; ++j) {
			low[j] = std::min(low[j], low[j + step]);
			high[j] = std::max(high[j], high[j + step]);
		}
	// The window of point i, from i - kLocalReach to i + kLocalReach in the line's points, is
	// the runs from padded point i and i + kRun, and padded point i + 2 kRun.
	for (int i = 0; i < n; ++i) {
		const int darkest = std::min({low[i], low[i + kRun], line[i + 2 * kRun]});
		const int lightest = std::max({high[i], high[i + kRun], line[i + 2 * kRun]});
		const bool black = lightest - darkest >= kLocalMinContrast &&
		                   2 * line[i + kRun] < darkest + lightest;
		out[i] = black ? 0 : 255;
	}
}

// The line `in` as `kind` wants it: `in` itself, or `out` filled.
const unsigned char *PrepareLine(LineKind kind, const unsigned char *in, int n,
                                 std::vector<unsigned char> &out,
                                 std::vector<unsigned char> &scratch)
{
	if (kind == LineKind::Plain || n < 3)
		return in;
	out.resize(static_cast<size_t>(n));
	SharpenLine(in, n, out.data());
	if (kind == LineKind::Local)
		LocalThresholdLine(out.data(), n, out.data(), scratch);
	return out.data();
}

// The picture's columns `spacing` apart, from the right, as rows: the lines ZXing-cpp's rotated
// pass reads, in its order and direction, from `offset` on. Copied in tiles of rows so that
// reads and writes stay in cache.
void GatherColumns(const unsigned char *upright, int width, int height, int spacing, int offset,
                   std::vector<unsigned char> &lines)
{
	const int count = (width - 1 - offset) / spacing + 1;
	lines.resize(static_cast<size_t>(count) * static_cast<size_t>(height));
	constexpr int kTile = 64;
	for (int top = 0; top < height; top += kTile) {
		const int bottom = std::min(height, top + kTile);
		for (int j = 0; j < count; ++j) {
			const int x = width - 1 - offset - j * spacing;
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
	std::string text;             // ZXing-cpp converts its text anew at every call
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

bool SameCode(const Found &a, const Found &b)
{
	return a.result.format() == b.result.format() && a.text == b.text &&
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

// ZXing-cpp's own rule for two reads of one code: a line of one starts less than half the code's
// length away from the top or the bottom line of the other.
bool SameSymbol(const Found &seen, const Found &hit)
{
	const ZXing::Position &a = seen.result.position();
	const ZXing::Position &b = hit.result.position();
	const auto away = [](ZXing::PointI p, ZXing::PointI q) {
		return std::max(std::abs(p.x - q.x), std::abs(p.y - q.y));
	};
	const int length = away(b[0], b[1]);
	const int nearest = std::min({away(a[0], b[0]), away(a[3], b[0]), away(a[0], b[3]),
	                              away(a[3], b[3])});
	return SameCode(seen, hit) && nearest < length / 2;
}

// A line that crosses a tilted code only in part, beyond the lines that read it whole, may read as
// a shorter code (ITF above all): a one-line read that close to a code is taken for such a part,
// "close" being as many lines as read the code whole, and at least this many.
constexpr int kPartSlack = 2;

// Of two overlapping results the one seen on fewer lines goes, as in ZXing-cpp's own pass, and so
// does a one-line read next to a code read on several; a result seen on one line only stays
// beside another such one, for the check beside its line.
void DropOverlapped(std::vector<Found> &found, bool acrossBandsOnly)
{
	std::vector<bool> gone(found.size(), false);
	for (size_t i = 0; i < found.size(); ++i)
		for (size_t j = i + 1; j < found.size(); ++j) {
			const int fewer = std::min(found[i].lines, found[j].lines);
			const int more = std::max(found[i].lines, found[j].lines);
			const int slack = fewer < 2 ? std::max(kPartSlack, more) : 0;
			if (gone[i] || gone[j] || more < 2 ||
			    (acrossBandsOnly && found[i].band == found[j].band) ||
			    !Intersect(found[i], found[j], slack))
				continue;
			gone[found[i].lines < found[j].lines ? i : j] = true;
		}
	EraseMarked(found, gone);
}

// ZXing-cpp 1.4 thresholds a line between the two highest peaks of its histogram in 32 levels
// and reads nothing where they lie no more than two levels apart: a line whose points all lie
// within this range of grey values (plain surface on both sides of the frame) is passed over.
constexpr int kFlatRange = 15;

bool Flat(const unsigned char *points, int n)
{
	unsigned char low = 255;
	unsigned char high = 0;
	for (int i = 0; i < n; ++i) {
		low = std::min(low, points[i]);
		high = std::max(high, points[i]);
	}
	return high - low <= kFlatRange;
}

// Reads one band line by line: every ZXing-cpp call sees a single line, so no call can hold two
// reads of one code on several lines (1.4 asserts on those), and a code seen on one line only is
// kept for the check beside it. Positions in the whole line image's coordinates.
std::vector<Found> ReadBand(const LineImage &image, int index, Band band,
                            const ZXing::DecodeHints &hints)
{
	std::vector<Found> found;
	std::vector<unsigned char> prepared;
	std::vector<unsigned char> scratch;
	for (int line = band.first; line < band.first + band.count; ++line) {
		const unsigned char *points = PrepareLine(
		    image.kind,
		    image.data + static_cast<size_t>(line) * static_cast<size_t>(image.rowStride),
		    image.width, prepared, scratch);
		if (Flat(points, image.width))
			continue;
		const ZXing::ImageView view(points, image.width, 1, ZXing::ImageFormat::Lum);
		for (ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
			ZXing::Position position = result.position();
			for (ZXing::PointI &p : position)
				p.y = line;
			result.setPosition(position);
			std::string text = result.text();
			Found hit{std::move(result), index, 1, 0, 0, 0, 0, std::move(text)};
			SetBox(hit);
			const auto seen = std::find_if(found.begin(), found.end(), [&](const Found &f) {
				return SameSymbol(f, hit);
			});
			if (seen != found.end())
				Merge(*seen, hit);
			else
				found.push_back(std::move(hit));
		}
	}
	DropOverlapped(found, false);
	return found;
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
			if (SameSymbol(found[i], found[j])) {
				Merge(found[i], found[j]);
				gone[j] = true;
				j = i; // the grown result may now reach another part
			}
		}
	}
	EraseMarked(found, gone);
	DropOverlapped(found, true);
}

// A code seen on one scan line only is taken when a picture line one or two pixels beside that
// line reads the same: enough for a short or thin code, which few lines cross, and no chance for
// a stray pattern on a single line.
bool SeenBeside(const unsigned char *upright, int width, int height, const LineImage &image,
                const Found &found, const ZXing::DecodeHints &hints)
{
	std::vector<unsigned char> line;
	std::vector<unsigned char> prepared;
	std::vector<unsigned char> scratch;
	const int at = image.toPictureLine(found.result.position()[0].y);
	const int extent = image.along ? width : height;
	for (int offset : {-1, 1, -2, 2}) {
		const int k = at + offset;
		if (k < 0 || k >= extent)
			continue;
		if (image.along) {
			const size_t x = static_cast<size_t>(width - 1 - k);
			line.resize(static_cast<size_t>(height));
			for (size_t y = 0; y < line.size(); ++y)
				line[y] = upright[y * static_cast<size_t>(width) + x];
		} else {
			const unsigned char *row = upright + static_cast<size_t>(k) * static_cast<size_t>(width);
			line.assign(row, row + width);
		}
		const unsigned char *points =
		    PrepareLine(image.kind, line.data(), image.width, prepared, scratch);
		const ZXing::ImageView view(points, image.width, 1, ZXing::ImageFormat::Lum);
		for (const ZXing::Result &r : ZXing::ReadBarcodes(view, hints))
			if (r.isValid() && r.format() == found.result.format() &&
			    r.text() == found.text)
				return true;
	}
	return false;
}

} // namespace

ZXing::Results ReadLinearInBands(const unsigned char *upright, int width, int height,
                                 ZXing::DecodeHints hints, int wanted, bool parallel)
{
	hints.setTryRotate(false);
	// A checksum failure on more lines than the code's good reads would push the code out of
	// the results: linear codes come back decoded or not at all.
	hints.setReturnErrors(false);
	// Each call sees one line.
	hints.setMinLineCount(1);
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

	// Each direction's lines: as they are every other spacing; sharpened, and sharpened and
	// thresholded locally, at every one, a third and two thirds of the way between.
	struct LineSet {
		LineKind kind;
		int spacingFactor; // times the direction's spacing
		int offsetThirds;   // of the set's spacing
	};
	constexpr LineSet kSets[] = {
	    {LineKind::Plain, 2, 0},
	    {LineKind::Sharp, 1, 2},
	    {LineKind::Local, 1, 1},
	};
	constexpr size_t kImages = 2 * std::size(kSets);
	std::vector<LineImage> images;
	images.reserve(kImages);
	std::vector<std::vector<unsigned char>> columns(kImages);
	std::vector<Parts> parts;
	parts.reserve(kImages);
	for (bool along : {false, true})
		for (const LineSet &set : kSets) {
			const int extent = along ? width : height;
			const int spacing = set.spacingFactor * LineSpacing(extent);
			const int offset = std::min(spacing * set.offsetThirds / 3, extent - 1);
			const int lines = (extent - 1 - offset) / spacing + 1;
			if (along) {
				std::vector<unsigned char> &buffer = columns[images.size()];
				GatherColumns(upright, width, height, spacing, offset, buffer);
				images.push_back({buffer.data(), height, lines, height, true, spacing, offset,
				                  set.kind, width});
			} else {
				images.push_back({upright + static_cast<size_t>(offset) * width, width,
				                  lines, width * spacing, false, spacing, offset, set.kind,
				                  width});
			}
			parts.push_back(start(images.back()));
		}

	std::vector<Found> kept;
	for (size_t i = 0; i < images.size(); ++i) {
		const LineImage &image = images[i];
		std::vector<Found> found;
		for (std::future<std::vector<Found>> &part : parts[i])
			for (Found &f : part.get())
				found.push_back(std::move(f));
		JoinBands(found);
		for (Found &f : found) {
			if (f.lines < 2 && !SeenBeside(upright, width, height, image, f, hints))
				continue;
			ZXing::Position position = f.result.position();
			for (ZXing::PointI &p : position)
				p = image.toPicture(p);
			f.result.setPosition(position);
			f.band = static_cast<int>(i);
			SetBox(f);
			kept.push_back(std::move(f));
		}
	}
	// A code turned about 45 degrees is read in both directions, and most codes on lines of
	// several kinds: once is enough.
	std::vector<bool> twice(kept.size(), false);
	for (size_t i = 0; i < kept.size(); ++i)
		for (size_t j = i + 1; j < kept.size(); ++j)
			if (!twice[i] && !twice[j] && kept[i].band != kept[j].band &&
			    (SameSymbol(kept[i], kept[j]) || SameSymbol(kept[j], kept[i]) ||
			     (SameCode(kept[i], kept[j]) && Intersect(kept[i], kept[j], 0))))
				twice[kept[i].lines < kept[j].lines ? i : j] = true;
	ZXing::Results results;
	for (size_t i = 0; i < kept.size(); ++i)
		if (!twice[i])
			results.push_back(std::move(kept[i].result));
	return results;
}

} // namespace vimbrel::zeda
