// The outer contours of a binary image: the list cv::findContours gives with RETR_EXTERNAL and
// CHAIN_APPROX_NONE, point for point and in its order, found with less work per row.
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace vimbrel
{

class OuterContours
{
public:
	using Contour = std::vector<cv::Point>;

	// Finds the contours of the non-zero pixels of an 8-bit one-channel image (not modified).
	void find(const cv::Mat &image);
	// The same list without the one-point outlines of lone pixels (set, with none of their
	// eight neighbours set): such a pixel changes no other outline nor which outlines are
	// found.
	void findSkippingLonePixels(const cv::Mat &image);

	const Contour *begin() const { return contours_.data(); }
	const Contour *end() const { return contours_.data() + count_; }
	size_t size() const { return count_; }
	const Contour &operator[](size_t i) const { return contours_[i]; }

private:
	void findIn(const cv::Mat &image, bool skipLonePixels);
	void scanRow(int y);
	void trace(int8_t *start, cv::Point origin);

	cv::Mat marks_; // the image as 0 and 1 inside a border of 0; tracing marks outlines in it
	// Kept from call to call with their room; only the first count_ are this call's.
	std::vector<Contour> contours_;
	size_t count_ = 0;
};

} // namespace vimbrel
