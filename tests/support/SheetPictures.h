// Generated pictures of a sheet of paper on a desk, for the frame analysis and the captures.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace vimbrel::test
{

struct SheetScene {
	cv::Size frame{1280, 960};
	cv::Scalar desk{35, 35, 35};     // BGR
	cv::Scalar sheet{245, 245, 245}; // BGR
	cv::Point2f centre{640, 480};
	cv::Size2f size{600, 400};
	float angle = 0;    // degrees, clockwise on the upright picture
	bool marker = true; // a black square near the sheet's upper left corner
};

// The upright picture of the scene (24-bit BGR).
cv::Mat DrawSheet(const SheetScene &scene);
// The upright BGR picture as a camera frame: bottom row first.
std::vector<uint8_t> AsFrame(const cv::Mat &upright);

} // namespace vimbrel::test
