// The document region of a frame: the rotated rectangle around the largest suitable area.
#include "FrameAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#define VIMBREL_ANALYSIS_X86 1
#include <immintrin.h>
#endif

#include "OuterContours.h"
#include "ParallelRows.h"
#include "TwoLevels.h"
#include "camera/CameraSlot.h"

namespace vimbrel
{

namespace
{

using Contour = std::vector<cv::Point>;

constexpr int kMinCandidateArea = 600;
constexpr int kColourSpread = 30;
constexpr uint8_t kWhitened = 230;
constexpr int kMargin = 2;

// Working images kept from frame to frame on each analysing thread.
struct AnalysisImages {
	cv::Mat small;
	cv::Mat grey;     // grey B: the whitened grey, kept for the search area
	cv::Mat twoLevel; // grey A after its threshold
	cv::Mat dark;
	cv::Mat mask; // the search area's own two levels, zero around it
	OuterContours bright;
	OuterContours darkAreas;
	OuterContours regions;
	std::vector<cv::Point> hullPoints;
	std::vector<int> outlineEnds; // per row and per column, for the hull corners
	int levels[256];              // the histogram of grey
};

// The histogram of a part of grey: from the whole one, less what lies around the part, when
// that is the smaller count.
void LevelsOfArea(const AnalysisImages &work, const cv::Rect &area, int histogram[256])
{
	const cv::Mat &grey = work.grey;
	if (static_cast<int64_t>(area.area()) * 2 < static_cast<int64_t>(grey.total())) {
		CountLevels(grey(area), histogram);
		return;
	}
	std::copy(work.levels, work.levels + 256, histogram);
	const auto uncount = [&](const cv::Rect &part) {
		for (int y = part.y; y < part.y + part.height; ++y) {
			const uint8_t *p = grey.ptr<uint8_t>(y);
			for (int x = part.x; x < part.x + part.width; ++x)
				--histogram[p[x]];
		}
	};
	const int bottom = area.y + area.height, right = area.x + area.width;
	uncount(cv::Rect(0, 0, grey.cols, area.y));
	uncount(cv::Rect(0, bottom, grey.cols, grey.rows - bottom));
	uncount(cv::Rect(0, area.y, area.x, area.height));
	uncount(cv::Rect(right, area.y, grey.cols - right, area.height));
}

int Area(const Contour &contour)
{
	return static_cast<int>(std::fabs(cv::contourArea(contour, false)));
}

// Whether a traced outline of so many points can enclose more than the area: its steps are at
// most sqrt(2) long, so its area is at most n * n / (2 pi) (the isoperimetric inequality, which
// also bounds a self-crossing outline's area). 6.28 is below 2 pi, so no outline is passed over
// that could be larger.
bool CanBeLarger(const Contour &contour, int area)
{
	const double n = static_cast<double>(contour.size());
	return n * n >= 6.28 * area;
}

// A whitened pixel (230, 230, 230) is 230 in grey, so the grey image is whitened in its place.
// cv::cvtColor's 8-bit weights (15-bit fixed point; checked on every colour).
constexpr int kRedToGrey = 9798, kGreenToGrey = 19235, kBlueToGrey = 3735, kGreyShift = 15;

// cv::cvtColor's RGB-to-grey of the bytes (first, second, third) of a pixel.
inline uint8_t GreyOfRgb(int first, int second, int third)
{
	return static_cast<uint8_t>((first * kRedToGrey + second * kGreenToGrey +
	                             third * kBlueToGrey + (1 << (kGreyShift - 1))) >>
	                            kGreyShift);
}

inline uint8_t WhitenedGreyOf(int a, int b, int c)
{
	const int high = std::max(a, std::max(b, c));
	const int low = std::min(a, std::min(b, c));
	return high - low >= kColourSpread ? kWhitened : GreyOfRgb(a, b, c);
}

// The quarter-size whitened grey of one quarter pixel from the two source rows it reads:
// cv::resize's bilinear at exactly a quarter samples at source 4x + 1.5, 4y + 1.5 with weights of
// one half, which its fixed point makes the rounded mean of the four pixels.
inline uint8_t QuarterPixel(const uint8_t *top, const uint8_t *bottom)
{
	const int a = (top[0] + top[3] + bottom[0] + bottom[3] + 2) >> 2;
	const int b = (top[1] + top[4] + bottom[1] + bottom[4] + 2) >> 2;
	const int c = (top[2] + top[5] + bottom[2] + bottom[5] + 2) >> 2;
	return WhitenedGreyOf(a, b, c);
}

#ifdef VIMBREL_ANALYSIS_X86
// The means (a b c .) of one quarter pixel in the low four words, from 8 bytes of each row.
__attribute__((target("ssse3"), always_inline)) inline __m128i QuarterMeans(const uint8_t *top,
                                                                            const uint8_t *bottom)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i sum = _mm_add_epi16(
	    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(top)), zero),
	    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(bottom)), zero));
	const __m128i four = _mm_add_epi16(sum, _mm_srli_si128(sum, 6));
	return _mm_srli_epi16(_mm_add_epi16(four, _mm_set1_epi16(2)), 2);
}

