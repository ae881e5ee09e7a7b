// The preview's stretch: cv::resize's bilinear arithmetic (11-bit weights, the same rounding)
// done row by row straight into the window image, reading only the two source rows and the
// two source pixels each target pixel needs.
#include "PreviewScale.h"

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "ParallelRows.h"

#if defined(__x86_64__) || defined(__i386__)
#define VIMBREL_SCALE_X86 1
#include <immintrin.h>
#endif

namespace vimbrel
{

namespace
{

constexpr int kWeightOne = 2048; // the 11-bit fixed point of cv::resize
constexpr uint32_t kOpaque = 0xff000000u;

// cv::resize's source position and weights of one target coordinate.
void Tap(int target, double scale, int sourceSize, int &first, int16_t &w0, int16_t &w1)
{
	float f = static_cast<float>((target + 0.5) * scale - 0.5);
	int s = cvFloor(f);
	f -= static_cast<float>(s);
	if (s < 0) {
		f = 0;
		s = 0;
	}
	if (s >= sourceSize - 1) {
		f = 0;
		s = sourceSize - 1;
	}
	first = s;
	w0 = cv::saturate_cast<int16_t>((1.f - f) * kWeightOne);
	w1 = cv::saturate_cast<int16_t>(f * kWeightOne);
}

void MakeTables(PreviewScaleTables &t, int sourceWidth, int sourceHeight, int width, int height)
{
	if (t.sourceWidth == sourceWidth && t.sourceHeight == sourceHeight && t.width == width &&
	    t.height == height)
		return;
	t.columnOffsets.resize(static_cast<size_t>(width));
	t.columnWeights.resize(static_cast<size_t>(width) * 2);
	t.columnLanes.assign(static_cast<size_t>(width) * 8, 0);
	const double scaleX = 1.0 / (static_cast<double>(width) / sourceWidth);
	for (int x = 0; x < width; ++x) {
		int s = 0;
		Tap(x, scaleX, sourceWidth, s, t.columnWeights[2 * x], t.columnWeights[2 * x + 1]);
		t.columnOffsets[static_cast<size_t>(x)] = s * 3;
		for (int c = 0; c < 3; ++c) {
			t.columnLanes[8 * x + 2 * c] = t.columnWeights[2 * x];
			t.columnLanes[8 * x + 2 * c + 1] = t.columnWeights[2 * x + 1];
		}
	}
	t.rows.resize(static_cast<size_t>(height) * 2);
	t.rowWeights.resize(static_cast<size_t>(height) * 2);
	const double scaleY = 1.0 / (static_cast<double>(height) / sourceHeight);
	for (int y = 0; y < height; ++y) {
		float f = static_cast<float>((y + 0.5) * scaleY - 0.5);
		const int s = cvFloor(f);
		f -= static_cast<float>(s);
		// Rows outside the frame are its edge rows; the weights stay as computed.
		t.rows[2 * y] = std::clamp(s, 0, sourceHeight - 1);
		t.rows[2 * y + 1] = std::clamp(s + 1, 0, sourceHeight - 1);
		t.rowWeights[2 * y] = cv::saturate_cast<int16_t>((1.f - f) * kWeightOne);
		t.rowWeights[2 * y + 1] = cv::saturate_cast<int16_t>(f * kWeightOne);
	}
	t.sourceWidth = sourceWidth;
	t.sourceHeight = sourceHeight;
	t.width = width;
	t.height = height;
}

struct RowJob {
	const uint8_t *row0;
	const uint8_t *row1;
	int b0, b1;
	uint32_t *out;
	int rowBytes; // of a source row
};

// The vertical step of cv::resize on the horizontal sums h0, h1 of the two rows.
inline uint32_t Vertical(int h0, int h1, int b0, int b1)
{
	return static_cast<uint32_t>((((b0 * (h0 >> 4)) >> 16) + ((b1 * (h1 >> 4)) >> 16) + 2) >> 2);
}

void ScaleColumnsScalar(const RowJob &job, const PreviewScaleTables &t, int from, int to)
{
	for (int x = from; x < to; ++x) {
		const int o0 = t.columnOffsets[static_cast<size_t>(x)];
		const int o1 = o0 + 3 < job.rowBytes ? o0 + 3 : o0; // its weight is 0 at the edge
		const int a0 = t.columnWeights[2 * x], a1 = t.columnWeights[2 * x + 1];
		uint32_t pixel = kOpaque;
		for (int c = 0; c < 3; ++c) {
			const int h0 = job.row0[o0 + c] * a0 + job.row0[o1 + c] * a1;
			const int h1 = job.row1[o0 + c] * a0 + job.row1[o1 + c] * a1;
			pixel |= Vertical(h0, h1, job.b0, job.b1) << (8 * c);
		}
		job.out[x] = pixel;
	}
}

#ifdef VIMBREL_SCALE_X86

// The 6 bytes of a pixel and its right neighbour as words (b b' g g' r r' 0 0), multiplied
// by (a0 a1 a0 a1 a0 a1 0 0) and added in pairs: the three horizontal sums and 0.
__attribute__((target("ssse3"), always_inline)) inline __m128i
Horizontal(const uint8_t *at, __m128i order, __m128i weights)
{
	const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
	return _mm_madd_epi16(_mm_shuffle_epi8(bytes, order), weights);
}

// Two target pixels a step, as cv::resize's vector path computes them: the sums shifted
// right by 4 and packed to words, then the high halves of their products with the row weights.
// Columns whose 8-byte loads stay inside the row only.
__attribute__((target("ssse3"))) int ScaleColumnsSsse3(const RowJob &job, const PreviewScaleTables &t,
                                                       int count)
{
	const __m128i order = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
	const __m128i b0 = _mm_set1_epi16(static_cast<int16_t>(job.b0));
	const __m128i b1 = _mm_set1_epi16(static_cast<int16_t>(job.b1));
	const __m128i two = _mm_set1_epi16(2);
	const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
	const int *offsets = t.columnOffsets.data();
	const auto *lanes = reinterpret_cast<const __m128i *>(t.columnLanes.data());
	int x = 0;
	for (; x + 2 <= count; x += 2) {
		const int o0 = offsets[x], o1 = offsets[x + 1];
		const __m128i w0 = _mm_loadu_si128(lanes + x);
		const __m128i w1 = _mm_loadu_si128(lanes + x + 1);
		const __m128i top = _mm_packs_epi32(
		    _mm_srai_epi32(Horizontal(job.row0 + o0, order, w0), 4),
		    _mm_srai_epi32(Horizontal(job.row0 + o1, order, w1), 4));
		const __m128i bottom = _mm_packs_epi32(
		    _mm_srai_epi32(Horizontal(job.row1 + o0, order, w0), 4),
		    _mm_srai_epi32(Horizontal(job.row1 + o1, order, w1), 4));
		const __m128i sum = _mm_srai_epi16(
		    _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(top, b0), _mm_mulhi_epi16(bottom, b1)),
		                  two),
		    2);
		const __m128i pixels = _mm_or_si128(_mm_packus_epi16(sum, sum), opaque);
		_mm_storel_epi64(reinterpret_cast<__m128i *>(job.out + x), pixels);
	}
	return x;
}

