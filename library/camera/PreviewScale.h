// The preview's bilinear stretch of a frame, written straight into a 32-bit window image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace vimbrel
{

// Where each target column and row reads its two source pixels and with which weights; made
// again only when the source or target size changes.
struct PreviewScaleTables {
	int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
	std::vector<int> columnOffsets; // two byte offsets into a source row per target column
	std::vector<int16_t> columnWeights;
	std::vector<int16_t> columnLanes; // per column: a0 a1 a0 a1 a0 a1 0 0
	std::vector<int> rows;          // two source rows per target row
	std::vector<int16_t> rowWeights;
};

// One side of an outline, in the target image's coordinates (cv::line, 8-connected).
struct OutlineSegment {
	cv::Point from, to;
	cv::Scalar colour;
	int thickness = 1;
};

// Stretches the 8-bit 3-channel source to width x height exactly as cv::resize with
// INTER_LINEAR does, and writes each pixel as blue, green, red, 255 into target (rows step
// bytes apart), the scaled image's row y going to target row height - 1 - y (turnRows) or y.
// Bands of rows run on OpenCV's workers; each band then draws the parts of the segments (when
// given) that fall on its rows: the pixels of cv::line on the whole image, but for a side that
// crosses from one band into the next, whose edge pixels there may move by one.
void ScaleBilinearToBgrx(const cv::Mat &source, uint8_t *target, size_t step, int width,
                         int height, bool turnRows, PreviewScaleTables &tables,
                         const std::vector<OutlineSegment> *segments = nullptr);

// Draws the parts of the segments that fall on rows [first, end) of image.
void DrawSegmentsOnRows(cv::Mat &image, int first, int end,
                        const std::vector<OutlineSegment> &segments);

} // namespace vimbrel
