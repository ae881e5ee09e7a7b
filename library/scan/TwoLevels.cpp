// Otsu's two levels: the histogram counted in parallel parts, the level chosen with
// cv::threshold's own arithmetic, so the result is the same to the bit.
#include "TwoLevels.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VIMBREL_TWO_LEVELS_X86 1
#include <emmintrin.h>
#endif

#include "ParallelRows.h"

namespace vimbrel
{

namespace
{

constexpr int kParts = 8;

class CountRows
{
public:
	CountRows(const cv::Mat &grey, std::atomic<int> *histogram)
	    : grey_(grey), histogram_(histogram)
	{
	}

	void operator()(const cv::Range &range) const
	{
		// Four tables so that runs of one value do not wait on one counter.
		int counts[4][256] = {};
		const int width = grey_.cols;
		for (int y = range.start; y < range.end; ++y) {
			const uint8_t *p = grey_.ptr<uint8_t>(y);
			int x = 0;
			for (; x + 4 <= width; x += 4) {
				++counts[0][p[x]];
				++counts[1][p[x + 1]];
				++counts[2][p[x + 2]];
				++counts[3][p[x + 3]];
			}
			for (; x < width; ++x)
				++counts[0][p[x]];
		}
		for (int v = 0; v < 256; ++v) {
			const int n = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
			if (n)
				histogram_[v].fetch_add(n, std::memory_order_relaxed);
		}
	}

private:
	const cv::Mat &grey_;
	std::atomic<int> *histogram_;
};

class SplitRows
{
public:
	SplitRows(const cv::Mat &grey, int level, cv::Mat &bright, cv::Mat *dark)
	    : grey_(grey), level_(level), bright_(bright), dark_(dark)
	{
	}

	void operator()(const cv::Range &range) const
	{
		const int width = grey_.cols;
		for (int y = range.start; y < range.end; ++y) {
			const uint8_t *g = grey_.ptr<uint8_t>(y);
			uint8_t *b = bright_.ptr<uint8_t>(y);
			uint8_t *d = dark_ ? dark_->ptr<uint8_t>(y) : nullptr;
			int x = 0;
#ifdef VIMBREL_TWO_LEVELS_X86
			// Unsigned g > level is max(g, level + 1) == g; level is below 255 here.
			const __m128i above = _mm_set1_epi8(static_cast<char>(level_ + 1));
			const __m128i ones = _mm_set1_epi8(-1);
			for (; x + 16 <= width; x += 16) {
				const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x));
				const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, above), v);
				_mm_storeu_si128(reinterpret_cast<__m128i *>(b + x), high);
				if (d)
					_mm_storeu_si128(reinterpret_cast<__m128i *>(d + x),
					                 _mm_xor_si128(high, ones));
			}
#endif
			for (; x < width; ++x) {
				b[x] = g[x] > level_ ? 255 : 0;
				if (d)
					d[x] = static_cast<uint8_t>(~b[x]);
			}
		}
	}

private:
	const cv::Mat &grey_;
	int level_;
	cv::Mat &bright_;
	cv::Mat *dark_;
};

// A pixel set with none of its eight neighbours set (outside the image counts as unset).
inline bool Lone(const cv::Mat &in, int x, int y)
{
	if (!in.at<uint8_t>(y, x))
		return false;
	for (int dy = -1; dy <= 1; ++dy)
		for (int dx = -1; dx <= 1; ++dx) {
			const int nx = x + dx, ny = y + dy;
			if ((dx || dy) && nx >= 0 && ny >= 0 && nx < in.cols && ny < in.rows &&
			    in.at<uint8_t>(ny, nx))
				return false;
		}
	return true;
}

class LoneRows
{
public:
	LoneRows(const cv::Mat &in, cv::Mat &out) : in_(in), out_(out) {}

	void operator()(const cv::Range &range) const
	{
		const int width = in_.cols, height = in_.rows;
		for (int y = range.start; y < range.end; ++y) {
			const uint8_t *row = in_.ptr<uint8_t>(y);
			uint8_t *out = out_.ptr<uint8_t>(y);
			int x = 0;
#ifdef VIMBREL_TWO_LEVELS_X86
			if (y > 0 && y + 1 < height && width >= 18) {
				const uint8_t *above = in_.ptr<uint8_t>(y - 1);
				const uint8_t *below = in_.ptr<uint8_t>(y + 1);
				const __m128i zero = _mm_setzero_si128();
				out[0] = Lone(in_, 0, y) ? 0 : row[0];
				for (x = 1; x + 17 <= width; x += 16) {
					const auto at = [x](const uint8_t *r, int dx) {
						return _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x + dx));
					};
					const __m128i centre = at(row, 0);
					const __m128i around = _mm_or_si128(
					    _mm_or_si128(_mm_or_si128(at(above, -1), at(above, 0)),
					                 _mm_or_si128(at(above, 1), at(row, -1))),
					    _mm_or_si128(_mm_or_si128(at(row, 1), at(below, -1)),
					                 _mm_or_si128(at(below, 0), at(below, 1))));
					const __m128i lone = _mm_andnot_si128(_mm_cmpeq_epi8(centre, zero),
					                                      _mm_cmpeq_epi8(around, zero));
					_mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
					                 _mm_andnot_si128(lone, centre));
				}
			}
#endif
			for (; x < width; ++x)
				out[x] = Lone(in_, x, y) ? 0 : row[x];
		}
	}

private:
	const cv::Mat &in_;
	cv::Mat &out_;
};

} // namespace

void CountLevels(const cv::Mat &grey, int histogram[256])
{
	CV_Assert(grey.type() == CV_8UC1);
	std::atomic<int> counts[256];
	for (auto &count : counts)
		count.store(0, std::memory_order_relaxed);
	const CountRows rows(grey, counts);
	ParallelRows(cv::Range(0, grey.rows), rows, kParts);
	for (int i = 0; i < 256; ++i)
		histogram[i] = counts[i].load(std::memory_order_relaxed);
}

int OtsuLevelOf(const int h[256], int total)
{
	// cv::threshold's arithmetic, step by step in its order.
	double mu = 0;
	const double scale = 1. / total;
	for (int i = 0; i < 256; ++i)
		mu += i * static_cast<double>(h[i]);
	mu *= scale;
	double mu1 = 0, q1 = 0, maxSigma = 0;
	int level = 0;
	for (int i = 0; i < 256; ++i) {
		const double p = h[i] * scale;
		mu1 *= q1;
		q1 += p;
		const double q2 = 1. - q1;
		if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1. - FLT_EPSILON)
			continue;
		mu1 = (mu1 + i * p) / q1;
		const double mu2 = (mu - q1 * mu1) / q2;
		const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
		if (sigma > maxSigma) {
			maxSigma = sigma;
			level = i;
		}
	}
	return level;
}

void SplitAtLevel(const cv::Mat &grey, int level, cv::Mat &bright, cv::Mat *dark)
{
	CV_Assert(grey.type() == CV_8UC1 && level >= 0 && level < 255);
	bright.create(grey.size(), CV_8UC1);
	if (dark)
		dark->create(grey.size(), CV_8UC1);
	const SplitRows rows(grey, level, bright, dark);
	ParallelRows(cv::Range(0, grey.rows), rows, kParts);
}

void CopyWithoutLonePixels(const cv::Mat &in, cv::Mat &out)
{
	CV_Assert(in.type() == CV_8UC1 && in.data != out.data);
	out.create(in.size(), CV_8UC1);
	const LoneRows rows(in, out);
	ParallelRows(cv::Range(0, in.rows), rows, kParts);
}

} // namespace vimbrel
