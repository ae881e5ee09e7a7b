// The camera creators: pick the back end for a camera number and open it.
//
// The hundreds of the number name the back-end family: 0 tries every family in the default
// order with the number as device index, 700 is the camera back end (index = number - 700);
// every other family has no back end. So 0-99 and 700-799 reach a camera, other numbers none.
#pragma once

#include "CvCapture.h"

namespace cv
{

// Makes the process's camera back ends ready. Every capture object calls it when it is made,
// so the back ends outlive every capture object, static ones included.
void prepareCameraBackEnds();

// A new back end owned by the caller, or null.
CvCapture *createCameraCapture(int camera);
CvCapture *createCameraCapture(int camera, int width, int height, int fourcc);

} // namespace cv
