// The camera creators.
#include "CameraCreators.h"

#include "CaptureDeviceManager.h"
#include "CvCaptureCAM_DShow.h"

namespace cv
{

namespace
{

constexpr int kFamilyDefault = 0;
constexpr int kFamilyDShow = 700;

// Calls make(index) for each family that the number reaches, first success wins.
template <typename Make> CvCapture *createFor(int camera, Make make)
{
	const int family = camera / 100 * 100;
	const int index = family == kFamilyDefault ? camera : camera - family;
	// The default order holds the one family that has a back end.
	if (family == kFamilyDefault || family == kFamilyDShow)
		return make(index);
	return nullptr;
}

} // namespace

void prepareCameraBackEnds()
{
	vimbrel::capturelayer::GetCaptureDeviceManager();
}

CvCapture *createCameraCapture(int camera)
{
	return createFor(camera, [](int index) { return createCameraCaptureDShow(index); });
}

CvCapture *createCameraCapture(int camera, int width, int height, int fourcc)
{
	return createFor(camera, [&](int index) {
		return createCameraCaptureDShow(index, width, height, fourcc);
	});
}

} // namespace cv
