// The capture layer's front end, cv::VideoCapture: the base of every camera slot.
//
// Slots B and C open and read their cameras through it; slot A's own capture path does not use
// it. Until the capture layer's front end is built it opens nothing. It is the capture layer's
// own class: OpenCV's videoio module is not part of this build.
#pragma once

namespace cv
{

class VideoCapture
{
public:
	VideoCapture() = default;
	virtual ~VideoCapture() = default;
	VideoCapture(const VideoCapture &) = delete;
	VideoCapture &operator=(const VideoCapture &) = delete;
};

} // namespace cv
