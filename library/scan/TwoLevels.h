// Otsu's two levels of a grey image, as cv::threshold makes them, in parallel parts.
#pragma once

#include <opencv2/core.hpp>

namespace vimbrel
{

// The histogram of an 8-bit one-channel image (or part of one).
void CountLevels(const cv::Mat &grey, int histogram[256]);
// The level cv::threshold(THRESH_OTSU) chooses for an image of total pixels with this histogram.
int OtsuLevelOf(const int histogram[256], int total);

// bright := 255 where grey is above level, else 0 (cv::threshold's THRESH_BINARY); dark, when
// given, the inverse. The outputs are made at grey's size unless they already have it (so a
// part of a larger image can be written in place).
void SplitAtLevel(const cv::Mat &grey, int level, cv::Mat &bright, cv::Mat *dark = nullptr);

// out := in without its lone pixels: those set with none of their eight neighbours set. Such a
// pixel traces as a one-point contour of area 0 and changes no other contour, nor the result of
// an erosion of an image of two or more pixels.
void CopyWithoutLonePixels(const cv::Mat &in, cv::Mat &out);

} // namespace vimbrel
