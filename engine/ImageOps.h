// Small grey-image operations done on the calling thread (OpenCV's own would start its pool).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vimbrel::zeda {

// Mean of each scale x scale block (scale >= 1); the remainder rows and columns are dropped.
cv::Mat Shrink(const cv::Mat &src, int scale);

// Maximum (dilate) or minimum (erode) over a size x size square, edges replicated.
cv::Mat RankFilter(const cv::Mat &src, int size, bool maximum);

// Otsu's threshold of an 8-bit image's histogram.
int OtsuLevel(const cv::Mat &src);

// 255 where src > level, else 0.
cv::Mat Binarize(const cv::Mat &src, int level);

// dst(x, y) = src(M^-1 (x, y)) with bilinear sampling, edges replicated; `toSource` maps each
// destination pixel to its place in src.
cv::Mat Warp(const cv::Mat &src, const cv::Matx23d &toSource, cv::Size size);

} // namespace vimbrel::zeda

namespace vimbrel::zeda {

// The 8-connected blobs of non-zero pixels of `minPixels` to `maxPixels` pixels, as pixel lists.
std::vector<std::vector<cv::Point>> Blobs(const cv::Mat &mask, size_t minPixels, size_t maxPixels);

} // namespace vimbrel::zeda
