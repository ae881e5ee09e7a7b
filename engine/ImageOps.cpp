// Serial grey-image operations for the Data Matrix locator.
#include "ImageOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vimbrel::zeda {

namespace {

// The loops below are written as plain element-wise loops over rows so that GCC vectorises them
// (engine/CMakeLists.txt lets it for this file); an inner loop of variable length stops that.

// Means of kScale x kScale blocks (kScale 0: `scale`, then not vectorised): kScale rows summed
// into column sums, then kScale neighbouring columns.
template <int kScale, typename Sum> void ShrinkBlocks(const cv::Mat &src, cv::Mat &dst, int scale)
{
	const int s = kScale > 0 ? kScale : scale;
	const int w = dst.cols;
	const int used = w * s;
	const int area = s * s;
	std::vector<Sum> columns(static_cast<size_t>(used));
	Sum *sums = columns.data();
	for (int y = 0; y < dst.rows; ++y) {
		const uchar *first = src.ptr<uchar>(y * s);
		for (int x = 0; x < used; ++x)
			sums[x] = first[x];
		for (int dy = 1; dy < s; ++dy) {
			const uchar *row = src.ptr<uchar>(y * s + dy);
			for (int x = 0; x < used; ++x)
				sums[x] = static_cast<Sum>(sums[x] + row[x]);
		}
		uchar *out = dst.ptr<uchar>(y);
		for (int x = 0; x < w; ++x) {
			Sum sum = static_cast<Sum>(area / 2);
			for (int dx = 0; dx < s; ++dx)
				sum = static_cast<Sum>(sum + sums[x * s + dx]);
			out[x] = static_cast<uchar>(sum / area);
		}
	}
}

} // namespace

cv::Mat Shrink(const cv::Mat &src, int scale)
{
	if (scale <= 1)
		return src.clone();
	cv::Mat dst(src.rows / scale, src.cols / scale, CV_8U);
	// 16 x 255 and its rounding fit in 16 bits.
	if (scale == 2)
		ShrinkBlocks<2, uint16_t>(src, dst, scale);
	else if (scale == 4)
		ShrinkBlocks<4, uint16_t>(src, dst, scale);
	else
		ShrinkBlocks<0, int>(src, dst, scale);
	return dst;
}

namespace {

template <typename Pick> void PickInto(uchar *out, const uchar *in, int n, Pick pick)
{
	for (int x = 0; x < n; ++x)
		out[x] = pick(out[x], in[x]);
}

template <typename Pick> cv::Mat RankFilterWith(const cv::Mat &src, int size, Pick pick)
{
	const int r = size / 2;
	const int w = src.cols;
	const int h = src.rows;
	if (w == 0 || h == 0)
		return cv::Mat(h, w, CV_8U);
	// Rows first, then columns: a square is the product of the two. Each row is padded with
	// its end pixels, which change no minimum or maximum: the same as leaving outside pixels
	// out.
	cv::Mat across(h, w, CV_8U);
	std::vector<uchar> padded(static_cast<size_t>(w + 2 * r));
	for (int y = 0; y < h; ++y) {
		const uchar *in = src.ptr<uchar>(y);
		std::fill_n(padded.begin(), r, in[0]);
		std::copy_n(in, w, padded.begin() + r);
		std::fill_n(padded.begin() + r + w, r, in[w - 1]);
		uchar *out = across.ptr<uchar>(y);
		std::copy_n(padded.data(), w, out);
		for (int d = 1; d <= 2 * r; ++d)
			PickInto(out, padded.data() + d, w, pick);
	}
	cv::Mat dst(h, w, CV_8U);
	for (int y = 0; y < h; ++y) {
		uchar *out = dst.ptr<uchar>(y);
		const int first = std::max(0, y - r);
		const int last = std::min(h - 1, y + r);
		std::copy_n(across.ptr<uchar>(first), w, out);
		for (int d = first + 1; d <= last; ++d)
			PickInto(out, across.ptr<uchar>(d), w, pick);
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
	// Counted in four interleaved integer tables: runs of one grey level would otherwise wait
	// on the previous increment of the same entry.
	std::array<std::array<uint32_t, 256>, 4> counts{};
	for (int y = 0; y < src.rows; ++y) {
		const uchar *row = src.ptr<uchar>(y);
		int x = 0;
		for (; x + 4 <= src.cols; x += 4) {
			++counts[0][row[x]];
			++counts[1][row[x + 1]];
			++counts[2][row[x + 2]];
			++counts[3][row[x + 3]];
		}
		for (; x < src.cols; ++x)
			++counts[0][row[x]];
	}
	std::array<double, 256> histogram{};
	for (size_t i = 0; i < 256; ++i)
		histogram[i] =
		    static_cast<double>(counts[0][i]) + counts[1][i] + counts[2][i] + counts[3][i];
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
	// Every byte is above a negative level; otherwise compared as bytes, which vectorises.
	if (level < 0)
		return cv::Mat(src.rows, src.cols, CV_8U, cv::Scalar(255));
	cv::Mat dst(src.rows, src.cols, CV_8U);
	const uchar limit = static_cast<uchar>(std::min(level, 255));
	const int w = src.cols; // a local: a byte store might otherwise change src.cols
	for (int y = 0; y < src.rows; ++y) {
		const uchar *in = src.ptr<uchar>(y);
		uchar *out = dst.ptr<uchar>(y);
		for (int x = 0; x < w; ++x)
			out[x] = in[x] > limit ? 255 : 0;
	}
	return dst;
}

cv::Mat Warp(const cv::Mat &src, const cv::Matx23d &toSource, cv::Size size)
{
	cv::Mat dst(size, CV_8U);
	const int maxX = src.cols - 1;
	const int maxY = src.rows - 1;
	const uchar *const base = src.ptr<uchar>(0);
	const size_t step = src.step[0];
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
			const uchar *row0 = base + step * static_cast<size_t>(y0);
			const uchar *row1 =
			    base + step * static_cast<size_t>(std::min(y0 + 1, maxY));
			const double fx = sx - x0;
			const double fy = sy - y0;
			const double top = row0[x0] * (1 - fx) + row0[x1] * fx;
			const double bottom = row1[x0] * (1 - fx) + row1[x1] * fx;
			// Never negative: adding a half and truncating rounds as lround does.
			out[x] = static_cast<uchar>(top * (1 - fy) + bottom * fy + 0.5);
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
		const uchar *row = mask.ptr<uchar>(y);
		for (int x = 0; x < mask.cols; ++x) {
			// Masks are mostly empty: eight clear pixels are passed over at once.
			uint64_t eight = 1;
			if (x + 8 <= mask.cols)
				std::memcpy(&eight, row + x, sizeof eight);
			if (eight == 0) {
				x += 7;
				continue;
			}
			if (!row[x] || seen.at<uchar>(y, x))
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
