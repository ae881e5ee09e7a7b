#include "RegionMemory.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vimbrel::zeda {

namespace {

// Two rectangles are one place when their centres lie close and their sides differ by less than
// this factor.
constexpr float kSameSize = 1.25F;
constexpr float kSameCentre = 0.15F; // of the larger side
// Looks are the same while no part differs by this much, in units of their spread: sensor noise
// stays below a third of it; another code differs by twice as much where its bars or modules do,
// even when most of its text is the same.
constexpr float kSameLook = 0.4F;
// Pixels sampled across one part of a look, at least.
constexpr int kSamplesAcross = 10;
// Flat pictures have no spread to measure by; a few grey levels stand in.
constexpr float kMinSpread = 4.0F;
// A region this many times a code's size holds print around it, or other codes.
constexpr float kLargeRegion = 3.0F;
// A failure kept for many places at most; the oldest go first.
constexpr size_t kMaxFailures = 256;

bool SameLook(const RegionMemory::Look &a, const RegionMemory::Look &b)
{
	for (size_t i = 0; i < a.size(); ++i)
		if (std::abs(a[i] - b[i]) >= kSameLook)
			return false;
	return true;
}

} // namespace

float Side(const cv::RotatedRect &rect)
{
	return std::max(rect.size.width, rect.size.height);
}

bool SamePlace(const cv::RotatedRect &a, const cv::RotatedRect &b)
{
	const float ratio = Side(a) / std::max(1.0F, Side(b));
	const cv::Point2f d = a.center - b.center;
	return std::hypot(d.x, d.y) < kSameCentre * std::max(Side(a), Side(b)) &&
	       ratio < kSameSize && ratio > 1 / kSameSize;
}

bool RegionMemory::LookOf(const cv::Mat &frame, const cv::RotatedRect &rect, Look &look)
{
	const cv::Rect box = rect.boundingRect() & cv::Rect(0, 0, frame.cols, frame.rows);
	if (box.width < kLook || box.height < kLook)
		return false;
	// Every few pixels of a large box: a look is asked for every candidate of every frame, and
	// a mean of a hundred pixels a part stays far under the noise the looks allow.
	const int step = std::max(1, std::min(box.width, box.height) / (kLook * kSamplesAcross));
	std::array<float, kLook * kLook> sums{};
	std::array<int, kLook * kLook> counts{};
	for (int y = 0; y < box.height; y += step) {
		const uchar *row = frame.ptr<uchar>(box.y + y) + box.x;
		const size_t first = static_cast<size_t>(y * kLook / box.height * kLook);
		// The part of column x is x * kLook / box.width, counted up as x grows.
		size_t column = 0;
		for (int x = 0; x < box.width; x += step) {
			while ((static_cast<int>(column) + 1) * box.width <= x * kLook)
				++column;
			sums[first + column] += row[x];
			++counts[first + column];
		}
	}
	float sum = 0;
	for (size_t i = 0; i < look.size(); ++i) {
		look[i] = sums[i] / static_cast<float>(counts[i]);
		sum += look[i];
	}
	const float mean = sum / static_cast<float>(kLook * kLook);
	float squares = 0;
	for (float &v : look) {
		v -= mean;
		squares += v * v;
	}
	const float spread =
	    std::max(kMinSpread, std::sqrt(squares / static_cast<float>(kLook * kLook)));
	for (float &v : look)
		v /= spread;
	return true;
}

void RegionMemory::startFrame(int width, int height)
{
	++frame_;
	if (width != width_ || height != height_) {
		failures_.clear();
		width_ = width;
		height_ = height;
		return;
	}
	const long now = frame_;
	failures_.erase(std::remove_if(failures_.begin(), failures_.end(),
	                               [now](const Failure &f) { return now - f.frame > kSkipFrames; }),
	                failures_.end());
}

bool RegionMemory::skip(const cv::Mat &frame, const cv::RotatedRect &rect) const
{
	if (failures_.empty())
		return false;
	// The picture is compared where the failed read looked: a stage's candidates at one place
	// differ a little from frame to frame, and so would the pictures inside them.
	Look look;
	return std::any_of(failures_.begin(), failures_.end(), [&](const Failure &f) {
		return f.frame < frame_ && SamePlace(f.rect, rect) && LookOf(frame, f.rect, look) &&
		       SameLook(f.look, look);
	});
}

void RegionMemory::failed(const cv::Mat &frame, const cv::RotatedRect &rect)
{
	Failure failure{rect, {}, frame_};
	if (!LookOf(frame, rect, failure.look))
		return;
	if (failures_.size() == kMaxFailures)
		failures_.erase(failures_.begin());
	failures_.push_back(failure);
}

void RegionMemory::readAt(const std::vector<Symbol> &symbols, int type, bool handsOn)
{
	if (failures_.empty())
		return;
	const auto onSymbol = [&](const Failure &f) {
		const cv::Rect area = f.rect.boundingRect();
		return std::any_of(symbols.begin(), symbols.end(), [&](const Symbol &s) {
			if (s.type == ZEDA_TYPE_NONE || (type != ZEDA_TYPE_NONE && s.type != type))
				return false;
			const Box box = BoundingBox(s);
			const cv::Point centre((box.left + box.right) / 2, (box.top + box.bottom) / 2);
			const float side =
			    static_cast<float>(std::max(box.right - box.left, box.bottom - box.top));
			const bool large = side * kLargeRegion < Side(f.rect);
			return (area.contains(centre) && (handsOn || !large)) ||
			       (f.rect.center.x >= static_cast<float>(box.left) &&
			        f.rect.center.x <= static_cast<float>(box.right) &&
			        f.rect.center.y >= static_cast<float>(box.top) &&
			        f.rect.center.y <= static_cast<float>(box.bottom));
		});
	};
	failures_.erase(std::remove_if(failures_.begin(), failures_.end(), onSymbol),
	                failures_.end());
}

} // namespace vimbrel::zeda
