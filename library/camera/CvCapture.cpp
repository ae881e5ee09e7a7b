// What a back end does for the operations it leaves alone.
#include "CvCapture.h"

double CvCapture::getProperty(int)
{
	return 0;
}

bool CvCapture::setProperty(int, double)
{
	return false;
}

bool CvCapture::grabFrame()
{
	return true;
}

IplImage *CvCapture::retrieveFrame(int)
{
	return nullptr;
}

int CvCapture::getCaptureDomain()
{
	return 0;
}
