// The capture layer's front end, cv::VideoCapture: the base of every camera slot.
//
// Slots B and C open and read their cameras through it; slot A's own capture path does not use
// it. It is the capture layer's own class: OpenCV's videoio module is not part of this build, so
// nothing here must include opencv2/videoio.hpp or opencv2/opencv.hpp.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "CvCapture.h"

namespace cv
{

// Opens a camera by number (see CameraCreators.h), hands out 8-bit BGR frames top row first.
//
// Copies share one back end through a reference-counted handle; the last holder to let go
// destroys it, which stops the camera. One object has no lock: open and release must not
// overlap any other call on it, nor may two reads of the same object overlap.
class VideoCapture
{
public:
	VideoCapture();
	// Starts closed, then opens as open(camera, width, height, fourcc).
	VideoCapture(int camera, int width, int height, int fourcc);
	VideoCapture(const VideoCapture &other);
	VideoCapture &operator=(const VideoCapture &other);
	virtual ~VideoCapture();

	// A fourcc of -1 asks for no particular format.
	virtual bool open(int camera, int width, int height, int fourcc);
	virtual bool open(int camera);
	// There is no file reader: always false, and the object is left closed.
	virtual bool open(const std::string &filename);
	virtual bool isOpened() const;
	virtual void release();
	virtual bool grab();
	// False with an empty image when no frame came.
	virtual bool retrieve(Mat &image, int channel = 0);
	virtual VideoCapture &operator>>(Mat &image);
	// True exactly when the image then holds a frame.
	virtual bool read(Mat &image);
	// Property ids of the camera back end; false (set) and 0 (get) while closed.
	virtual bool set(int propId, double value);
	virtual double get(int propId);

protected:
	Ptr<CvCapture> backEnd; // empty while closed
};

} // namespace cv
