// Suzuki and Abe's border following, outer borders only, with the decisions OpenCV's scanner
// makes: a 0-to-1 step starts an outline unless the last marked pixel before it on its row was
// marked as a left side. Rows are read 16 pixels at a time; runs between marks cost nothing.
#include "OuterContours.h"

#include "ParallelRows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define VIMBREL_CONTOURS_X86 1
#include <emmintrin.h>
#endif

namespace vimbrel
{

namespace
{

// A traced outline pixel: right side (its east neighbour was looked at and is 0) or other.
constexpr int8_t kRightSide = static_cast<int8_t>(2 | 0x80);
constexpr int8_t kOtherSide = 2;

// Directions counter-clockwise from east, y growing downwards.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// A pixel set with none of its eight neighbours set (outside the image counts as unset).
bool Lone(const cv::Mat &in, int x, int y)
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

// The image as 0 and 1 into the marks inside their border, lone pixels as 0 if asked. One
// thread: for a quarter-size image waking the workers costs more than the pass.
void MarkImage(const cv::Mat &in, cv::Mat &marks, bool skipLone, const cv::Range &rows)
{
	const int width = in.cols;
	for (int y = rows.start; y < rows.end; ++y) {
		const uint8_t *row = in.ptr<uint8_t>(y);
		int8_t *out = marks.ptr<int8_t>(y + 1) + 1;
		out[-1] = 0;
		out[width] = 0;
		int x = 0;
#ifdef VIMBREL_CONTOURS_X86
		const __m128i zero = _mm_setzero_si128();
		const __m128i one = _mm_set1_epi8(1);
		const auto at = [](const uint8_t *r, int from) {
			return _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + from));
		};
		const auto put = [out](int from, __m128i v) {
			_mm_storeu_si128(reinterpret_cast<__m128i *>(out + from), v);
		};
		if (!skipLone) {
			for (; x + 16 <= width; x += 16)
				put(x, _mm_min_epu8(at(row, x), one));
		} else if (y > 0 && y + 1 < in.rows && width >= 18) {
			const uint8_t *above = in.ptr<uint8_t>(y - 1);
			const uint8_t *below = in.ptr<uint8_t>(y + 1);
			out[0] = !Lone(in, 0, y) && row[0];
			for (x = 1; x + 17 <= width; x += 16) {
				const __m128i centre = at(row, x);
				const __m128i around = _mm_or_si128(
				    _mm_or_si128(_mm_or_si128(at(above, x - 1), at(above, x)),
				                 _mm_or_si128(at(above, x + 1), at(row, x - 1))),
				    _mm_or_si128(_mm_or_si128(at(row, x + 1), at(below, x - 1)),
				                 _mm_or_si128(at(below, x), at(below, x + 1))));
				// A set centre with nothing set around it is dropped.
				put(x, _mm_andnot_si128(_mm_cmpeq_epi8(around, zero),
				                        _mm_min_epu8(centre, one)));
			}
		}
#endif
		for (; x < width; ++x)
			out[x] = row[x] != 0 && !(skipLone && Lone(in, x, y));
	}
}

} // namespace

void OuterContours::find(const cv::Mat &image)
{
	findIn(image, false);
}

void OuterContours::findSkippingLonePixels(const cv::Mat &image)
{
	findIn(image, true);
}

void OuterContours::findIn(const cv::Mat &image, bool skipLonePixels)
{
	CV_Assert(image.type() == CV_8UC1);
	const int width = image.cols, height = image.rows;
	count_ = 0;
	marks_.create(height + 2, width + 2, CV_8SC1);
	std::memset(marks_.ptr(0), 0, marks_.cols);
	std::memset(marks_.ptr(height + 1), 0, marks_.cols);
	const auto rows = [&](const cv::Range &part) {
		MarkImage(image, marks_, skipLonePixels, part);
	};
	if (skipLonePixels)
		ParallelRows(cv::Range(0, height), rows, 8);
	else
		rows(cv::Range(0, height));
	for (int y = 1; y <= height; ++y)
		scanRow(y);
	// OpenCV lists the outline found last first.
	std::reverse(contours_.begin(), contours_.begin() + static_cast<std::ptrdiff_t>(count_));
}

void OuterContours::scanRow(int y)
{
	int8_t *row = marks_.ptr<int8_t>(y);
	const int last = marks_.cols - 2; // the last pixel inside the border
	bool leftSide = false;            // the last marked pixel so far was marked as a left side
	int x = 1;
#ifdef VIMBREL_CONTOURS_X86
	const __m128i zero = _mm_setzero_si128();
	const __m128i one = _mm_set1_epi8(1);
	while (x + 15 <= last) {
		const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
		const __m128i before =
		    _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x - 1));
		const __m128i isOne = _mm_cmpeq_epi8(v, one);
		unsigned starts = static_cast<unsigned>(
		    _mm_movemask_epi8(_mm_and_si128(isOne, _mm_cmpeq_epi8(before, zero))));
		const unsigned marked = static_cast<unsigned>(_mm_movemask_epi8(
		    _mm_cmpeq_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), isOne), zero)));
		// Inside a traced outline with no mark ahead, no step can start one.
		if (leftSide && !marked) {
			x += 16;
			continue;
		}
		bool traced = false;
		while (starts) {
			const int i = __builtin_ctz(starts);
			const unsigned markedBefore = marked & ((1u << i) - 1u);
			if (markedBefore)
				leftSide = row[x + 31 - __builtin_clz(markedBefore)] > 0;
			if (!leftSide) {
				trace(row + x + i, cv::Point(x + i - 1, y - 1));
				leftSide = row[x + i] > 0;
				x += i + 1;
				traced = true;
				break;
			}
			starts &= starts - 1;
		}
		if (traced)
			continue;
		if (marked)
			leftSide = row[x + 31 - __builtin_clz(marked)] > 0;
		x += 16;
	}
#endif
	for (; x <= last; ++x) {
		const int8_t p = row[x];
		if (p == 1) {
			if (row[x - 1] == 0 && !leftSide) {
				trace(row + x, cv::Point(x - 1, y - 1));
				leftSide = row[x] > 0;
			}
		} else if (p != 0) {
			leftSide = p > 0;
		}
	}
}

void OuterContours::trace(int8_t *start, cv::Point origin)
{
	if (count_ == contours_.size())
		contours_.emplace_back();
	Contour &out = contours_[count_++];
	out.clear();

	const int step = static_cast<int>(marks_.step);
	int offsets[16];
	for (int s = 0; s < 8; ++s)
		offsets[s] = offsets[s + 8] = kDy[s] * step + kDx[s];

	// The first neighbour, looking clockwise from the west.
	int s = 4;
	int8_t *first = nullptr;
	do {
		s = (s - 1) & 7;
		if (start[offsets[s]] != 0) {
			first = start + offsets[s];
			break;
		}
	} while (s != 4);
	if (!first) {
		*start = kRightSide;
		out.push_back(origin);
		return;
	}

	int8_t *current = start;
	cv::Point point = origin;
	for (;;) {
		// The next outline pixel, looking counter-clockwise from where we came.
		const int from = s;
		int8_t *next;
		do {
			next = current + offsets[++s];
		} while (*next == 0);
		s &= 7;
		if (static_cast<unsigned>(s - 1) < static_cast<unsigned>(from))
			*current = kRightSide;
		else if (*current == 1)
			*current = kOtherSide;
		out.push_back(point);
		point.x += kDx[s];
		point.y += kDy[s];
		if (next == start && current == first)
			break;
		current = next;
		s = (s + 4) & 7;
	}
}

} // namespace vimbrel
