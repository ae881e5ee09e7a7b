// The abstract back end of the capture layer: what cv::VideoCapture asks of a camera back end.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

// Kept in the global namespace, where the image library's old-style names live.
class CvCapture
{
public:
	virtual ~CvCapture() = default;
	virtual double getProperty(int id);
	virtual bool setProperty(int id, double value);
	virtual bool grabFrame();
	// A frame owned by the back end and valid until its next call, or null.
	virtual IplImage *retrieveFrame(int channel);
	virtual int getCaptureDomain();
};
