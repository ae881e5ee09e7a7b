// Serial grey-image operations for the Data Matrix locator.
#include "ImageOps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vimbrel::zeda {

cv::Mat Shrink(const cv::Mat &src, int scale)
{
	if (scale <= 1)
		return src.clone();
	const int w = src.cols / scale;
	const int h = src.rows / scale;
	cv::Mat dst(h, w, CV_8U);
	std::vector<int> sums(static_cast<size_t>(w));
	const int area = scale * scale;
	for (int y = 0; y < h; ++y) {
		std::fill(sums.begin(), sums.end(), 0);
		for (int dy = 0; dy < scale; ++dy) {
			const uchar *row = src.ptr<uchar>(y * scale + dy);
			for (int x = 0; x < w; ++x) {
				const uchar *p = row + x * scale;
				for (int dx = 0; dx < scale; ++dx)
					sums[static_cast<size_t>(x)] += p[dx];
			}
		}
		uchar *out = dst.ptr<uchar>(y);
		for (int x = 0; x < w; ++x)
			out[x] =
			    static_cast<uchar>((sums[static_cast<size_t>(x)] + area / 2) / area);
	}
	return dst;
}

namespace {

template <typename Pick> cv::Mat RankFilterWith(const cv::Mat &src, int size, Pick pick)
{
	const int r = size / 2;
	const int w = src.cols;
	const int h = src.rows;
	// Rows first, then columns: a square is the product of the two.
	cv::Mat across(h, w, CV_8U);
	for (int y = 0; y < h; ++y) {
		const uchar *in = src.ptr<uchar>(y);
		uchar *out = across.ptr<uchar>(y);
		for (int x = 0; x < w; ++x) {
			uchar v = in[x];
			const int last = std::min(w - 1, x + r);
			for (int d = std::max(0, x - r); d <= last; ++d)
				v = pick(v, in[d]);
			out[x] = v;
		}
	}
	cv::Mat dst(h, w, CV_8U);
	for (int y = 0; y < h; ++y) {
		uchar *out = dst.ptr<uchar>(y);
		std::copy_n(across.ptr<uchar>(y), w, out);
		const int last = std::min(h - 1, y + r);
		for (int d = std::max(0, y - r); d <= last; ++d) {
			const uchar *in = across.ptr<uchar>(d);
			for (int x = 0; x < w; ++x)
				out[x] = pick(out[x], in[x]);
		}
	}
	return dst;
}

} // namespace

cv::Mat RankFilter(const cv::Mat &src, int size, bool maximum)
{
	if (maximum)
		return RankFilterWith(src, size, [](uchar a, uchar b) { return std::max(a, b); });
	return RankFilterWith(src, size, [](uchar a, uchar b) { return std::min(a, b); });
}

int OtsuLevel(const cv::Mat &src)
{
	std::array<double, 256> histogram{};
	for (int y = 0; y < src.rows; ++y) {
		const uchar *row = src.ptr<uchar>(y);
		for (int x = 0; x < src.cols; ++x)
			histogram[row[x]] += 1;
	}
	const double total = static_cast<double>(src.total());
	double sumAll = 0;
	for (int i = 0; i < 256; ++i)
		sumAll += i * histogram[static_cast<size_t>(i)];
	double weightBelow = 0;
	double sumBelow = 0;
	double best = -1;
	int level = 0;
	for (int t = 0; t < 256; ++t) {
		weightBelow += histogram[static_cast<size_t>(t)];
		sumBelow += t * histogram[static_cast<size_t>(t)];
		const double weightAbove = total - weightBelow;
		if (weightBelow == 0 || weightAbove == 0)
			continue;
		const double meanBelow = sumBelow / weightBelow;
		const double meanAbove = (sumAll - sumBelow) / weightAbove;
		const double between =
		    weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
		if (between > best) {
			best = between;
			level = t;
		}
	}
	return level;
}

cv::Mat Binarize(const cv::Mat &src, int level)
{
	cv::Mat dst(src.rows, src.cols, CV_8U);
	for (int y = 0; y < src.rows; ++y) {
		const uchar *in = src.ptr<uchar>(y);
		uchar *out = dst.ptr<uchar>(y);
		for (int x = 0; x < src.cols; ++x)
			out[x] = in[x] > level ? 255 : 0;
	}
	return dst;
}

cv::Mat Warp(const cv::Mat &src, const cv::Matx23d &toSource, cv::Size size)
{
	cv::Mat dst(size, CV_8U);
	const int maxX = src.cols - 1;
	const int maxY = src.rows - 1;
	for (int y = 0; y < size.height; ++y) {
		uchar *out = dst.ptr<uchar>(y);
		for (int x = 0; x < size.width; ++x) {
			const double sx =
			    std::clamp(toSource(0, 0) * x + toSource(0, 1) * y + toSource(0, 2),
			               0.0, 1.0 * maxX);
			const double sy =
			    std::clamp(toSource(1, 0) * x + toSource(1, 1) * y + toSource(1, 2),
			               0.0, 1.0 * maxY);
			const int x0 = static_cast<int>(sx);
			const int y0 = static_cast<int>(sy);
			const int x1 = std::min(x0 + 1, maxX);
			const int y1 = std::min(y0 + 1, maxY);
			const double fx = sx - x0;
			const double fy = sy - y0;
			const double top =
			    src.at<uchar>(y0, x0) * (1 - fx) + src.at<uchar>(y0, x1) * fx;
			const double bottom =
			    src.at<uchar>(y1, x0) * (1 - fx) + src.at<uchar>(y1, x1) * fx;
			out[x] = static_cast<uchar>(std::lround(top * (1 - fy) + bottom * fy));
		}
	}
	return dst;
}

std::vector<std::vector<cv::Point>> Blobs(const cv::Mat &mask, size_t minPixels, size_t maxPixels)
{
	cv::Mat seen(mask.rows, mask.cols, CV_8U, cv::Scalar(0));
	std::vector<std::vector<cv::Point>> blobs;
	std::vector<cv::Point> stack;
	for (int y = 0; y < mask.rows; ++y) {
		for (int x = 0; x < mask.cols; ++x) {
			if (!mask.at<uchar>(y, x) || seen.at<uchar>(y, x))
				continue;
			std::vector<cv::Point> blob;
			seen.at<uchar>(y, x) = 1;
			stack.push_back({x, y});
			while (!stack.empty()) {
				const cv::Point p = stack.back();
				stack.pop_back();
				if (blob.size() <= maxPixels) // beyond that only marked as seen
					blob.push_back(p);
				for (int dy = -1; dy <= 1; ++dy) {
					const int ny = p.y + dy;
					if (ny < 0 || ny >= mask.rows)
						continue;
					for (int dx = -1; dx <= 1; ++dx) {
						const int nx = p.x + dx;
						if (nx < 0 || nx >= mask.cols ||
						    !mask.at<uchar>(ny, nx) ||
						    seen.at<uchar>(ny, nx))
							continue;
						seen.at<uchar>(ny, nx) = 1;
						stack.push_back({nx, ny});
					}
				}
			}
			if (blob.size() >= minPixels && blob.size() <= maxPixels)
				blobs.push_back(std::move(blob));
		}
	}
	return blobs;
}

} // namespace vimbrel::zeda
