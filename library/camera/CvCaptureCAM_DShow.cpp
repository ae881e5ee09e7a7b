// The camera back end of the capture layer.
#include "CvCaptureCAM_DShow.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include <opencv2/core/core_c.h>

#include "CaptureDeviceManager.h"

using vimbrel::capturelayer::CaptureDevice;
using vimbrel::capturelayer::CaptureDeviceManager;
using vimbrel::capturelayer::GetCaptureDeviceManager;

namespace
{

// Which setting family a property id belongs to. None makes getProperty return -1 and setProperty
// return false.
enum class Family { None, VideoProc, CameraControl };

struct PropertyMap {
	Family family;
	int property;
};

PropertyMap MapProperty(int id)
{
	switch (id) {
	case 10:
		return {Family::VideoProc, vimbrel::kVideoProcBrightness};
	case 11:
		return {Family::VideoProc, vimbrel::kVideoProcContrast};
	case 12:
		return {Family::VideoProc, vimbrel::kVideoProcSaturation};
	case 13:
		return {Family::VideoProc, vimbrel::kVideoProcHue};
	case 14:
		return {Family::VideoProc, vimbrel::kVideoProcGain};
	case 17:
		return {Family::VideoProc, vimbrel::kVideoProcWhiteBalance};
	case 19:
		return {Family::VideoProc, vimbrel::kVideoProcColorEnable};
	case 20:
		return {Family::VideoProc, vimbrel::kVideoProcSharpness};
	case 22:
		return {Family::VideoProc, vimbrel::kVideoProcGamma};
	case 32:
		return {Family::VideoProc, vimbrel::kVideoProcBacklightCompensation};
	case 15:
		return {Family::CameraControl, vimbrel::kCameraControlExposure};
	case 27:
		return {Family::CameraControl, vimbrel::kCameraControlZoom};
	case 28:
		return {Family::CameraControl, vimbrel::kCameraControlFocus};
	case 33:
		return {Family::CameraControl, vimbrel::kCameraControlPan};
	case 34:
		return {Family::CameraControl, vimbrel::kCameraControlTilt};
	case 35:
		return {Family::CameraControl, vimbrel::kCameraControlRoll};
	case 36:
		return {Family::CameraControl, vimbrel::kCameraControlIris};
	default:
		// Any id not listed maps to None.
		return {Family::None, 0};
	}
}

// Nearest integer, ties to the even one; values outside int are held at its ends.
int RoundToInt(double value)
{
	if (std::isnan(value))
		return 0;
	// With the default rounding mode, 640.5 gives 640 and 641.5 gives 642. The bounds are checked
	// on the rounded value, and NaN gives 0.
	const double rounded = std::nearbyint(value);
	if (rounded >= 2147483647.0)
		return INT32_MAX;
	if (rounded <= -2147483648.0)
		return INT32_MIN;
	return static_cast<int>(rounded);
}

// Toward zero; values outside int are held at its ends.
long TruncateToInt(double value)
{
	if (std::isnan(value))
		return 0;
	// 30.9 gives 30 and -2.7 gives -2.
	if (value >= 2147483647.0)
		return INT32_MAX;
	if (value <= -2147483648.0)
		return INT32_MIN;
	return static_cast<long>(static_cast<int32_t>(value));
}

// Toward zero, keeping the low 32 bits, so a FOURCC with its top bit set survives.
int TruncateToLow32(double value)
{
	// Goes through int64 and keeps the low 32 bits, so 4294967295.0 becomes -1, and the negative
	// value getProperty returns for a high FOURCC maps back to the same bits. The guard keeps the
	// int64 conversion in range.
	if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
		return 0;
	return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(value)));
}

} // namespace

CvCaptureCAM_DShow::CvCaptureCAM_DShow() = default;

CvCaptureCAM_DShow::~CvCaptureCAM_DShow()
{
	CvCaptureCAM_DShow::close();
}

bool CvCaptureCAM_DShow::open(int deviceIndex)
{
	// Closing first makes a reopened object drop its previous camera. A camera that is already
	// streaming is used as it is, not restarted, and an index at or above kDeviceCount passes the
	// count check but then fails isDeviceReady.
	close();
	CaptureDeviceManager &manager = GetCaptureDeviceManager();
	const int count = manager.countDevices();
	if (count == 0 || deviceIndex < 0 || deviceIndex > count - 1)
		return false;
	if (deviceIndex < CaptureDeviceManager::kDeviceCount &&
	    !manager.device(deviceIndex)->graphRunning)
		manager.prepareDevice(deviceIndex);
	if (!manager.isDeviceReady(deviceIndex))
		return false;
	index = deviceIndex;
	return true;
}