// max - min of the first three words of each half, in the first word of each half.
__attribute__((target("ssse3"), always_inline)) inline __m128i Spread(__m128i v)
{
	const __m128i r1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 2, 1)),
	                                       _MM_SHUFFLE(3, 0, 2, 1));
	const __m128i r2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 0, 2)),
	                                       _MM_SHUFFLE(3, 1, 0, 2));
	const __m128i high = _mm_max_epi16(v, _mm_max_epi16(r1, r2));
	const __m128i low = _mm_min_epi16(v, _mm_min_epi16(r1, r2));
	return _mm_sub_epi16(high, low);
}

// Four quarter pixels (48 bytes of each row) a step; returns the pixels done.
__attribute__((target("ssse3"))) int QuarterRowSsse3(const uint8_t *top, const uint8_t *bottom,
                                                     uint8_t *out, int width)
{
	const __m128i weights = _mm_setr_epi16(kRedToGrey, kGreenToGrey, kBlueToGrey, 0, kRedToGrey,
	                                       kGreenToGrey, kBlueToGrey, 0);
	const __m128i round = _mm_set1_epi32(1 << (kGreyShift - 1));
	const __m128i lowWord = _mm_set1_epi32(0xffff);
	const __m128i limit = _mm_set1_epi32(kColourSpread - 1);
	const __m128i whitened = _mm_set1_epi32(kWhitened);
	int x = 0;
	for (; x + 4 <= width; x += 4) {
		const uint8_t *t = top + 12 * x + 3;
		const uint8_t *b = bottom + 12 * x + 3;
		const __m128i pair0 =
		    _mm_unpacklo_epi64(QuarterMeans(t, b), QuarterMeans(t + 12, b + 12));
		const __m128i pair1 =
		    _mm_unpacklo_epi64(QuarterMeans(t + 24, b + 24), QuarterMeans(t + 36, b + 36));
		const __m128i sums =
		    _mm_hadd_epi32(_mm_madd_epi16(pair0, weights), _mm_madd_epi16(pair1, weights));
		const __m128i grey = _mm_srai_epi32(_mm_add_epi32(sums, round), kGreyShift);
		const __m128i spread = _mm_and_si128(
		    _mm_unpacklo_epi64(_mm_shuffle_epi32(Spread(pair0), _MM_SHUFFLE(2, 0, 2, 0)),
		                       _mm_shuffle_epi32(Spread(pair1), _MM_SHUFFLE(2, 0, 2, 0))),
		    lowWord);
		const __m128i coloured = _mm_cmpgt_epi32(spread, limit);
		const __m128i value = _mm_or_si128(_mm_and_si128(coloured, whitened),
		                                   _mm_andnot_si128(coloured, grey));
		const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), value);
		const int four = _mm_cvtsi128_si32(bytes);
		std::memcpy(out + x, &four, 4);
	}
	return x;
}
#endif

class QuarterRows
{
public:
	QuarterRows(const cv::Mat &image, cv::Mat &grey, SharedLevels &levels)
	    : image_(image), grey_(grey), levels_(levels)
	{
	}

