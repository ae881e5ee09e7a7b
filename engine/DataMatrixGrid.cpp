// Data Matrix read through a module grid placed by following the symbol's own edges.
#include "DataMatrixGrid.h"

#include "ImageOps.h"

#include <ZXing/ReadBarcode.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace vimbrel::zeda
{

namespace
{

// Symbol sizes (rows x columns) and their data regions down and across.
struct SymbolSize {
	int rows, cols, regionsDown, regionsAcross;
};

constexpr SymbolSize kSizes[] = {
    {10, 10, 1, 1},   {12, 12, 1, 1},   {14, 14, 1, 1},   {16, 16, 1, 1},   {18, 18, 1, 1},
    {20, 20, 1, 1},   {22, 22, 1, 1},   {24, 24, 1, 1},   {26, 26, 1, 1},   {32, 32, 2, 2},
    {36, 36, 2, 2},   {40, 40, 2, 2},   {44, 44, 2, 2},   {48, 48, 2, 2},   {52, 52, 2, 2},
    {64, 64, 4, 4},   {72, 72, 4, 4},   {80, 80, 4, 4},   {88, 88, 4, 4},   {96, 96, 4, 4},
    {104, 104, 4, 4}, {120, 120, 6, 6}, {132, 132, 6, 6}, {144, 144, 6, 6}, {8, 18, 1, 1},
    {8, 32, 1, 2},    {12, 26, 1, 1},   {12, 36, 1, 2},   {16, 36, 1, 2},   {16, 48, 1, 2},
};

// Below this side a crop is doubled first, so that the outline and the edges keep their shape.
constexpr int kSmallCrop = 140;
// Pixels a module and light modules around the clean drawing that ZXing-cpp reads.
constexpr int kDrawModule = 4;
constexpr int kDrawQuiet = 3;

cv::Point2d Normalised(cv::Point2d v)
{
	const double n = std::hypot(v.x, v.y);
	return n > 0 ? v / n : v;
}

// Grey value at a point, bilinear, edges replicated.
double GreyAt(const cv::Mat &grey, cv::Point2d p)
{
	const double x = std::clamp(p.x, 0.0, grey.cols - 1.001);
	const double y = std::clamp(p.y, 0.0, grey.rows - 1.001);
	const int x0 = static_cast<int>(x);
	const int y0 = static_cast<int>(y);
	const double fx = x - x0;
	const double fy = y - y0;
	const uchar *r0 = grey.ptr<uchar>(y0);
	const uchar *r1 = grey.ptr<uchar>(std::min(y0 + 1, grey.rows - 1));
	const int x1 = std::min(x0 + 1, grey.cols - 1);
	return (r0[x0] * (1 - fx) + r0[x1] * fx) * (1 - fy) +
	       (r1[x0] * (1 - fx) + r1[x1] * fx) * fy;
}

bool DarkAt(const cv::Mat &mask, cv::Point2d p)
{
	const int x = static_cast<int>(std::lround(p.x));
	const int y = static_cast<int>(std::lround(p.y));
	return x >= 0 && y >= 0 && x < mask.cols && y < mask.rows && mask.at<uchar>(y, x) != 0;
}

// 255 where a pixel is darker than the mean of the square around it (`radius` pixels each way)
// less a small margin.
cv::Mat DarkMask(const cv::Mat &grey, int radius, int margin)
{
	cv::Mat sums;
	cv::integral(grey, sums, CV_32S);
	cv::Mat mask(grey.size(), CV_8U);
	for (int y = 0; y < grey.rows; ++y) {
		const int y0 = std::max(0, y - radius);
		const int y1 = std::min(grey.rows, y + radius + 1);
		const int *top = sums.ptr<int>(y0);
		const int *bottom = sums.ptr<int>(y1);
		const uchar *row = grey.ptr<uchar>(y);
		uchar *out = mask.ptr<uchar>(y);
		for (int x = 0; x < grey.cols; ++x) {
			const int x0 = std::max(0, x - radius);
			const int x1 = std::min(grey.cols, x + radius + 1);
			const int sum = bottom[x1] - bottom[x0] - top[x1] + top[x0];
			const int count = (x1 - x0) * (y1 - y0);
			out[x] = (row[x] + margin) * count < sum ? 255 : 0;
		}
	}
	return mask;
}

// The usual length of dark and light runs across the middle of the mask: about a module.
double ModuleEstimate(const cv::Mat &mask)
{
	std::vector<int> runs;
	const cv::Rect middle(mask.cols / 4, mask.rows / 4, mask.cols / 2, mask.rows / 2);
	for (int y = middle.y; y < middle.y + middle.height; y += 2) {
		const uchar *row = mask.ptr<uchar>(y);
		int start = middle.x;
		for (int x = middle.x + 1; x < middle.x + middle.width; ++x)
			if (row[x] != row[x - 1]) {
				if (start > middle.x)
					runs.push_back(x - start);
				start = x;
			}
	}
	for (int x = middle.x; x < middle.x + middle.width; x += 2) {
		int start = middle.y;
		for (int y = middle.y + 1; y < middle.y + middle.height; ++y)
			if (mask.at<uchar>(y, x) != mask.at<uchar>(y - 1, x)) {
				if (start > middle.y)
					runs.push_back(y - start);
				start = y;
			}
	}
	if (runs.size() < 8)
		return 0;
	// Runs of one module are the shortest common ones.
	const size_t at = runs.size() * 3 / 10;
	std::nth_element(runs.begin(), runs.begin() + static_cast<long>(at), runs.end());
	return runs[at];
}

// One side of the outline from a to b, its outward normal, and how far the symbol's edge lies
// out from the straight line between them: c0 + c1 t + c2 t^2 at t in [0, 1] along it.
struct Side {
	cv::Point2d a, b, out;
	double c0 = 0, c1 = 0, c2 = 0;

	double Offset(double t) const { return c0 + (c1 + c2 * t) * t; }
	double Along(cv::Point2d p) const
	{
		const cv::Point2d d = b - a;
		return (p - a).dot(d) / std::max(1e-9, d.dot(d));
	}
	cv::Point2d Deviation(cv::Point2d p) const { return out * Offset(Along(p)); }
};

// Dark share and the number of runs along the side, half a module in from its straight line,
// leaving a module out at each end.
void SideRuns(const cv::Mat &mask, const Side &side, double module, double &darkShare, int &runs)
{
	const cv::Point2d d = side.b - side.a;
	const double length = std::hypot(d.x, d.y);
	const int n = std::max(8, static_cast<int>(length * 2));
	int dark = 0;
	int count = 0;
	runs = 0;
	bool last = false;
	for (int i = 0; i <= n; ++i) {
		const double t = static_cast<double>(i) / n;
		if (t * length < module || (1 - t) * length < module)
			continue;
		const bool isDark = DarkAt(mask, side.a + d * t - side.out * (module / 2));
		dark += isDark ? 1 : 0;
		if (count == 0 || isDark != last)
			++runs;
		last = isDark;
		++count;
	}
	darkShare = count > 0 ? static_cast<double>(dark) / count : 0;
}

// Follows the symbol's edge along the side: at about every module the outermost dark pixel
// within reach of the straight line, the outermost of each three neighbours (a timing edge is
// dark only every other module), then a parabola through them, stray points dropped.
void FollowEdge(const cv::Mat &mask, Side &side, double module)
{
	const cv::Point2d d = side.b - side.a;
	const double length = std::hypot(d.x, d.y);
	const int samples = std::clamp(static_cast<int>(length / module), 6, 150);
	std::vector<double> ts;
	std::vector<double> found;
	std::vector<bool> hit;
	for (int k = 0; k < samples; ++k) {
		const double t = (k + 0.5) / samples;
		const cv::Point2d base = side.a + d * t;
		double offset = 0;
		bool any = false;
		// The first dark run of half a module or more, from outside in: a bulging pack
		// edge lies outside the line between the corners.
		const int needed = std::max(2, static_cast<int>(module));
		int run = 0;
		for (double s = std::max(module, 0.1 * length); s >= -2 * module; s -= 0.5) {
			run = DarkAt(mask, base + side.out * s) ? run + 1 : 0;
			if (run == needed) {
				offset = s + 0.5 * (needed - 1);
				any = true;
				break;
			}
		}
		ts.push_back(t);
		found.push_back(offset);
		hit.push_back(any);
	}
	std::vector<double> t2;
	std::vector<double> o2;
	for (size_t k = 0; k < ts.size(); ++k) {
		double best = -1e9;
		for (size_t j = k > 0 ? k - 1 : 0; j <= std::min(ts.size() - 1, k + 1); ++j)
			if (hit[j])
				best = std::max(best, found[j]);
		if (best > -1e9) {
			t2.push_back(ts[k]);
			o2.push_back(best);
		}
	}
	if (t2.size() < 5)
		return;
	// From the straight line at the middle offset: a few deep points where the edge is
	// damaged do not pull the fit.
	std::vector<double> sorted = o2;
	std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
	                 sorted.end());
	side.c0 = sorted[sorted.size() / 2];
	std::vector<bool> keep(t2.size(), true);
	for (int round = 0; round < 4; ++round) {
		const double reach = (round == 0 ? 1.0 : 0.6) * module;
		for (size_t k = 0; k < t2.size(); ++k)
			keep[k] = std::abs(side.Offset(t2[k]) - o2[k]) <= reach;
		cv::Matx33d a = cv::Matx33d::zeros();
		cv::Vec3d b(0, 0, 0);
		int used = 0;
		for (size_t k = 0; k < t2.size(); ++k) {
			if (!keep[k])
				continue;
			const cv::Vec3d row(1, t2[k], t2[k] * t2[k]);
			a += row * row.t();
			b += row * o2[k];
			++used;
		}
		if (used < 5) {
			side.c0 = side.c1 = side.c2 = 0;
			return;
		}
		cv::Vec3d c;
		if (!cv::solve(a, b, c, cv::DECOMP_SVD))
			return;
		side.c0 = c[0];
		side.c1 = c[1];
		side.c2 = c[2];
	}
	// A bend beyond this is a wrong trace, not a pack.
	const double most = 0.15 * length;
	for (double t : {0.0, 0.5, 1.0})
		if (std::abs(side.Offset(t)) > most)
			side.c0 = side.c1 = side.c2 = 0;
}

// The grid's place in the picture: a perspective between the corners, bent out to the edges
// followed along the four sides. (u, v) run from the top left (0, 0) to the bottom right (1, 1)
// of the symbol's outer edge, its finder at the left and the bottom.
struct Grid {
	cv::Matx33d toPicture;
	Side top, bottom, left, right;

	cv::Point2d Straight(double u, double v) const
	{
		const cv::Vec3d p = toPicture * cv::Vec3d(u, v, 1);
		return {p[0] / p[2], p[1] / p[2]};
	}
	cv::Point2d At(double u, double v) const
	{
		return Straight(u, v) + (1 - v) * top.Deviation(Straight(u, 0)) +
		       v * bottom.Deviation(Straight(u, 1)) +
		       (1 - u) * left.Deviation(Straight(0, v)) +
		       u * right.Deviation(Straight(1, v));
	}
};

Side MakeSide(cv::Point2d a, cv::Point2d b, cv::Point2d centre)
{
	Side side;
	side.a = a;
	side.b = b;
	const cv::Point2d d = Normalised(b - a);
	cv::Point2d n(-d.y, d.x);
	if (n.dot(centre - (a + b) * 0.5) > 0)
		n = -n;
	side.out = n;
	return side;
}

// Light changing along an edge taken out: each value less the mean of those within window.
std::vector<double> LessLocalMean(const std::vector<double> &f, int window)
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
	for (int i = 0; i < n; ++i) {
		const double t = (i + 0.5) / n;
		f[static_cast<size_t>(i)] =
		    GreyAt(grey, (across ? grid.At(t, 0) : grid.At(1, 1 - t)) + in);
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

bool FinderOrTiming(const SymbolSize &size, int r, int c, bool &dark)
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

// Decodes the modules drawn cleanly; `dark` holds rows x cols flags.
bool DecodeDrawn(const SymbolSize &size, const std::vector<uint8_t> &dark, std::string &text)
{
	const int w = (size.cols + 2 * kDrawQuiet) * kDrawModule;
	const int h = (size.rows + 2 * kDrawQuiet) * kDrawModule;
	cv::Mat drawing(h, w, CV_8U, cv::Scalar(255));
	for (int r = 0; r < size.rows; ++r)
		for (int c = 0; c < size.cols; ++c) {
			bool isDark = dark[static_cast<size_t>(r * size.cols + c)] != 0;
			FinderOrTiming(size, r, c, isDark);
			if (isDark)
				drawing(cv::Rect((c + kDrawQuiet) * kDrawModule,
				                 (r + kDrawQuiet) * kDrawModule, kDrawModule,
				                 kDrawModule))
				    .setTo(0);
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
	for (int i = 0; i < n; ++i) {
		const double t = (i + 0.5) / n;
		f[static_cast<size_t>(i)] =
		    GreyAt(grey, across ? grid.At(t, other) : grid.At(1 - other, 1 - t));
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
			const int others = across ? size.rows : size.cols;
			const std::vector<double> &along = across ? knotsV : knotsU;
			for (int j = 0; j < others; ++j) {
				const double t = (along[static_cast<size_t>(j)] +
				                  along[static_cast<size_t>(j + 1)]) /
				                 2;
				sum += GreyAt(grey, across ? grid.At(middle + d, t)
				                           : grid.At(t, middle + d));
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
	std::vector<double> values(static_cast<size_t>(n));
	for (int r = 0; r < size.rows; ++r)
		for (int c = 0; c < size.cols; ++c) {
			const double u0 = knotsU[static_cast<size_t>(c)];
			const double u1 = knotsU[static_cast<size_t>(c + 1)];
			const double v0 = knotsV[static_cast<size_t>(r)];
			const double v1 = knotsV[static_cast<size_t>(r + 1)];
			const double u = (u0 + u1) / 2;
			const double v = (v0 + v1) / 2;
			const double du = 0.22 * (u1 - u0);
			const double dv = 0.22 * (v1 - v0);
			double sum = 2 * GreyAt(grey, grid.At(u, v));
			sum += GreyAt(grey, grid.At(u - du, v)) + GreyAt(grey, grid.At(u + du, v));
			sum += GreyAt(grey, grid.At(u, v - dv)) + GreyAt(grey, grid.At(u, v + dv));
			values[static_cast<size_t>(r * size.cols + c)] = sum / 6;
		}
	// Otsu's level of the module values.
	std::vector<double> sorted = values;
	std::sort(sorted.begin(), sorted.end());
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

// The outline of the dark blob on the middle of the crop as four corners, or false.
bool Outline(const cv::Mat &mask, double module, std::array<cv::Point2d, 4> &quad, cv::Mat &symbol)
{
	const int k = std::max(3, static_cast<int>(module * 1.6) | 1);
	const cv::Mat closed = RankFilter(RankFilter(mask, k, true), k, false);
	std::vector<std::vector<cv::Point>> contours;
	cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
	const cv::Point2f centre(mask.cols / 2.0F, mask.rows / 2.0F);
	const double minArea = std::pow(std::min(mask.cols, mask.rows) / 6.0, 2);
	int chosen = -1;
	double chosenArea = 0;
	for (size_t i = 0; i < contours.size(); ++i) {
		const double area = cv::contourArea(contours[i]);
		if (area < minArea || area <= chosenArea)
			continue;
		if (cv::pointPolygonTest(contours[i], centre, true) < -module * 4)
			continue;
		chosen = static_cast<int>(i);
		chosenArea = area;
	}
	if (chosen < 0)
		return false;
	// Only the blob's own dark pixels: print beside the symbol is not its edge.
	symbol = cv::Mat::zeros(mask.size(), CV_8U);
	cv::drawContours(symbol, contours, chosen, cv::Scalar(255), cv::FILLED);
	symbol &= mask;
	std::vector<cv::Point> hull;
	cv::convexHull(contours[static_cast<size_t>(chosen)], hull);
	// The hull's four longest edges, each through its whole length, meet at the corners: a
	// corner cut off (the light module opposite the finder's corner) leaves only a short edge.
	const double perimeter = cv::arcLength(hull, true);
	std::vector<cv::Point> approx;
	cv::approxPolyDP(hull, approx, 0.015 * perimeter, true);
	if (approx.size() < 4)
		return false;
	std::vector<std::pair<double, size_t>> edges;
	for (size_t i = 0; i < approx.size(); ++i)
		edges.emplace_back(cv::norm(approx[(i + 1) % approx.size()] - approx[i]), i);
	std::sort(edges.begin(), edges.end(), std::greater<>());
	std::vector<size_t> longest;
	for (size_t i = 0; i < 4; ++i)
		longest.push_back(edges[i].second);
	std::sort(longest.begin(), longest.end());
	for (size_t i = 0; i < 4; ++i) {
		const cv::Point2d a1(approx[longest[i]]);
		const cv::Point2d a2(approx[(longest[i] + 1) % approx.size()]);
		const cv::Point2d b1(approx[longest[(i + 1) % 4]]);
		const cv::Point2d b2(approx[(longest[(i + 1) % 4] + 1) % approx.size()]);
		const cv::Point2d da = a2 - a1;
		const cv::Point2d db = b2 - b1;
		const double cross = da.x * db.y - da.y * db.x;
		if (std::abs(cross) < 1e-6 * cv::norm(da) * cv::norm(db) + 1e-9)
			return false;
		const double t = ((b1 - a1).x * db.y - (b1 - a1).y * db.x) / cross;
		quad[(i + 1) % 4] = a1 + da * t;
	}
	const cv::Rect2d around(-mask.cols * 0.25, -mask.rows * 0.25, mask.cols * 1.5,
	                        mask.rows * 1.5);
	for (size_t i = 0; i < 4; ++i)
		if (!around.contains(quad[i]) || cv::norm(quad[(i + 1) % 4] - quad[i]) < 4 * module)
			return false;
	return true;
}

// The symbol in one black-and-white mask of the (possibly doubled) crop.
bool ReadMask(const cv::Mat &grey, const cv::Mat &allDark, std::string &text,
              std::array<cv::Point2d, 4> &found)
{
	const double module = ModuleEstimate(allDark);
	if (module < 1.5)
		return false;
	std::array<cv::Point2d, 4> quad;
	// `mask` keeps the symbol's dark pixels only.
	cv::Mat mask;
	if (!Outline(allDark, module, quad, mask))
		return false;
	const cv::Point2d centre = (quad[0] + quad[1] + quad[2] + quad[3]) * 0.25;
	// The finder's corner: two solid sides meet there, the other two are dashed.
	double share[4];
	int runs[4];
	for (size_t i = 0; i < 4; ++i)
		SideRuns(mask, MakeSide(quad[i], quad[(i + 1) % 4], centre), module, share[i],
		         runs[i]);
	int corner = -1;
	double bestScore = 0;
	for (int i = 0; i < 4; ++i) {
		// Solid: mostly dark and few runs, a damaged part or two at most; dashed: many
		// runs.
		const double solid = std::min(share[(i + 3) % 4], share[i]);
		const double dashed = std::max(share[(i + 1) % 4], share[(i + 2) % 4]);
		const int mostSolidRuns = std::max(runs[(i + 3) % 4], runs[i]);
		const int fewestDashedRuns = std::min(runs[(i + 1) % 4], runs[(i + 2) % 4]);
		const bool byShare =
		    solid >= 0.6 && solid - dashed >= 0.15 && fewestDashedRuns >= 4;
		const bool byRuns =
		    solid >= 0.5 && fewestDashedRuns >= 6 && 2 * mostSolidRuns <= fewestDashedRuns;
		if (!byShare && !byRuns)
			continue;
		// Told by shares first; by runs only where no corner is.
		const double score = (byShare ? 10 : 0) + solid - dashed;
		if (score > bestScore) {
			bestScore = score;
			corner = i;
		}
	}
	if (corner < 0)
		return false;
	const cv::Point2d bl = quad[static_cast<size_t>(corner)];
	const cv::Point2d before = quad[static_cast<size_t>((corner + 3) % 4)];
	const cv::Point2d after = quad[static_cast<size_t>((corner + 1) % 4)];
	const cv::Point2d tr = quad[static_cast<size_t>((corner + 2) % 4)];
	const cv::Point2d x1 = before - bl;
	const cv::Point2d x2 = after - bl;
	const bool beforeIsUp = x1.x * x2.y - x1.y * x2.x > 0;
	// As printed first, then mirrored.
	for (int mirrored = 0; mirrored < 2; ++mirrored) {
		const bool up = beforeIsUp != (mirrored == 1);
		const cv::Point2d tl = up ? before : after;
		const cv::Point2d br = up ? after : before;
		Grid grid;
		const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
		const cv::Point2f corners[4] = {cv::Point2f(tl), cv::Point2f(tr), cv::Point2f(br),
		                                cv::Point2f(bl)};
		grid.toPicture = cv::getPerspectiveTransform(unit, corners);
		grid.top = MakeSide(tl, tr, centre);
		grid.bottom = MakeSide(bl, br, centre);
		grid.left = MakeSide(tl, bl, centre);
		grid.right = MakeSide(tr, br, centre);
		for (Side *side : {&grid.top, &grid.bottom, &grid.left, &grid.right})
			FollowEdge(mask, *side, module);
		double across = TimingModules(grey, grid, true, module);
		double down = TimingModules(grey, grid, false, module);
		// Without a clear period, the runs counted along the timing edges.
		const int acrossRuns = runs[static_cast<size_t>((corner + (up ? 1 : 2)) % 4)];
		const int downRuns = runs[static_cast<size_t>((corner + (up ? 2 : 1)) % 4)];
		// Again half a module in, now that the module is known.
		const double lengthAcross = cv::norm(grid.At(1, 0) - grid.At(0, 0));
		const double lengthDown = cv::norm(grid.At(1, 1) - grid.At(1, 0));
		if (across > 0 && down > 0) {
			across = TimingModules(grey, grid, true, lengthAcross / across);
			down = TimingModules(grey, grid, false, lengthDown / down);
		}
		std::vector<SymbolSize> sizes = SizesNear(across, down);
		for (const SymbolSize &size : SizesNear(across > 0 ? across : acrossRuns + 2,
		                                        down > 0 ? down : downRuns + 2))
			if (std::none_of(sizes.begin(), sizes.end(), [&](const SymbolSize &s) {
				    return s.rows == size.rows && s.cols == size.cols;
			    }))
				sizes.push_back(size);
		for (const SymbolSize &size : sizes) {
			std::vector<double> evenU(static_cast<size_t>(size.cols + 1));
			std::vector<double> evenV(static_cast<size_t>(size.rows + 1));
			for (size_t i = 0; i < evenU.size(); ++i)
				evenU[i] = static_cast<double>(i) / size.cols;
			for (size_t i = 0; i < evenV.size(); ++i)
				evenV[i] = static_cast<double>(i) / size.rows;
			// Evenly spaced modules, then spaced as the timing edges show them (a
			// pack's curve crowds the modules towards its sides).
			bool read = ReadModules(grey, grid, size, evenU, evenV, text);
			if (!read) {
				std::vector<double> knotsU = TimingKnots(grey, grid, size, true);
				std::vector<double> knotsV = TimingKnots(grey, grid, size, false);
				if (knotsU.empty())
					knotsU = evenU;
				if (knotsV.empty())
					knotsV = evenV;
				if (knotsU != evenU || knotsV != evenV)
					read = ReadModules(grey, grid, size, knotsU, knotsV, text);
				// Symbols of several regions: each region placed by its own
				// patterns.
				if (!read && (size.regionsAcross > 1 || size.regionsDown > 1)) {
					AlignToPatterns(grey, grid, size, true, knotsU, knotsV);
					AlignToPatterns(grey, grid, size, false, knotsU, knotsV);
					read = ReadModules(grey, grid, size, knotsU, knotsV, text);
				}
			}
			if (read) {
				found = {grid.At(0, 0), grid.At(1, 0), grid.At(1, 1),
				         grid.At(0, 1)};
				return true;
			}
		}
	}
	return false;
}

} // namespace

bool ReadDataMatrixGrid(const cv::Mat &crop, std::string &text, std::array<cv::Point2f, 4> &corners)
{
	if (crop.cols < 16 || crop.rows < 16)
		return false;
	const double scale = std::min(crop.cols, crop.rows) < kSmallCrop ? 2.0 : 1.0;
	const cv::Mat grey = scale > 1 ? Warp(crop, cv::Matx23d(0.5, 0, -0.25, 0, 0.5, -0.25),
	                                      cv::Size(crop.cols * 2, crop.rows * 2))
	                               : crop;
	const int side = std::min(grey.cols, grey.rows);
	// Darker than the surroundings by a share of the crop's contrast: plain paper and its
	// noise stay light.
	int histogram[256] = {};
	for (int y = 0; y < grey.rows; y += 2) {
		const uchar *row = grey.ptr<uchar>(y);
		for (int x = 0; x < grey.cols; x += 2)
			++histogram[row[x]];
	}
	const int counted = ((grey.rows + 1) / 2) * ((grey.cols + 1) / 2);
	int low = 0;
	int high = 255;
	for (int sum = 0; low < 255 && (sum += histogram[low]) < counted / 20;)
		++low;
	for (int sum = 0; high > 0 && (sum += histogram[high]) < counted / 20;)
		--high;
	const int margin = std::max(3, (high - low) / 8);
	// Two thresholds: over an eighth of the crop (uneven light), and over a third (large
	// modules, blur).
	for (int divisor : {8, 3}) {
		const cv::Mat mask = DarkMask(grey, std::max(6, side / divisor), margin);
		std::array<cv::Point2d, 4> found;
		if (ReadMask(grey, mask, text, found)) {
			for (size_t i = 0; i < 4; ++i)
				corners[i] = cv::Point2f(
				    static_cast<float>((found[i].x + 0.5) / scale - 0.5),
				    static_cast<float>((found[i].y + 0.5) / scale - 0.5));
			return true;
		}
	}
	return false;
}

} // namespace vimbrel::zeda
