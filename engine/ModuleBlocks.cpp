// Module blocks: texture about half dark, on a reduced picture.
#include "ModuleBlocks.h"

#include "DecodeBudget.h"
#include "ImageOps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <utility>

namespace vimbrel::zeda {

namespace {

constexpr double kMinSide = 40;
constexpr double kMaxSide = 600;
constexpr double kMaxAspect = 1.6;
constexpr double kMinFill = 0.5;
// A grid of modules is about as dark as light; text, even bold, is mostly paper.
constexpr int kMinDarkShare = 30; // percent of the local light-to-dark range
constexpr int kMaxDarkShare = 75;
// Window of the measures, in pixels of the picture reduced four times; mean edge strength in it against the light-to-dark
// range, in percent: a grid of modules has edges nearly everywhere, a solid patch only at its rim.
constexpr int kWindow = 7;
constexpr int kMinEdgeDensity = 45;
// Changes the weaker way against the stronger, in percent: bars beside a symbol are left out.
constexpr int kMinBothWays = 35;
// Light-to-dark range below which a patch is plain surface or noise.
constexpr int kMinRange = 40;
// Blocks handed on at most: a tray of small packs holds fifty labels or more.
constexpr size_t kMaxBlocks = 80;

// Mean over a size x size square (odd size, at most 31), the part inside the picture; on the
// calling thread, with column sums carried from row to row.
cv::Mat BoxMean(const cv::Mat &src, int size)
{
	constexpr int kShift = 28;
	const int r = size / 2;
	const int w = src.cols;
	const int h = src.rows;
	std::vector<uint16_t> columns(static_cast<size_t>(w), 0);
	cv::Mat out(h, w, CV_8U);
	for (int y = 0; y < std::min(r, h); ++y) {
		const uchar *row = src.ptr<uchar>(y);
		for (int x = 0; x < w; ++x)
			columns[static_cast<size_t>(x)] = static_cast<uint16_t>(columns[static_cast<size_t>(x)] + row[x]);
	}
	for (int y = 0; y < h; ++y) {
		if (y + r < h) {
			const uchar *in = src.ptr<uchar>(y + r);
			for (int x = 0; x < w; ++x)
				columns[static_cast<size_t>(x)] = static_cast<uint16_t>(columns[static_cast<size_t>(x)] + in[x]);
		}
		if (y - r - 1 >= 0) {
			const uchar *gone = src.ptr<uchar>(y - r - 1);
			for (int x = 0; x < w; ++x)
				columns[static_cast<size_t>(x)] = static_cast<uint16_t>(columns[static_cast<size_t>(x)] - gone[x]);
		}
		const int rows = std::min(h, y + r + 1) - std::max(0, y - r);
		// Divided through a multiplier for each count of columns: exact, as a sum (below 2^18)
		// times the count (below 2^10) stays below 2^kShift.
		std::array<uint64_t, 32> reciprocal{};
		for (int cols = 1; cols <= std::min(size, 31); ++cols) {
			const uint64_t area = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
			reciprocal[static_cast<size_t>(cols)] = ((uint64_t{1} << kShift) + area - 1) / area;
		}
		uint32_t sum = 0;
		for (int x = 0; x < std::min(r, w); ++x)
			sum += columns[static_cast<size_t>(x)];
		uchar *o = out.ptr<uchar>(y);
		for (int x = 0; x < w; ++x) {
			if (x + r < w)
				sum += columns[static_cast<size_t>(x + r)];
			if (x - r - 1 >= 0)
				sum -= columns[static_cast<size_t>(x - r - 1)];
			const int cols = std::min(w, x + r + 1) - std::max(0, x - r);
			o[x] = static_cast<uchar>((sum * reciprocal[static_cast<size_t>(cols)]) >> kShift);
		}
	}
	return out;
}

// The measures taken at half size, each reduced once more: bright and dark points, their
// difference (edge strength), the changes across and down, and the picture itself.
struct QuarterMeasures {
	cv::Mat high, low, gradient, across, down, small;
};

// Quarter rows [first, end) of the measures, from the half-size rows they need: those two rows
// a quarter row covers and one more on each side for the 3 x 3 filters. A band thus gives the
// rows the whole picture would.
void MeasureBand(const cv::Mat &frame, int scale, int smallRows, int first, int end,
                 QuarterMeasures &out)
{
	const int top = std::max(0, 2 * first - 1);
	const int bottom = std::min(smallRows, 2 * end + 1);
	const cv::Mat band = Shrink(frame.rowRange(top * scale, bottom * scale), scale);
	const cv::Mat high = RankFilter(band, 3, true);
	const cv::Mat low = RankFilter(band, 3, false);
	const int cols = band.cols;
	const int rows = 2 * (end - first);
	const int offset = 2 * first - top; // band row of the first half-size row wanted
	cv::Mat gradient(rows, cols, CV_8U);
	cv::Mat across(rows, cols, CV_8U, cv::Scalar(0));
	cv::Mat down(rows, cols, CV_8U, cv::Scalar(0));
	for (int i = 0; i < rows; ++i) {
		const int y = offset + i;
		const uchar *h = high.ptr<uchar>(y);
		const uchar *l = low.ptr<uchar>(y);
		uchar *g = gradient.ptr<uchar>(i);
		for (int x = 0; x < cols; ++x)
			g[x] = static_cast<uchar>(h[x] - l[x]);
		// Grey-level changes across and down: none on the picture's outer rows and columns.
		const int whole = 2 * first + i;
		if (whole < 1 || whole + 1 >= smallRows)
			continue;
		const uchar *above = band.ptr<uchar>(y - 1);
		const uchar *row = band.ptr<uchar>(y);
		const uchar *below = band.ptr<uchar>(y + 1);
		uchar *a = across.ptr<uchar>(i);
		uchar *d = down.ptr<uchar>(i);
		for (int x = 1; x + 1 < cols; ++x) {
			a[x] = static_cast<uchar>(std::abs(row[x + 1] - row[x - 1]) / 2);
			d[x] = static_cast<uchar>(std::abs(below[x] - above[x]) / 2);
		}
	}
	const cv::Range part(first, end);
	const cv::Range wanted(offset, offset + rows);
	Shrink(high.rowRange(wanted), 2).copyTo(out.high.rowRange(part));
	Shrink(low.rowRange(wanted), 2).copyTo(out.low.rowRange(part));
	Shrink(band.rowRange(wanted), 2).copyTo(out.small.rowRange(part));
	Shrink(gradient, 2).copyTo(out.gradient.rowRange(part));
	Shrink(across, 2).copyTo(out.across.rowRange(part));
	Shrink(down, 2).copyTo(out.down.rowRange(part));
}

// The blocks, with their fill, at least `minSide` full-size pixels a side, measured on the
// picture reduced `scale` times in bands on up to `threads` threads; `bands` receives the
// processor time of the other threads.
std::vector<std::pair<double, cv::RotatedRect>> BlocksAt(const cv::Mat &frame, int scale,
                                                         double minSide, int threads,
                                                         std::chrono::nanoseconds &bands)
{
	// Module edges are found on the reduced picture (at half size modules of 5 pixels still
	// show)...
	const int smallRows = frame.rows / scale;
	const int smallCols = frame.cols / scale;
	if (smallCols < 32 || smallRows < 32)
		return {};
	const cv::Size quarter(smallCols / 2, smallRows / 2);
	QuarterMeasures measures;
	for (cv::Mat *m : {&measures.high, &measures.low, &measures.gradient, &measures.across,
	                   &measures.down, &measures.small})
		m->create(quarter, CV_8U);
	const int parts = std::clamp(threads, 1, std::max(1, quarter.height / 16));
	std::vector<std::future<std::chrono::nanoseconds>> others;
	for (int p = 1; p < parts; ++p)
		others.push_back(std::async(std::launch::async, [&, p] {
			const std::chrono::nanoseconds bandStart = Budget::ThreadCpu();
			MeasureBand(frame, scale, smallRows, quarter.height * p / parts,
			            quarter.height * (p + 1) / parts, measures);
			return Budget::ThreadCpu() - bandStart;
		}));
	MeasureBand(frame, scale, smallRows, 0, quarter.height / parts, measures);
	for (auto &other : others)
		bands += other.get();
	// ... then measured on the picture halved once more: light and dark levels, darkness and
	// edge density around each point over about five modules of a small symbol.
	const cv::Mat acrossMean = BoxMean(measures.across, kWindow);
	const cv::Mat downMean = BoxMean(measures.down, kWindow);
	const cv::Mat light = RankFilter(measures.high, kWindow, true);
	const cv::Mat dark = RankFilter(measures.low, kWindow, false);
	const cv::Mat mean = BoxMean(measures.small, kWindow);
	const cv::Mat edges = BoxMean(measures.gradient, kWindow);
	cv::Mat mask(light.size(), CV_8U);
	for (int y = 0; y < mask.rows; ++y) {
		const uchar *l = light.ptr<uchar>(y);
		const uchar *d = dark.ptr<uchar>(y);
		const uchar *m = mean.ptr<uchar>(y);
		const uchar *e = edges.ptr<uchar>(y);
		const uchar *a = acrossMean.ptr<uchar>(y);
		const uchar *v = downMean.ptr<uchar>(y);
		uchar *out = mask.ptr<uchar>(y);
		for (int x = 0; x < mask.cols; ++x) {
			const int range = l[x] - d[x];
			const int share = 100 * (l[x] - m[x]);
			const int weaker = std::min(a[x], v[x]);
			const int stronger = std::max(a[x], v[x]);
			out[x] = range >= kMinRange && 100 * e[x] >= kMinEdgeDensity * range &&
			                 100 * weaker >= kMinBothWays * stronger &&
			                 share >= kMinDarkShare * range && share <= kMaxDarkShare * range
			             ? 255
			             : 0;
		}
	}
	mask = RankFilter(RankFilter(mask, 3, true), 3, false); // close
	mask = RankFilter(RankFilter(mask, 5, false), 5, true); // open
	const int maskScale = 2 * scale;

	const double smallMin = minSide / maskScale;
	const double smallMax = kMaxSide / maskScale;
	std::vector<std::pair<double, cv::RotatedRect>> blocks;
	for (const auto &blob : Blobs(mask, static_cast<size_t>(smallMin * smallMin * kMinFill),
	                              static_cast<size_t>(smallMax * smallMax))) {
		cv::RotatedRect r = cv::minAreaRect(blob);
		r.size += cv::Size2f(1, 1);
		const double a = std::max(r.size.width, r.size.height);
		const double b = std::min(r.size.width, r.size.height);
		if (b < smallMin || a > smallMax || a > b * kMaxAspect)
			continue;
		const double fill = static_cast<double>(blob.size()) / (a * b);
		if (fill < kMinFill)
			continue;
		blocks.emplace_back(fill, cv::RotatedRect(r.center * static_cast<float>(maskScale),
		                                          r.size * static_cast<float>(maskScale),
		                                          r.angle));
	}
	std::sort(blocks.begin(), blocks.end(),
	          [](const auto &x, const auto &y) { return x.first > y.first; });
	return blocks;
}

// A block on the further reduced picture that one found before already outlines: its centre on
// that block, about as large. A smaller block is a part of the symbol (its solid patches have
// no edges), and a crop around it cuts the symbol.
bool Outlined(const cv::RotatedRect &block, const std::vector<cv::RotatedRect> &before)
{
	constexpr float kAboutAsLarge = 1.25F;
	const float side = std::max(block.size.width, block.size.height);
	return std::any_of(before.begin(), before.end(), [&](const cv::RotatedRect &b) {
		cv::Point2f corners[4];
		b.points(corners);
		const std::vector<cv::Point2f> area(corners, corners + 4);
		return std::max(b.size.width, b.size.height) * kAboutAsLarge >= side &&
		       cv::pointPolygonTest(area, block.center, false) >= 0;
	});
}

} // namespace

std::vector<cv::RotatedRect> FindModuleBlocks(const unsigned char *image, int width, int height,
                                              int threads, std::chrono::nanoseconds *cpu)
{
	const std::chrono::nanoseconds start = Budget::ThreadCpu();
	std::chrono::nanoseconds bands{0};
	const cv::Mat frame(height, width, CV_8U, const_cast<unsigned char *>(image));
	const int shorter = std::min(width, height);
	const int scale = shorter >= 1200 ? 2 : 1;
	std::vector<cv::RotatedRect> out;
	for (const auto &block : BlocksAt(frame, scale, kMinSide, threads, bands))
		if (out.size() < kMaxBlocks)
			out.push_back(block.second);
	// Modules of 7 pixels or more leave too few edges at that size: they show on the picture
	// halved once more, in symbols twice as large, and only blocks not found already are added.
	if (scale > 1) {
		const std::vector<cv::RotatedRect> finer = out;
		for (const auto &block : BlocksAt(frame, 2 * scale, 2 * kMinSide, threads, bands))
			if (out.size() < kMaxBlocks && !Outlined(block.second, finer))
				out.push_back(block.second);
	}
	if (cpu)
		*cpu = Budget::ThreadCpu() - start + bands;
	return out;
}

} // namespace vimbrel::zeda
