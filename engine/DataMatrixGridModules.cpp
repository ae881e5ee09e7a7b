// The Data Matrix grid reader's modules: their count from the timing edges, their boundaries,
// the alignment patterns of large symbols, and the clean drawing that ZXing-cpp decodes.
#include "DataMatrixGridParts.h"

#include "ImageOps.h"

#include <ZXing/ReadBarcode.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vimbrel::zeda::grid
{

namespace
{

constexpr SymbolSize kSizes[] = {
    {10, 10, 1, 1},   {12, 12, 1, 1},   {14, 14, 1, 1},   {16, 16, 1, 1},   {18, 18, 1, 1},
    {20, 20, 1, 1},   {22, 22, 1, 1},   {24, 24, 1, 1},   {26, 26, 1, 1},   {32, 32, 2, 2},
    {36, 36, 2, 2},   {40, 40, 2, 2},   {44, 44, 2, 2},   {48, 48, 2, 2},   {52, 52, 2, 2},
    {64, 64, 4, 4},   {72, 72, 4, 4},   {80, 80, 4, 4},   {88, 88, 4, 4},   {96, 96, 4, 4},
    {104, 104, 4, 4}, {120, 120, 6, 6}, {132, 132, 6, 6}, {144, 144, 6, 6}, {8, 18, 1, 1},
    {8, 32, 1, 2},    {12, 26, 1, 1},   {12, 36, 1, 2},   {16, 36, 1, 2},   {16, 48, 1, 2},
};

} // namespace

// Light changing along an edge taken out: each value less the mean of those within window.
static std::vector<double> LessLocalMean(const std::vector<double> &f, int window)
{
	const int n = static_cast<int>(f.size());
	std::vector<double> prefix(static_cast<size_t>(n + 1), 0);
	for (int i = 0; i < n; ++i)
		prefix[static_cast<size_t>(i + 1)] =
		    prefix[static_cast<size_t>(i)] + f[static_cast<size_t>(i)];
	std::vector<double> g(static_cast<size_t>(n));
	for (int i = 0; i < n; ++i) {
		const int a = std::max(0, i - window);
		const int b = std::min(n, i + window + 1);
		g[static_cast<size_t>(i)] =
		    f[static_cast<size_t>(i)] -
		    (prefix[static_cast<size_t>(b)] - prefix[static_cast<size_t>(a)]) / (b - a);
	}
	return g;
}

// Modules along a timing edge, from the period of the grey values half a module in: the grid's
// own parameter takes the perspective out, and a few damaged modules do not change the period.
double TimingModules(const cv::Mat &grey, const Grid &grid, bool across, double module)
{
	const cv::Point2d from = across ? grid.At(0, 0) : grid.At(1, 1);
	const cv::Point2d to = grid.At(1, 0);
	const double length = std::hypot(to.x - from.x, to.y - from.y);
	const int n = std::max(256, static_cast<int>(length * 3));
	const cv::Point2d in = -(across ? grid.top.out : grid.right.out) * (module / 2);
	std::vector<double> f(static_cast<size_t>(n));
	const Grid::Row topRow = grid.RowAt(0);
	const Grid::Column rightColumn = grid.ColumnAt(1);
	for (int i = 0; i < n; ++i) {
		const double t = (i + 0.5) / n;
		f[static_cast<size_t>(i)] =
		    GreyAt(grey, (across ? grid.At(grid.ColumnAt(t), topRow)
		                         : grid.At(rightColumn, grid.RowAt(1 - t))) +
		                     in);
	}
	const std::vector<double> g = LessLocalMean(f, std::max(4, n / 10));
	// Two modules a period: from 144 modules to 8 along the edge.
	const int shortest = std::max(2, n * 2 / 150);
	const int longest = n / 4;
	std::vector<double> r(static_cast<size_t>(longest + 2), 0);
	double most = 0;
	for (int lag = shortest - 1; lag <= longest + 1; ++lag) {
		double sum = 0;
		for (int i = 0; i + lag < n; ++i)
			sum += g[static_cast<size_t>(i)] * g[static_cast<size_t>(i + lag)];
		r[static_cast<size_t>(lag)] = sum / (n - lag);
		if (lag >= shortest && lag <= longest)
			most = std::max(most, r[static_cast<size_t>(lag)]);
	}
	if (most <= 0)
		return 0;
	// The first peak near the highest: the period, not a multiple of it.
	for (int lag = shortest; lag <= longest; ++lag) {
		const double c = r[static_cast<size_t>(lag)];
		if (c < 0.7 * most || c < r[static_cast<size_t>(lag - 1)] ||
		    c < r[static_cast<size_t>(lag + 1)])
			continue;
		const double a = r[static_cast<size_t>(lag - 1)];
		const double b = r[static_cast<size_t>(lag + 1)];
		const double denominator = a - 2 * c + b;
		const double shift = denominator < 0 ? 0.5 * (a - b) / denominator : 0;
		return 2.0 * n / (lag + shift);
	}
	return 0;
}

static bool FinderOrTiming(const SymbolSize &size, int r, int c, bool &dark)
{
	const int rh = size.rows / size.regionsDown;
	const int rw = size.cols / size.regionsAcross;
	const int rr = r % rh;
	const int cc = c % rw;
	if (cc == 0 || rr == rh - 1) {
		dark = true;
		return true;
	}
	if (rr == 0) {
		dark = cc % 2 == 0;
		return true;
	}
	if (cc == rw - 1) {
		dark = rr % 2 == 1;
		return true;
	}
	return false;
}

// The values (grey levels, none below zero) in ascending order: a radix sort on their bits,
// which order as the values do, several times faster than a comparison sort of a large symbol's
// modules.
static std::vector<double> SortedValues(const std::vector<double> &values)
{
	std::vector<uint64_t> keys(values.size());
	std::vector<uint64_t> other(values.size());
	for (size_t i = 0; i < values.size(); ++i)
		std::memcpy(&keys[i], &values[i], sizeof(double));
	for (int shift = 0; shift < 64; shift += 8) {
		size_t counts[257] = {};
		for (const uint64_t k : keys)
			++counts[((k >> shift) & 0xFF) + 1];
		if (counts[((keys.empty() ? 0 : keys[0] >> shift) & 0xFF) + 1] == keys.size())
			continue; // one digit for all: the order stays
		for (size_t d = 1; d < 257; ++d)
			counts[d] += counts[d - 1];
		for (const uint64_t k : keys)
			other[counts[(k >> shift) & 0xFF]++] = k;
		keys.swap(other);
	}
	std::vector<double> sorted(values.size());
	for (size_t i = 0; i < values.size(); ++i)
		std::memcpy(&sorted[i], &keys[i], sizeof(double));
	return sorted;
}

// Decodes the modules drawn cleanly; `dark` holds rows x cols flags.
static bool DecodeDrawn(const SymbolSize &size, const std::vector<uint8_t> &dark, std::string &text)
{
	const int w = (size.cols + 2 * kDrawQuiet) * kDrawModule;
	const int h = (size.rows + 2 * kDrawQuiet) * kDrawModule;
	cv::Mat drawing(h, w, CV_8U, cv::Scalar(255));
	// Each row of modules drawn once into its first pixel row, then copied down.
	for (int r = 0; r < size.rows; ++r) {
		const int y = (r + kDrawQuiet) * kDrawModule;
		uchar *line = drawing.ptr<uchar>(y);
		for (int c = 0; c < size.cols; ++c) {
			bool isDark = dark[static_cast<size_t>(r * size.cols + c)] != 0;
			FinderOrTiming(size, r, c, isDark);
			if (isDark)
				std::fill_n(line + (c + kDrawQuiet) * kDrawModule, kDrawModule,
				            uchar{0});
		}
		for (int k = 1; k < kDrawModule; ++k)
			std::copy_n(line, w, drawing.ptr<uchar>(y + k));
	}
	ZXing::DecodeHints hints;
	hints.setFormats(ZXing::BarcodeFormat::DataMatrix)
	    .setIsPure(true)
	    .setTryHarder(false)
	    .setTryRotate(false)
	    .setTryDownscale(false)
	    .setBinarizer(ZXing::Binarizer::BoolCast);
	const ZXing::Result result = ZXing::ReadBarcode(
	    ZXing::ImageView(drawing.data, drawing.cols, drawing.rows, ZXing::ImageFormat::Lum),
	    hints);
	if (!result.isValid() || result.error() ||
	    result.format() != ZXing::BarcodeFormat::DataMatrix)
		return false;
	text = result.text();
	return true;
}

// Module boundaries along a timing edge as the grid's u (across) or v (down), the first at 0
// and the last at 1: where the grey values along the middle of the timing row or column change
// between dark and light, one change between every two modules. Empty unless every change is
// seen (a damaged edge keeps the even spacing).
std::vector<double> TimingKnots(const cv::Mat &grey, const Grid &grid, const SymbolSize &size,
                                bool across)
{
	const int modules = across ? size.cols : size.rows;
	const double other = 0.5 / (across ? size.rows : size.cols);
	constexpr int kPerModule = 12;
	const int n = modules * kPerModule;
	std::vector<double> f(static_cast<size_t>(n));
	const Grid::Row row = grid.RowAt(other);
	const Grid::Column column = grid.ColumnAt(1 - other);
	for (int i = 0; i < n; ++i) {
		const double t = (i + 0.5) / n;
		f[static_cast<size_t>(i)] =
		    GreyAt(grey, across ? grid.At(grid.ColumnAt(t), row)
		                        : grid.At(column, grid.RowAt(1 - t)));
	}
	const std::vector<double> g = LessLocalMean(f, 2 * kPerModule);
	std::vector<double> knots{0};
	const int margin = kPerModule / 3;
	for (int i = margin + 1; i < n - margin; ++i) {
		const double a = g[static_cast<size_t>(i - 1)];
		const double b = g[static_cast<size_t>(i)];
		if ((a < 0) == (b < 0))
			continue;
		const double t = (i - 0.5 + a / (a - b)) / n;
		if (t - knots.back() < 0.4 / modules)
			return {};
		knots.push_back(t);
	}
	knots.push_back(1);
	if (static_cast<int>(knots.size()) != modules + 1)
		return {};
	if (!across) {
		// Counted from the bottom: turned to run from the top.
		std::reverse(knots.begin(), knots.end());
		for (double &k : knots)
			k = 1 - k;
	}
	return knots;
}

// Module boundaries moved region by region onto the solid lines of the alignment patterns
// inside a symbol of several data regions: each line is looked for within about half a module of
// where the grid puts it, and the boundaries between two lines (or a line and the symbol's edge)
// are moved in proportion. `across` moves the u boundaries by the columns, else the v ones by
// the rows.
void AlignToPatterns(const cv::Mat &grey, const Grid &grid, const SymbolSize &size, bool across,
                     std::vector<double> &knotsU, std::vector<double> &knotsV)
{
	std::vector<double> &knots = across ? knotsU : knotsV;
	const int modules = across ? size.cols : size.rows;
	const int regions = across ? size.regionsAcross : size.regionsDown;
	if (regions < 2)
		return;
	const int block = modules / regions;
	// (knot index at the middle of the line, shift)
	std::vector<std::pair<double, double>> anchors{{0, 0}};
	// The rows (or columns) of module middles each line is sampled along, their bends once.
	const int others = across ? size.rows : size.cols;
	const std::vector<double> &along = across ? knotsV : knotsU;
	std::vector<Grid::Row> rows;
	std::vector<Grid::Column> columns;
	for (int j = 0; j < others; ++j) {
		const double t =
		    (along[static_cast<size_t>(j)] + along[static_cast<size_t>(j + 1)]) / 2;
		if (across)
			rows.push_back(grid.RowAt(t));
		else
			columns.push_back(grid.ColumnAt(t));
	}
	for (int k = 1; k < regions; ++k) {
		// The solid line: the first column of a region, or the last row of one.
		const int line = across ? k * block : k * block - 1;
		const double width =
		    knots[static_cast<size_t>(line + 1)] - knots[static_cast<size_t>(line)];
		const double middle =
		    (knots[static_cast<size_t>(line)] + knots[static_cast<size_t>(line + 1)]) / 2;
		constexpr int kSteps = 6;
		double darkest = 1e9;
		double shift = 0;
		for (int step = -kSteps; step <= kSteps; ++step) {
			const double d = 0.6 * width * step / kSteps;
			double sum = 0;
			if (across) {
				const Grid::Column column = grid.ColumnAt(middle + d);
				for (const Grid::Row &row : rows)
					sum += GreyAt(grey, grid.At(column, row));
			} else {
				const Grid::Row row = grid.RowAt(middle + d);
				for (const Grid::Column &column : columns)
					sum += GreyAt(grey, grid.At(column, row));
			}
			if (sum < darkest) {
				darkest = sum;
				shift = d;
			}
		}
		anchors.emplace_back(line + 0.5, shift);
	}
	anchors.emplace_back(modules, 0);
	std::vector<double> moved = knots;
	for (size_t i = 0; i < knots.size(); ++i) {
		const double at = static_cast<double>(i);
		for (size_t a = 1; a < anchors.size(); ++a) {
			if (at > anchors[a].first)
				continue;
			const double f =
			    (at - anchors[a - 1].first) / (anchors[a].first - anchors[a - 1].first);
			moved[i] +=
			    anchors[a - 1].second + f * (anchors[a].second - anchors[a - 1].second);
			break;
		}
	}
	knots = moved;
}

// Reads the modules of one symbol size through the grid, their boundaries at `knotsU` and
// `knotsV`, and decodes them, with a threshold over the whole symbol and then one over the
// modules around each.
bool ReadModules(const cv::Mat &grey, const Grid &grid, const SymbolSize &size,
                 const std::vector<double> &knotsU, const std::vector<double> &knotsV,
                 std::string &text)
{
	const int n = size.rows * size.cols;
	// Five samples a module: its middle (twice), and a little left, right, up and down of it.
	// The sides' bends are computed once a column and a row of samples.
	std::vector<std::array<Grid::Column, 3>> columns(static_cast<size_t>(size.cols));
	for (int c = 0; c < size.cols; ++c) {
		const double u0 = knotsU[static_cast<size_t>(c)];
		const double u1 = knotsU[static_cast<size_t>(c + 1)];
		const double u = (u0 + u1) / 2;
		const double du = 0.22 * (u1 - u0);
		columns[static_cast<size_t>(c)] = {grid.ColumnAt(u), grid.ColumnAt(u - du),
		                                   grid.ColumnAt(u + du)};
	}
	std::vector<double> values(static_cast<size_t>(n));
	for (int r = 0; r < size.rows; ++r) {
		const double v0 = knotsV[static_cast<size_t>(r)];
		const double v1 = knotsV[static_cast<size_t>(r + 1)];
		const double v = (v0 + v1) / 2;
		const double dv = 0.22 * (v1 - v0);
		const Grid::Row row = grid.RowAt(v);
		const Grid::Row above = grid.RowAt(v - dv);
		const Grid::Row below = grid.RowAt(v + dv);
		for (int c = 0; c < size.cols; ++c) {
			const std::array<Grid::Column, 3> &column = columns[static_cast<size_t>(c)];
			double sum = 2 * GreyAt(grey, grid.At(column[0], row));
			sum += GreyAt(grey, grid.At(column[1], row)) +
			       GreyAt(grey, grid.At(column[2], row));
			sum += GreyAt(grey, grid.At(column[0], above)) +
			       GreyAt(grey, grid.At(column[0], below));
			values[static_cast<size_t>(r * size.cols + c)] = sum / 6;
		}
	}
	// Otsu's level of the module values.
	std::vector<double> sorted = SortedValues(values);
	double best = -1;
	double level = sorted[sorted.size() / 2];
	double below = 0;
	double total = 0;
	for (double v : sorted)
		total += v;
	for (size_t i = 1; i < sorted.size(); ++i) {
		below += sorted[i - 1];
		const double w0 = static_cast<double>(i) / n;
		const double m0 = below / static_cast<double>(i);
		const double m1 = (total - below) / static_cast<double>(sorted.size() - i);
		const double between = w0 * (1 - w0) * (m0 - m1) * (m0 - m1);
		if (between > best) {
			best = between;
			level = (sorted[i - 1] + sorted[i]) / 2;
		}
	}
	std::vector<uint8_t> dark(static_cast<size_t>(n));
	for (int i = 0; i < n; ++i)
		dark[static_cast<size_t>(i)] = values[static_cast<size_t>(i)] < level ? 1 : 0;
	if (DecodeDrawn(size, dark, text))
		return true;
	// Uneven light: the mean of the modules around each, seven by seven.
	constexpr int kReach = 3;
	for (int r = 0; r < size.rows; ++r)
		for (int c = 0; c < size.cols; ++c) {
			double sum = 0;
			int count = 0;
			for (int y = std::max(0, r - kReach);
			     y <= std::min(size.rows - 1, r + kReach); ++y)
				for (int x = std::max(0, c - kReach);
				     x <= std::min(size.cols - 1, c + kReach); ++x) {
					sum += values[static_cast<size_t>(y * size.cols + x)];
					++count;
				}
			const size_t i = static_cast<size_t>(r * size.cols + c);
			dark[i] = values[i] < sum / count ? 1 : 0;
		}
	return DecodeDrawn(size, dark, text);
}

// Symbol sizes whose columns and rows lie near the runs counted along the timing edges, nearest
// first.
std::vector<SymbolSize> SizesNear(double across, double down)
{
	std::vector<std::pair<double, SymbolSize>> near;
	for (const SymbolSize &s : kSizes) {
		const double e =
		    std::abs(s.cols - across) / s.cols + std::abs(s.rows - down) / s.rows;
		if (e <= 0.25)
			near.emplace_back(e, s);
	}
	std::sort(near.begin(), near.end(),
	          [](const auto &x, const auto &y) { return x.first < y.first; });
	std::vector<SymbolSize> sizes;
	for (size_t i = 0; i < near.size() && i < 3; ++i)
		sizes.push_back(near[i].second);
	return sizes;
}

} // namespace vimbrel::zeda::grid
