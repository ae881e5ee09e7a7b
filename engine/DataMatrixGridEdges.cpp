// The Data Matrix grid reader's view of a symbol's edges: a local threshold, the module size,
// the outline, and each side followed along the picture.
#include "DataMatrixGridParts.h"

#include "ImageOps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace vimbrel::zeda::grid
{

cv::Point2d Normalised(cv::Point2d v)
{
	const double n = std::hypot(v.x, v.y);
	return n > 0 ? v / n : v;
}

bool DarkAt(const cv::Mat &mask, cv::Point2d p)
{
	const int x = static_cast<int>(std::lround(p.x));
	const int y = static_cast<int>(std::lround(p.y));
	return x >= 0 && y >= 0 && x < mask.cols && y < mask.rows && mask.at<uchar>(y, x) != 0;
}

namespace
{

// DarkMask with sums of type T (CV_32S or CV_64F integral images).
template <typename T> cv::Mat DarkMaskWith(const cv::Mat &grey, int radius, int margin)
{
	cv::Mat sums;
	cv::integral(grey, sums, cv::DataType<T>::depth);
	cv::Mat mask(grey.size(), CV_8U);
	for (int y = 0; y < grey.rows; ++y) {
		const int y0 = std::max(0, y - radius);
		const int y1 = std::min(grey.rows, y + radius + 1);
		const T *top = sums.ptr<T>(y0);
		const T *bottom = sums.ptr<T>(y1);
		const uchar *row = grey.ptr<uchar>(y);
		uchar *out = mask.ptr<uchar>(y);
		const auto dark = [&](int x) {
			const int x0 = std::max(0, x - radius);
			const int x1 = std::min(grey.cols, x + radius + 1);
			const T sum = bottom[x1] - bottom[x0] - top[x1] + top[x0];
			const T count = static_cast<T>((x1 - x0) * (y1 - y0));
			out[x] = static_cast<T>(row[x] + margin) * count < sum ? 255 : 0;
		};
		// Where the square lies wholly inside the row, its size is the same throughout: the
		// same sums without the clamping, a loop the compiler vectorises.
		const int inFrom = std::min(grey.cols, radius);
		const int inTo = std::max(inFrom, grey.cols - radius);
		for (int x = 0; x < inFrom; ++x)
			dark(x);
		const T count = static_cast<T>((2 * radius + 1) * (y1 - y0));
		for (int x = inFrom; x < inTo; ++x) {
			const T sum = bottom[x + radius + 1] - bottom[x - radius] - top[x + radius + 1] +
			              top[x - radius];
			out[x] = static_cast<T>(row[x] + margin) * count < sum ? 255 : 0;
		}
		for (int x = inTo; x < grey.cols; ++x)
			dark(x);
	}
	return mask;
}

} // namespace

cv::Mat DarkMask(const cv::Mat &grey, int radius, int margin)
{
	// A 32-bit integral holds the sums of pictures up to about 8 MP; larger ones need doubles
	// (exact for any picture a camera gives).
	const double largest = (255.0 + std::max(0, margin)) * static_cast<double>(grey.total());
	if (largest <= static_cast<double>(std::numeric_limits<int>::max()))
		return DarkMaskWith<int>(grey, radius, margin);
	return DarkMaskWith<double>(grey, radius, margin);
}

double ModuleEstimate(const cv::Mat &mask, cv::Point2f centre)
{
	std::vector<int> runs;
	const cv::Rect middle =
	    cv::Rect(static_cast<int>(centre.x) - mask.cols / 4,
	             static_cast<int>(centre.y) - mask.rows / 4, mask.cols / 2, mask.rows / 2) &
	    cv::Rect(0, 0, mask.cols, mask.rows);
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

bool Outline(const cv::Mat &mask, double module, cv::Point2f centre,
             std::array<cv::Point2d, 4> &quad, cv::Mat &symbol)
{
	const int k = std::max(3, static_cast<int>(module * 1.6) | 1);
	const cv::Mat closed = RankFilter(RankFilter(mask, k, true), k, false);
	std::vector<std::vector<cv::Point>> contours;
	cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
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

} // namespace vimbrel::zeda::grid