bool CvCaptureCAM_DShow::open(int deviceIndex, int wantWidth, int wantHeight, int wantFourcc)
{
	// As in the other open; a wantFourcc of -1 tries RGB24 first.
	close();
	CaptureDeviceManager &manager = GetCaptureDeviceManager();
	const int count = manager.countDevices();
	if (count == 0 || deviceIndex < 0 || deviceIndex > count - 1)
		return false;
	if (deviceIndex < CaptureDeviceManager::kDeviceCount &&
	    !manager.device(deviceIndex)->graphRunning)
		manager.prepareDevice(deviceIndex, wantWidth, wantHeight, wantFourcc);
	if (!manager.isDeviceReady(deviceIndex))
		return false;
	index = deviceIndex;
	return true;
}

void CvCaptureCAM_DShow::close()
{
	if (index >= 0) {
		// Resetting the record stops the camera for every object that uses this index.
		GetCaptureDeviceManager().resetDevice(index);
		index = -1;
		releaseFrame();
	}
	// Clears any width, height or last size still pending from setProperty.
	width = height = lastWidth = lastHeight = -1;
}

int CvCaptureCAM_DShow::getCaptureDomain()
{
	return kCaptureDomain;
}

void CvCaptureCAM_DShow::releaseFrame()
{
	// Frees only the header and nulls frame; the pixels belong to frameBuffer_.
	cvReleaseImageHeader(&frame);
	frameBuffer_.reset();
	frameBytes_ = 0;
}

IplImage *CvCaptureCAM_DShow::retrieveFrame(int)
{
	const std::shared_ptr<CaptureDevice> record = GetCaptureDeviceManager().device(index);
	const bool ready = record && record->graphRunning;
	const int frameWidth = ready ? record->width : 0;
	const int frameHeight = ready ? record->height : 0;
	// The image is rebuilt when the record's size changes. A record that is not streaming gives
	// size 0, which releases the image and returns null.
	if (!frame || frame->width != frameWidth || frame->height != frameHeight) {
		releaseFrame();
		if (frameWidth <= 0 || frameHeight <= 0)
			return nullptr;
		// 640x480 gives 921600 bytes, the same size as FixFrameSize's buffer, so GetPixels swaps
		// buffers of equal size.
		frameBytes_ = static_cast<size_t>(frameWidth) * frameHeight * 3;
		frameBuffer_ = std::make_unique<uint8_t[]>(frameBytes_);
		frame = cvCreateImageHeader(cvSize(frameWidth, frameHeight), IPL_DEPTH_8U, 3);
	}
	// The stored frame is taken in exchange for this image's buffer, so the header follows.
	if (!GetCaptureDeviceManager().GetPixels(index, frameBuffer_, frameBytes_))
		return nullptr;
	// Re-pointed after each take, because frameBuffer_ now holds a different allocation.
	cvSetData(frame, frameBuffer_.get(), frame->width * 3);
	return frame;
}

double CvCaptureCAM_DShow::getProperty(int id)
{
	CaptureDeviceManager &manager = GetCaptureDeviceManager();
	switch (id) {
	case kPropWidth:
	case kPropHeight:
	case kPropFourcc: {
		if (!manager.isDeviceReady(index))
			return 0;
		const std::shared_ptr<CaptureDevice> record = manager.device(index);
		if (id == kPropWidth)
			return record->width;
		if (id == kPropHeight)
			return record->height;
		// Returned as a signed 32-bit value so it maps back through TruncateToLow32.
		return static_cast<int32_t>(record->subtype);
	}
	case kPropFps: {
		if (!manager.isDeviceReady(index))
			return 0;
		// Rounded, so that 30000/1001 a second reads as 30.
		const int frameTime = manager.device(index)->frameTime;
		// For a frame time of 333667: (10000000 + 166833) / 333667 gives 30.
		return frameTime > 0 ? (10000000 + frameTime / 2) / frameTime : 0;
	}
	case kPropSettingsWindow:
		return -1;
	default:
		break;
	}
	const PropertyMap map = MapProperty(id);
	long min = 0, max = 0, step = 0, current = 0, flags = 0, defaultValue = 0;
	bool read = false;
	if (map.family == Family::VideoProc)
		read = manager.getVideoProcSetting(index, map.property, min, max, step, current,
						   flags, defaultValue);
	else if (map.family == Family::CameraControl)
		read = manager.getCameraControlSetting(index, map.property, min, max, step,
						       current, flags, defaultValue);
	// -1 when the id has no family or the read fails.
	return read ? static_cast<double>(current) : -1;
}