	void operator()(const cv::Range &range) const
	{
		const int width = grey_.cols;
#ifdef VIMBREL_ANALYSIS_X86
		static const bool ssse3 = __builtin_cpu_supports("ssse3");
#endif
		LevelTally tally;
		for (int y = range.start; y < range.end; ++y) {
			const uint8_t *top = image_.ptr<uint8_t>(4 * y + 1);
			const uint8_t *bottom = image_.ptr<uint8_t>(4 * y + 2);
			uint8_t *out = grey_.ptr<uint8_t>(y);
			int x = 0;
#ifdef VIMBREL_ANALYSIS_X86
			if (ssse3)
				x = QuarterRowSsse3(top, bottom, out, width);
#endif
			for (; x < width; ++x)
				out[x] = QuarterPixel(top + 12 * x + 3, bottom + 12 * x + 3);
			tally.add(out, width);
		}
		tally.addTo(levels_);
	}

private:
	const cv::Mat &image_;
	cv::Mat &grey_;
	SharedLevels &levels_;
};

bool KeepsMargin(const cv::Rect &box, int width, int height)
{
	return box.x >= kMargin && box.y >= kMargin && box.x + box.width <= width - kMargin &&
	       box.y + box.height <= height - kMargin;
}

// The contours of more than the least area that keep the margin from every edge, in list order.
void AddCandidatesWithinMargin(CCameraSlot &slot, const OuterContours &contours, int W, int H)
{
	for (const Contour &contour : contours) {
		if (!CanBeLarger(contour, kMinCandidateArea))
			continue;
		const int area = Area(contour);
		if (area > kMinCandidateArea && KeepsMargin(cv::boundingRect(contour), W, H)) {
			slot.CandidateAreas.push_back(area);
			slot.CandidateContours.push_back(&contour);
		}
	}
}

// The search inside a large dark area: its bounding box thresholded on its own.
void CandidatesInDarkArea(CCameraSlot &slot, AnalysisImages &work, const Contour &darkArea)
{
	const int W = work.grey.cols;
	const int H = work.grey.rows;
	cv::Point2f points[4];
	RegionRectOfOutline(darkArea, work.hullPoints, work.outlineEnds).points(points);
	int left = static_cast<int>(points[0].x), right = left;
	int top = static_cast<int>(points[0].y), bottom = top;
	for (const cv::Point2f &p : points) {
		left = std::min(left, static_cast<int>(p.x));
		right = std::max(right, static_cast<int>(p.x));
		top = std::min(top, static_cast<int>(p.y));
		bottom = std::max(bottom, static_cast<int>(p.y));
	}
	left = std::max(left, 0);
	top = std::max(top, 0);
	right = std::min(right, W);
	bottom = std::min(bottom, H);

	work.mask.create(H, W, CV_8UC1);
	work.mask.setTo(0);
	if (right > left && bottom > top) {
		const cv::Rect area(left, top, right - left, bottom - top);
		cv::Mat inArea = work.mask(area);
		int histogram[256];
		LevelsOfArea(work, area, histogram);
		SplitAtLevel(work.grey(area), OtsuLevelOf(histogram, area.area()), inArea);
	}

	// Lone pixels would be outlines of area 0, never candidates.
	work.regions.findSkippingLonePixels(work.mask);
	AddCandidatesWithinMargin(slot, work.regions, W, H);
	// The first of the greatest areas. A small sheet is opened and then closed so that its
	// pieces join; otherwise the mask is unchanged and so are its candidates.
	const auto &areas = slot.CandidateAreas;
	const auto largest = std::max_element(areas.begin(), areas.end());
	if (largest == areas.end())
		return;
	const cv::Rect box = cv::boundingRect(*slot.CandidateContours[largest - areas.begin()]);
	if (box.width * box.height * 2 < W * H / 4) {
		const cv::Mat element;
		const cv::Point anchor(-1, -1);
		cv::erode(work.mask, work.mask, element, anchor, 2);
		cv::dilate(work.mask, work.mask, element, anchor, 2);
		cv::dilate(work.mask, work.mask, element, anchor, 12);
		cv::erode(work.mask, work.mask, element, anchor, 12);
		slot.CandidateAreas.clear();
		slot.CandidateContours.clear();
		work.regions.find(work.mask);
		AddCandidatesWithinMargin(slot, work.regions, W, H);
	}
}

} // namespace

