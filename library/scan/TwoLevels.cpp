// Otsu's two levels: the level chosen from the histogram with cv::threshold's own arithmetic, so
// the result is the same to the bit. Quarter-size images are passed over in one thread: waking
// the workers costs more than the pass.
#include "TwoLevels.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VIMBREL_TWO_LEVELS_X86 1
#include <emmintrin.h>
#endif

namespace vimbrel
{

SharedLevels::SharedLevels()
{
	// Counts are zeroed only here; one object serves one histogram.
	for (auto &count : counts)
		count.store(0, std::memory_order_relaxed);
}

void SharedLevels::copyTo(int histogram[256]) const
{
	// Relaxed loads give the full totals only once every addTo has finished and that finish is
	// ordered before this call.
	for (int i = 0; i < 256; ++i)
		histogram[i] = counts[i].load(std::memory_order_relaxed);
}

void LevelTally::add(const uint8_t *row, int width)
{
	int x = 0;
	// Four tables let neighbouring pixels of the same value increment different counters, avoiding
	// a chain of dependent increments. The leftover pixels go to table 0.
	for (; x + 4 <= width; x += 4) {
		++counts_[0][row[x]];
		++counts_[1][row[x + 1]];
		++counts_[2][row[x + 2]];
		++counts_[3][row[x + 3]];
	}
	for (; x < width; ++x)
		++counts_[0][row[x]];
}

void LevelTally::addTo(SharedLevels &shared) const
{
	for (int v = 0; v < 256; ++v) {
		const int n = counts_[0][v] + counts_[1][v] + counts_[2][v] + counts_[3][v];
		// Values with no pixels skip the atomic add.
		if (n)
			shared.counts[v].fetch_add(n, std::memory_order_relaxed);
	}
}

void LevelTally::copyTo(int histogram[256]) const
{
	for (int v = 0; v < 256; ++v)
		histogram[v] = counts_[0][v] + counts_[1][v] + counts_[2][v] + counts_[3][v];
}

void CountLevels(const cv::Mat &grey, int histogram[256])
{
	CV_Assert(grey.type() == CV_8UC1);
	LevelTally tally;
	for (int y = 0; y < grey.rows; ++y)
		tally.add(grey.ptr<uint8_t>(y), grey.cols);
	tally.copyTo(histogram);
}

int OtsuLevelOf(const int h[256], int total)
{
	// cv::threshold's arithmetic, step by step in its order.
	double mu = 0;
	// total must equal the sum of h, or the probabilities do not add up to 1.
	const double scale = 1. / total;
	for (int i = 0; i < 256; ++i)
		mu += i * static_cast<double>(h[i]);
	mu *= scale;
	double mu1 = 0, q1 = 0, maxSigma = 0;
	int level = 0;
	for (int i = 0; i < 256; ++i) {
		const double p = h[i] * scale;
		// This turns the class mean back into a weighted sum before the next pixel's share is
		// added.
		mu1 *= q1;
		q1 += p;
		const double q2 = 1. - q1;
		// Skips levels that leave one class (almost) empty; at 255 q1 is about 1, so 255 is never
		// chosen.
		if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1. - FLT_EPSILON)
			continue;
		mu1 = (mu1 + i * p) / q1;
		const double mu2 = (mu - q1 * mu1) / q2;
		const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
		// The strict comparison keeps the lowest of equal maxima. With 50 pixels at 10 and 50 at
		// 200, every level from 10 to 199 gives sigma 9025, so the result is 10.
		if (sigma > maxSigma) {
			maxSigma = sigma;
			level = i;
		}
	}
	return level;
}

void SplitAtLevel(const cv::Mat &grey, int level, cv::Mat &bright, cv::Mat *dark)
{
	// level + 1 must fit in a byte for the vector compare; OtsuLevelOf never returns 255.
	CV_Assert(grey.type() == CV_8UC1 && level >= 0 && level < 255);
	bright.create(grey.size(), CV_8UC1);
	if (dark)
		dark->create(grey.size(), CV_8UC1);
	const int width = grey.cols;
	for (int y = 0; y < grey.rows; ++y) {
		const uint8_t *g = grey.ptr<uint8_t>(y);
		uint8_t *b = bright.ptr<uint8_t>(y);
		uint8_t *d = dark ? dark->ptr<uint8_t>(y) : nullptr;
		int x = 0;
#ifdef VIMBREL_TWO_LEVELS_X86
		// Unsigned g > level is max(g, level + 1) == g; level is below 255 here.
		const __m128i above = _mm_set1_epi8(static_cast<char>(level + 1));
		const __m128i ones = _mm_set1_epi8(-1);
		for (; x + 16 <= width; x += 16) {
			const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x));
			// Each lane is 255 where g > level and 0 otherwise, matching the scalar loop below.
			const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, above), v);
			_mm_storeu_si128(reinterpret_cast<__m128i *>(b + x), high);
			if (d)
				_mm_storeu_si128(reinterpret_cast<__m128i *>(d + x),
				                 _mm_xor_si128(high, ones));
		}
#endif
		for (; x < width; ++x) {
			// For example, with level 10, a pixel of 10 is 0 in bright and 255 in dark, and a
			// pixel of 11 is 255 in bright and 0 in dark.
			b[x] = g[x] > level ? 255 : 0;
			if (d)
				d[x] = static_cast<uint8_t>(~b[x]);
		}
	}
}

} // namespace vimbrel