bool HasSsse3()
{
	static const bool has = __builtin_cpu_supports("ssse3");
	return has;
}

#endif

void ScaleRow(const RowJob &job, const PreviewScaleTables &t)
{
	int x = 0;
#ifdef VIMBREL_SCALE_X86
	if (HasSsse3()) {
		// The columns whose 8-byte loads stay inside the row: a prefix, offsets only grow.
		int safe = t.width;
		while (safe > 0 && t.columnOffsets[static_cast<size_t>(safe - 1)] + 8 > job.rowBytes)
			--safe;
		x = ScaleColumnsSsse3(job, t, safe);
	}
#endif
	ScaleColumnsScalar(job, t, x, t.width);
}

} // namespace

void DrawSegmentsOnRows(cv::Mat &image, int first, int end,
                        const std::vector<OutlineSegment> &segments)
{
	if (first >= end)
		return;
	cv::Mat rows = image.rowRange(first, end);
	const cv::Point shift(0, first);
	for (const OutlineSegment &s : segments) {
		// A thick line reaches at most its thickness beyond its end points.
		const int top = std::min(s.from.y, s.to.y) - s.thickness;
		const int bottom = std::max(s.from.y, s.to.y) + s.thickness;
		if (bottom < first || top >= end)
			continue;
		cv::line(rows, s.from - shift, s.to - shift, s.colour, s.thickness, cv::LINE_8, 0);
	}
}

namespace
{

// Bands of rows.
class ScaleBands
{
public:
	ScaleBands(const cv::Mat &source, uint8_t *target, size_t step, bool turnRows, int bands,
	           const PreviewScaleTables &tables, const std::vector<OutlineSegment> *segments)
	    : source_(source), target_(target), step_(step), turnRows_(turnRows), bands_(bands),
	      tables_(tables), segments_(segments)
	{
	}

	void operator()(const cv::Range &range) const
	{
		const PreviewScaleTables &t = tables_;
		const int height = t.height;
		for (int band = range.start; band < range.end; ++band) {
			const int first = height * band / bands_, end = height * (band + 1) / bands_;
			for (int y = first; y < end; ++y) {
				RowJob job;
				job.row0 = source_.ptr<uint8_t>(t.rows[2 * y]);
				job.row1 = source_.ptr<uint8_t>(t.rows[2 * y + 1]);
				job.b0 = t.rowWeights[2 * y];
				job.b1 = t.rowWeights[2 * y + 1];
				job.rowBytes = source_.cols * 3;
				const int out = turnRows_ ? height - 1 - y : y;
				job.out = reinterpret_cast<uint32_t *>(target_ + static_cast<size_t>(out) * step_);
				ScaleRow(job, t);
			}
			if (segments_) {
				cv::Mat image(height, t.width, CV_8UC4, target_, step_);
				if (turnRows_)
					DrawSegmentsOnRows(image, height - end, height - first, *segments_);
				else
					DrawSegmentsOnRows(image, first, end, *segments_);
			}
		}
	}

private:
	const cv::Mat &source_;
	uint8_t *target_;
	size_t step_;
	bool turnRows_;
	int bands_;
	const PreviewScaleTables &tables_;
	const std::vector<OutlineSegment> *segments_;
};

} // namespace

void ScaleBilinearToBgrx(const cv::Mat &source, uint8_t *target, size_t step, int width,
                         int height, bool turnRows, PreviewScaleTables &tables,
                         const std::vector<OutlineSegment> *segments)
{
	CV_Assert(source.type() == CV_8UC3 && width > 0 && height > 0);
	MakeTables(tables, source.cols, source.rows, width, height);
	const int bands = std::min(height, 8);
	const ScaleBands body(source, target, step, turnRows, bands, tables, segments);
	ParallelRows(cv::Range(0, bands), body);
}

} // namespace vimbrel