cv::RotatedRect RegionRect(const std::vector<cv::Point> &contour)
{
	// The rectangle is described with its angle in [-90, 0), so its corners come in the order
	// the corner arithmetic expects.
	cv::RotatedRect rect = cv::minAreaRect(contour);
	while (rect.angle >= 0.0f) {
		std::swap(rect.size.width, rect.size.height);
		rect.angle -= 90.0f;
	}
	while (rect.angle < -90.0f) {
		std::swap(rect.size.width, rect.size.height);
		rect.angle += 90.0f;
	}
	return rect;
}

cv::RotatedRect RegionRectOfOutline(const std::vector<cv::Point> &contour,
                                    std::vector<cv::Point> &scratch, std::vector<int> &ends)
{
	if (contour.size() < 16)
		return RegionRect(contour);
	int top = contour[0].y, bottom = top, left = contour[0].x, right = left;
	for (const cv::Point &p : contour) {
		top = std::min(top, p.y);
		bottom = std::max(bottom, p.y);
		left = std::min(left, p.x);
		right = std::max(right, p.x);
	}
	// Per row its leftmost and rightmost x, per column its topmost and bottommost y. A corner
	// of the hull is an end of its row and of its column: any other point lies between two
	// points, inside the hull or on one of its sides, which the hull does not keep.
	const size_t rows = static_cast<size_t>(bottom - top + 1);
	const size_t columns = static_cast<size_t>(right - left + 1);
	ends.resize(2 * (rows + columns));
	int *rowEnds = ends.data();
	int *columnEnds = rowEnds + 2 * rows;
	for (size_t r = 0; r < rows; ++r) {
		rowEnds[2 * r] = std::numeric_limits<int>::max();
		rowEnds[2 * r + 1] = std::numeric_limits<int>::min();
	}
	for (size_t c = 0; c < columns; ++c) {
		columnEnds[2 * c] = std::numeric_limits<int>::max();
		columnEnds[2 * c + 1] = std::numeric_limits<int>::min();
	}
	for (const cv::Point &p : contour) {
		const size_t r = static_cast<size_t>(p.y - top);
		const size_t c = static_cast<size_t>(p.x - left);
		rowEnds[2 * r] = std::min(rowEnds[2 * r], p.x);
		rowEnds[2 * r + 1] = std::max(rowEnds[2 * r + 1], p.x);
		columnEnds[2 * c] = std::min(columnEnds[2 * c], p.y);
		columnEnds[2 * c + 1] = std::max(columnEnds[2 * c + 1], p.y);
	}
	scratch.clear();
	for (const cv::Point &p : contour) {
		const size_t r = static_cast<size_t>(p.y - top);
		const size_t c = static_cast<size_t>(p.x - left);
		if ((p.x == rowEnds[2 * r] || p.x == rowEnds[2 * r + 1]) &&
		    (p.y == columnEnds[2 * c] || p.y == columnEnds[2 * c + 1]))
			scratch.push_back(p);
	}
	return RegionRect(scratch);
}

