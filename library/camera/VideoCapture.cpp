// The capture layer's front end.
#include "VideoCapture.h"

#include <opencv2/core/core_c.h>

#include "CameraCreators.h"

namespace cv
{

VideoCapture::VideoCapture()
{
	prepareCameraBackEnds();
}

VideoCapture::VideoCapture(int camera, int width, int height, int fourcc)
{
	prepareCameraBackEnds();
	VideoCapture::open(camera, width, height, fourcc);
}

VideoCapture::VideoCapture(const VideoCapture &other) : backEnd(other.backEnd)
{
	prepareCameraBackEnds();
}

VideoCapture &VideoCapture::operator=(const VideoCapture &other)
{
	if (this != &other)
		backEnd = other.backEnd;
	return *this;
}

VideoCapture::~VideoCapture()
{
	backEnd.reset();
}

bool VideoCapture::open(int camera, int width, int height, int fourcc)
{
	// The old device stops before the new one is set up (unless another object shares it).
	if (isOpened())
		release();
	backEnd = Ptr<CvCapture>(createCameraCapture(camera, width, height, fourcc));
	return isOpened();
}

bool VideoCapture::open(int camera)
{
	if (isOpened())
		release();
	backEnd = Ptr<CvCapture>(createCameraCapture(camera));
	return isOpened();
}

bool VideoCapture::open(const std::string &)
{
	if (isOpened())
		release();
	return isOpened();
}

bool VideoCapture::isOpened() const
{
	return static_cast<bool>(backEnd);
}

void VideoCapture::release()
{
	backEnd.reset();
}

bool VideoCapture::grab()
{
	return backEnd && backEnd->grabFrame();
}

bool VideoCapture::retrieve(Mat &image, int channel)
{
	IplImage *frame = backEnd ? backEnd->retrieveFrame(channel) : nullptr;
	if (!frame) {
		image.release();
		return false;
	}
	const Mat view = cvarrToMat(frame);
	// The image gets a continuous buffer of its own: a view into another image, or a buffer
	// another image shares, would be written through.
	if (!image.isContinuous() || image.isSubmatrix() || (image.u && image.u->refcount > 1))
		image.release();
	if (frame->origin == IPL_ORIGIN_BL)
		flip(view, image, 0);
	else
		view.copyTo(image);
	return true;
}

VideoCapture &VideoCapture::operator>>(Mat &image)
{
	read(image);
	return *this;
}

bool VideoCapture::read(Mat &image)
{
	if (grab())
		retrieve(image, 0);
	else
		image.release();
	return !image.empty();
}

bool VideoCapture::set(int propId, double value)
{
	return backEnd && backEnd->setProperty(propId, value);
}

double VideoCapture::get(int propId)
{
	return backEnd ? backEnd->getProperty(propId) : 0;
}

} // namespace cv
