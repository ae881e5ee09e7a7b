// Module blocks: texture about half dark, on a reduced picture.
#include "ModuleBlocks.h"

#include "ImageOps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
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
// Window of the measures, in reduced pixels; mean edge strength in it against the light-to-dark
// range, in percent: a grid of modules has edges nearly everywhere, a solid patch only at its rim.
constexpr int kWindow = 15;
constexpr int kMinEdgeDensity = 45;
// Light-to-dark range below which a patch is plain surface or noise.
constexpr int kMinRange = 40;
// Blocks handed on at most: a frame of this many symbols is already a full tray.
constexpr size_t kMaxBlocks = 40;

// Mean over a size x size square (odd size), edges clamped; on the calling thread.
cv::Mat BoxMean(const cv::Mat &src, int size)
{
	const int r = size / 2;
	const int w = src.cols;
	const int h = src.rows;
	std::vector<int32_t> sums(static_cast<size_t>(w + 1) * static_cast<size_t>(h + 1), 0);
	const auto at = [&](int x, int y) -> int32_t & {
		return sums[static_cast<size_t>(y) * static_cast<size_t>(w + 1) + static_cast<size_t>(x)];
	};
	for (int y = 0; y < h; ++y) {
		const uchar *row = src.ptr<uchar>(y);
		int32_t line = 0;
		for (int x = 0; x < w; ++x) {
			line += row[x];
			at(x + 1, y + 1) = at(x + 1, y) + line;
		}
	}
	cv::Mat out(h, w, CV_8U);
	for (int y = 0; y < h; ++y) {
		const int y0 = std::max(0, y - r);
		const int y1 = std::min(h, y + r + 1);
		uchar *o = out.ptr<uchar>(y);
		for (int x = 0; x < w; ++x) {
			const int x0 = std::max(0, x - r);
			const int x1 = std::min(w, x + r + 1);
			const int32_t sum = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
			o[x] = static_cast<uchar>(sum / ((x1 - x0) * (y1 - y0)));
		}
	}
	return out;
}

} // namespace

std::vector<cv::RotatedRect> FindModuleBlocks(const unsigned char *image, int width, int height)
{
	const cv::Mat frame(height, width, CV_8U, const_cast<unsigned char *>(image));
	const int shorter = std::min(width, height);
	const int scale = shorter >= 1200 ? 2 : 1;
	const cv::Mat small = Shrink(frame, scale);
	if (small.cols < 16 || small.rows < 16)
		return {};
	// Light and dark levels, darkness and edge density around each point, over about five
	// modules of a small symbol.
	const cv::Mat light = RankFilter(small, kWindow, true);
	const cv::Mat dark = RankFilter(small, kWindow, false);
	const cv::Mat mean = BoxMean(small, kWindow);
	cv::Mat gradient = RankFilter(small, 3, true);
	const cv::Mat low = RankFilter(small, 3, false);
	for (int y = 0; y < small.rows; ++y) {
		uchar *g = gradient.ptr<uchar>(y);
		const uchar *l = low.ptr<uchar>(y);
		for (int x = 0; x < small.cols; ++x)
			g[x] = static_cast<uchar>(g[x] - l[x]);
	}
	const cv::Mat edges = BoxMean(gradient, kWindow);
	cv::Mat mask(small.size(), CV_8U);
	for (int y = 0; y < small.rows; ++y) {
		const uchar *l = light.ptr<uchar>(y);
		const uchar *d = dark.ptr<uchar>(y);
		const uchar *m = mean.ptr<uchar>(y);
		const uchar *e = edges.ptr<uchar>(y);
		uchar *out = mask.ptr<uchar>(y);
		for (int x = 0; x < small.cols; ++x) {
			const int range = l[x] - d[x];
			const int share = range > 0 ? 100 * (l[x] - m[x]) / range : 0;
			const int density = range > 0 ? 100 * e[x] / range : 0;
			out[x] = range >= kMinRange && density >= kMinEdgeDensity &&
			                 share >= kMinDarkShare && share <= kMaxDarkShare
			             ? 255
			             : 0;
		}
	}
	mask = RankFilter(RankFilter(mask, 3, true), 3, false); // close
	mask = RankFilter(RankFilter(mask, 3, false), 3, true); // open

	const double smallMin = kMinSide / scale;
	const double smallMax = kMaxSide / scale;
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
		blocks.emplace_back(fill, cv::RotatedRect(r.center * static_cast<float>(scale),
		                                          r.size * static_cast<float>(scale), r.angle));
	}
	std::sort(blocks.begin(), blocks.end(),
	          [](const auto &x, const auto &y) { return x.first > y.first; });
	std::vector<cv::RotatedRect> out;
	for (size_t i = 0; i < blocks.size() && i < kMaxBlocks; ++i)
		out.push_back(blocks[i].second);
	return out;
}

} // namespace vimbrel::zeda