bool CvCaptureCAM_DShow::setProperty(int id, double value)
{
	CaptureDeviceManager &manager = GetCaptureDeviceManager();
	switch (id) {
	case kPropWidth:
		// Width and height are stored apart and applied only once both are positive, so setting
		// width and then height restarts the camera once.
		width = RoundToInt(value);
		return changeSize();
	case kPropHeight:
		height = RoundToInt(value);
		return changeSize();
	case kPropFourcc:
		fourcc = TruncateToLow32(value);
		return changeSize();
	case kPropFps:
		return changeFrameRate(value);
	case kPropSettingsWindow:
		manager.openSettingsWindow(index);
		return true;
	default:
		break;
	}
	const PropertyMap map = MapProperty(id);
	if (map.family == Family::VideoProc)
		return manager.setVideoProcSetting(index, map.property, TruncateToInt(value));
	if (map.family == Family::CameraControl)
		return manager.setCameraControlSetting(index, map.property, TruncateToInt(value));
	return false;
}

bool CvCaptureCAM_DShow::changeSize()
{
	if (width <= 0 || height <= 0)
		return true;
	CaptureDeviceManager &manager = GetCaptureDeviceManager();
	const std::shared_ptr<CaptureDevice> record = manager.device(index);
	const int currentWidth = record && record->graphRunning ? record->width : 0;
	const int currentHeight = record && record->graphRunning ? record->height : 0;
	if (width != currentWidth || height != currentHeight) {
		// The rate is read before the reset discards the record and its frame time, and is then
		// asked for again.
		const int fps = static_cast<int>(getProperty(kPropFps));
		manager.resetDevice(index);
		manager.setRequestedFrameRate(index, fps);
		manager.prepareDevice(index, width, height, fourcc);
	}
	if (!manager.isDeviceReady(index))
		return false;
	lastWidth = width;
	lastHeight = height;
	// The pending values are cleared, so a later size change needs both sides again; lastWidth and
	// lastHeight stay for frame-rate restarts.
	width = height = fourcc = -1;
	return true;
}

bool CvCaptureCAM_DShow::changeFrameRate(double value)
{
	CaptureDeviceManager &manager = GetCaptureDeviceManager();
	const int fps = RoundToInt(value);
	// A rate the camera cannot give was granted as its nearest at the last restart; asking
	// for it again would only restart the stream to the same end.
	const std::shared_ptr<CaptureDevice> record = manager.device(index);
	const bool askedBefore =
	    fps > 0 && manager.isDeviceReady(index) && record && record->askedRate == fps;
	// Asking for the rate already reported does nothing.
	if (!askedBefore && static_cast<double>(fps) != getProperty(kPropFps)) {
		manager.resetDevice(index);
		manager.setRequestedFrameRate(index, fps);
		// Restarts at the last size set through changeSize, or else at the record's default try
		// values.
		if (lastWidth > 0 && lastHeight > 0)
			manager.prepareDevice(index, lastWidth, lastHeight);
		else
			manager.prepareDevice(index);
	}
	return manager.isDeviceReady(index);
}

CvCapture *createCameraCaptureDShow(int index)
{
	// The caller owns the returned object. When open fails, the unique_ptr deletes it and null is
	// returned.
	auto capture = std::make_unique<CvCaptureCAM_DShow>();
	if (!capture->open(index))
		return nullptr;
	return capture.release();
}

CvCapture *createCameraCaptureDShow(int index, int width, int height, int fourcc)
{
	auto capture = std::make_unique<CvCaptureCAM_DShow>();
	if (!capture->open(index, width, height, fourcc))
		return nullptr;
	return capture.release();
}