void QuarterWhitenedGrey(const cv::Mat &image, cv::Mat &grey, cv::Mat &small, int histogram[256])
{
	const int width = image.cols / 4, height = image.rows / 4;
	if (image.cols % 4 == 0 && image.rows % 4 == 0) {
		grey.create(height, width, CV_8UC1);
		SharedLevels levels;
		const QuarterRows rows(image, grey, levels);
		ParallelRows(cv::Range(0, height), rows, 8);
		levels.copyTo(histogram);
		return;
	}
	cv::resize(image, small, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
	grey.create(height, width, CV_8UC1);
	for (int y = 0; y < height; ++y) {
		const uint8_t *p = small.ptr<uint8_t>(y);
		uint8_t *out = grey.ptr<uint8_t>(y);
		for (int x = 0; x < width; ++x, p += 3)
			out[x] = WhitenedGreyOf(p[0], p[1], p[2]);
	}
	CountLevels(grey, histogram);
}

int FindDocumentRegion(CCameraSlot &slot, cv::Mat image)
{
	if (image.empty() || image.type() != CV_8UC3 || image.cols < 4 || image.rows < 4)
		return -2;
	thread_local AnalysisImages work;

	QuarterWhitenedGrey(image, work.grey, work.small, work.levels);
	slot.CandidateAreas.clear();
	slot.CandidateContours.clear();

	const int W = work.grey.cols;
	const int H = work.grey.rows;
	// Otsu's level of a two-level image is 0, so its inverted threshold is its inverse.
	SplitAtLevel(work.grey, OtsuLevelOf(work.levels, W * H), work.twoLevel, &work.dark);
	cv::erode(work.dark, work.dark, cv::Mat(), cv::Point(-1, -1), 2);

	work.darkAreas.find(work.dark);
	const Contour *darkArea = nullptr;
	int darkAreaSize = W * H / 3;
	for (const Contour &contour : work.darkAreas) {
		if (!CanBeLarger(contour, darkAreaSize))
			continue;
		const int area = Area(contour);
		if (area > darkAreaSize) {
			darkAreaSize = area;
			darkArea = &contour;
		}
	}

	if (!darkArea) {
		// The bright areas are only looked at without a large dark area.
		work.bright.findSkippingLonePixels(work.twoLevel);
		for (const Contour &contour : work.bright) {
			if (!CanBeLarger(contour, kMinCandidateArea))
				continue;
			const int area = Area(contour);
			const cv::Rect box = cv::boundingRect(contour);
			if (area > kMinCandidateArea && box.x >= 1 && box.height >= 1) {
				slot.CandidateAreas.push_back(area);
				slot.CandidateContours.push_back(&contour);
			}
		}
	} else {
		CandidatesInDarkArea(slot, work, *darkArea);
	}

	if (slot.CandidateAreas.empty())
		return -2;

	// The last of the candidates with the greatest area.
	size_t chosen = 0;
	for (size_t i = 1; i < slot.CandidateAreas.size(); ++i)
		if (slot.CandidateAreas[i] >= slot.CandidateAreas[chosen])
			chosen = i;
	const cv::RotatedRect rect =
	    RegionRectOfOutline(*slot.CandidateContours[chosen], work.hullPoints, work.outlineEnds);
	std::sort(slot.CandidateAreas.begin(), slot.CandidateAreas.end(), std::greater<int>());

	cv::Point2f points[4];
	rect.points(points);
	cv::Point corners[4];
	for (int i = 0; i < 4; ++i)
		corners[i] = cv::Point(static_cast<int>(points[i].x * 4.0f),
		                       static_cast<int>(points[i].y * 4.0f));

	// A capture on another thread reads the region as one whole.
	std::lock_guard lock(slot.regionMutex);
	std::copy(corners, corners + 4, slot.RegionCorners);
	slot.RegionAngle = static_cast<int>(ComputeRegionGeometry(corners, slot));
	slot.CandidateContours.clear();
	return 0;
}

float ComputeRegionGeometry(const cv::Point corners[4], CCameraSlot &slot)
{
	int minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
	for (int i = 1; i < 4; ++i) {
		minX = std::min(minX, corners[i].x);
		maxX = std::max(maxX, corners[i].x);
		minY = std::min(minY, corners[i].y);
		maxY = std::max(maxY, corners[i].y);
	}
	slot.RegionBounds = cv::Rect(minX, minY, maxX - minX, maxY - minY);

	const cv::Point p0 = corners[0], p1 = corners[1], p3 = corners[3];
	float theta = 0.0f;
	if (p1.x != p0.x) {
		const float q = static_cast<float>(p0.y - p1.y) / static_cast<float>(p1.x - p0.x);
		const float turn = std::atan(q);
		theta = turn * 180.0f / 3.14f + 90.0f;
	}
	const auto length = [](cv::Point a, cv::Point b) {
		const double dx = b.x - a.x, dy = b.y - a.y;
		return static_cast<int>(std::sqrt(dx * dx + dy * dy));
	};
	const int l01 = length(p0, p1);
	const int l03 = length(p0, p3);
	if (theta > 45.0f) {
		slot.RegionSize = cv::Size(l01, l03);
		return theta + 270.0f;
	}
	slot.RegionSize = cv::Size(l03, l01);
	return theta;
}

} // namespace vimbrel
