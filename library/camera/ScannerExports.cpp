// The scanner family's camera exports and slot A's JPEG-frame callback.
#include "CameraList.h"
#include "CameraSlot.h"
#include "PreviewDisplay.h"
#include "SlotACapture.h"
#include "SlotAStillCapture.h"
#include "Vimbrel.h"

using namespace vimbrel;

VIMBREL_API int Dec_OpenDevice(HWND hwnd)
{
	return OpenScannerDevice(hwnd);
}

VIMBREL_API int Bar_OpenCamera(HWND hwnd)
{
	return OpenScannerDevice(hwnd);
}

VIMBREL_API int Dec_CloseDevice()
{
	// The result of CloseCamera_DS is not looked at, so closing always reports 0.
	CloseCamera_DS();
	return 0;
}

VIMBREL_API int Bar_CloseCamera()
{
	return Dec_CloseDevice();
}

VIMBREL_API int Dec_GetDeviceStatus()
{
	// Reports 0 when slot A counts no camera, 2 while its capture runs (any nonzero m_captureRun),
	// and 1 otherwise.
	if (GetCameraCount(SlotA()) == 0)
		return 0;
	return SlotA().m_captureRun ? 2 : 1;
}

VIMBREL_API int QV_GetCameraCount()
{
	return GetCameraCount(SlotA());
}

VIMBREL_API int QV_GetCameraName(int type, char *name)
{
	return GetCameraName(type, name);
}

VIMBREL_API int QV_ASetVideoSJpegCallBack(VideoSJpegCallBack callback)
{
	// Entry 0 belongs to slot A, and setting it replaces whatever callback was there before.
	g_videoSJpegCallBack[0] = callback;
	return 0;
}

VIMBREL_API int Dec_Capture(const char *path)
{
	return Capture_DS(path);
}

VIMBREL_API int Bar_Capture(const char *path)
{
	return Capture_DS(path);
}

VIMBREL_API void Dec_ChangeShow(HWND hwnd)
{
	// Both export families move the same slot A preview.
	ChangeShow(hwnd);
}

VIMBREL_API void Bar_ChangeShow(HWND hwnd)
{
	ChangeShow(hwnd);
}
