// Frame analysis: the document region of a frame, for the cutting captures and the preview.
#pragma once

#include <opencv2/core.hpp>

namespace vimbrel
{

class CCameraSlot;

// Analyses a 24-bit BGR frame (not modified) and stores the region it finds in the slot.
// 0 when a region was found and stored; -2 when none was found (also for frames under 4
// pixels a side), the slot's region then keeps its earlier values.
int FindDocumentRegion(CCameraSlot &slot, cv::Mat image);

// Writes RegionBounds and RegionSize from the four corners and returns the region's angle.
// Called with the slot's region lock held (or on a slot nobody else reads).
float ComputeRegionGeometry(const cv::Point corners[4], CCameraSlot &slot);

// The rectangle of a contour as the analysis describes it: its angle in [-90, 0).
cv::RotatedRect RegionRect(const std::vector<cv::Point> &contour);
// The same rectangle from only the points that can be corners of the contour's hull (those that
// end both their row and their column); scratch and ends are working room.
cv::RotatedRect RegionRectOfOutline(const std::vector<cv::Point> &contour,
                                    std::vector<cv::Point> &scratch, std::vector<int> &ends);

// The analysis's first two steps in one: the quarter-size bilinear resize of a 24-bit frame, its
// strongly coloured pixels whitened, in grey (cv::cvtColor's RGB-to-grey). One pass reading only
// the rows the resize reads when both sides are multiples of 4, else the steps one by one.
// histogram receives the counts of grey's values.
void QuarterWhitenedGrey(const cv::Mat &image, cv::Mat &grey, cv::Mat &small, int histogram[256]);

} // namespace vimbrel
