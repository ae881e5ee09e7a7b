// The camera back end of the capture layer.
#include "CvCaptureCAM_DShow.h"

CvCapture *createCameraCaptureDShow(int)
{
	return nullptr;
}

CvCapture *createCameraCaptureDShow(int, int, int, int)
{
	return nullptr;
}
