// The camera back end of the capture layer.
#pragma once

#include "CvCapture.h"

// A new, opened back end on the camera at that device index, or null.
CvCapture *createCameraCaptureDShow(int index);
CvCapture *createCameraCaptureDShow(int index, int width, int height, int fourcc);
