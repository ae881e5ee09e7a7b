// The camera-slot exports of slots A, B and C: each picks its slot and calls the shared routine.
#include <mutex>

#include "CameraList.h"
#include "CameraProperties.h"
#include "CameraSlot.h"
#include "LibraryLoad.h"
#include "PreviewDisplay.h"
#include "Settings.h"
#include "SlotACapture.h"
#include "SlotAStillCapture.h"
#include "SlotBCCapture.h"
#include "Vimbrel.h"
#include "output/ImageCapture.h"

using namespace vimbrel;

namespace
{

// These indices also pick the callback cells below: slot B's capture loop reads cell 1 and slot
// C's reads cell 2, so the values must stay 1 for B and 2 for C.
constexpr int kSlotA = 0;
constexpr int kSlotB = 1;
constexpr int kSlotC = 2;

// Any index other than 0 or 1 falls through to slot C. For example, 5 gives SlotC().
CCameraSlot &Slot(int index)
{
	return index == kSlotA ? SlotA() : index == kSlotB ? SlotB() : SlotC();
}

// The list is read under listMutex, because an open or close on another thread may clear or refill
// it. An index outside the list gives -1: with three entries, index 3 fails and index 2 succeeds.
// A null width or height pointer is skipped, so a caller can ask for only one of them.
int GetResolution(CCameraSlot &slot, int index, int *width, int *height)
{
	std::lock_guard lock(slot.listMutex);
	if (index < 0 || index >= static_cast<int>(slot.resolutionList.size()))
		return -1;
	const CamResolutionInfo &entry = slot.resolutionList[static_cast<size_t>(index)];
	if (width)
		*width = entry.width;
	if (height)
		*height = entry.height;
	return 0;
}

// The caller's variables are written only when GetActualPreviewWidthHeight returns 0. On any other
// result they keep their old values, and that result is passed back unchanged.
int GetPreviewSize(CCameraSlot &slot, int *width, int *height)
{
	int w = 0;
	int h = 0;
	const int result = GetActualPreviewWidthHeight(slot, w, h);
	if (result == 0) {
		if (width)
			*width = w;
		if (height)
			*height = h;
	}
	return result;
}

} // namespace

// The operations that are the same body for every slot.
#define VIMBREL_SLOT_FAMILY(S, N)                                                                  \
	VIMBREL_API int QV_##S##GetVideoFormatCount(int type)                                      \
	{                                                                                          \
		return GetCamVideoFormatCount(Slot(N), type);                                      \
	}                                                                                          \
	VIMBREL_API int QV_##S##GetVideoFormatName(int formatIndex, char *name)                    \
	{                                                                                          \
		return GetVideoFormatName(Slot(N), formatIndex, name);                             \
	}                                                                                          \
	VIMBREL_API int QV_##S##GetResolutionCount(int type, int formatIndex)                      \
	{                                                                                          \
		return GetResolutionCount(Slot(N), type, formatIndex);                             \
	}                                                                                          \
	VIMBREL_API int QV_##S##GetResolution(int index, int *width, int *height)                  \
	{                                                                                          \
		return GetResolution(Slot(N), index, width, height);                               \
	}                                                                                          \
	VIMBREL_API int QV_##S##GetActualPreviewWidthHeight(int *width, int *height)               \
	{                                                                                          \
		return GetPreviewSize(Slot(N), width, height);                                     \
	}                                                                                          \
	VIMBREL_API void QV_##S##SetColorType(int type)                                            \
	{                                                                                          \
		Slot(N).ColorType = type;                                                          \
	}                                                                                          \
	VIMBREL_API void QV_##S##SetCutType(int type)                                              \
	{                                                                                          \
		SetCutType(Slot(N), type);                                                         \
	}                                                                                          \
	VIMBREL_API void QV_##S##SetRotate(int rotate)                                             \
	{                                                                                          \
		SetRotate(Slot(N), rotate);                                                        \
	}                                                                                          \
	VIMBREL_API int QV_##S##SetVideoSRGBCallBack(VideoSRGBCallBack callback)                   \
	{                                                                                          \
		g_videoSRGBCallBack[N] = callback;                                                 \
		return 0;                                                                          \
	}                                                                                          \
	VIMBREL_API int QV_##S##SetVideoSJpegCallBack(VideoSJpegCallBack callback)                 \
	{                                                                                          \
		g_videoSJpegCallBack[N] = callback;                                                \
		return 0;                                                                          \
	}                                                                                          \
	VIMBREL_API int QV_##S##GetVideoProcParms(long property, long *min, long *max,             \
						  long *defaultValue, long *value, long *flags)    \
	{                                                                                          \
		return GetVideoProcParms(Slot(N), property, min, max, defaultValue, value, flags); \
	}                                                                                          \
	VIMBREL_API int QV_##S##SetVideoProcParms(long property, long value, long flags)           \
	{                                                                                          \
		return SetVideoProcParms(Slot(N), property, value, flags);                         \
	}                                                                                          \
	VIMBREL_API int QV_##S##GetCameraCotrolParms(long property, long *min, long *max,          \
						     long *defaultValue, long *value, long *flags) \
	{                                                                                          \
		return GetCameraCotrolParms(Slot(N), property, min, max, defaultValue, value,      \
					    flags);                                                \
	}                                                                                          \
	VIMBREL_API int QV_##S##SetCameraCotrolParms(long property, long value, long flags)        \
	{                                                                                          \
		return SetCameraCotrolParms(Slot(N), property, value, flags);                      \
	}                                                                                          \
	VIMBREL_API int QV_##S##ShowCameraSettingWindow(void)                                      \
	{                                                                                          \
		return ShowCameraSettingWindow(Slot(N));                                           \
	}

// Each expansion puts the slot letter into the export names. For example, QV_BGetVideoFormatCount
// calls GetCamVideoFormatCount(SlotB(), type). The two callback setters store straight into cell
// N, the cell the slot's capture loop loads for each frame.
VIMBREL_SLOT_FAMILY(A, kSlotA)
VIMBREL_SLOT_FAMILY(B, kSlotB)
VIMBREL_SLOT_FAMILY(C, kSlotC)

#undef VIMBREL_SLOT_FAMILY

// Slot A opens through its own capture path and reads cfg.ini first; width and height come from
// there, not from the arguments.
VIMBREL_API int QV_AOpenCamera(int type, int formatIndex, int, int, HWND window)
{
	StopThreadsAtUnload();
	// The configuration is read before the open, because OpenLocked chooses the resolution from
	// g_settings.cam_width and cam_height, not from this export's own size arguments.
	LoadCfgIni();
	// Codes pass through unchanged: 0, -200, -201 or -202. A failed capture setup gives a positive
	// 204, while slots B and C report the same case as -204.
	return OpenCamera_DS(type, formatIndex, window);
}

VIMBREL_API int QV_BOpenCamera(int type, int formatIndex, int width, int height, HWND window)
{
	// Unlike slot A, B and C use the caller's width and height. ChooseResolution picks among the
	// slot's listed resolutions with them, and the stream is opened as MJPG unless the chosen
	// format is YUY2.
	return OpenCamera(SlotB(), type, formatIndex, width, height, window);
}

VIMBREL_API int QV_COpenCamera(int type, int formatIndex, int width, int height, HWND window)
{
	return OpenCamera(SlotC(), type, formatIndex, width, height, window);
}

VIMBREL_API int QV_ACloseCamera(void)
{
	// Called from slot A's frame callback, its barcode thread or a scan-progress callback, this
	// returns 0 without closing anything. A close there would wait for the very thread it runs on.
	return CloseCamera_DS();
}

VIMBREL_API int QV_BCloseCamera(void)
{
	// From slot B's own frame callback, this only clears m_captureRun and marks the thread. The
	// capture thread releases the slot once its loop ends. Elsewhere the close waits for that
	// thread before releasing the camera.
	return CloseCamera(SlotB());
}

VIMBREL_API int QV_CCloseCamera(void)
{
	return CloseCamera(SlotC());
}

// The first argument is ignored by all three captures. Slot A saves the frame its stream kept
// last, while slots B and C read a fresh frame from the capture at call time.
VIMBREL_API int QV_ACapture(int, const char *path)
{
	// -1 only when slot A is not running. Otherwise the result is 0, even when no frame was kept
	// and nothing was saved.
	return Capture_DS(path);
}

VIMBREL_API int QV_BCapture(int, const char *path)
{
	// The open-close lock is taken unless this runs on slot B's own capture thread, so a close
	// elsewhere cannot release the capture during the read. Without a frame, a null image goes to
	// the saver.
	return Capture(SlotB(), path);
}

VIMBREL_API int QV_CCapture(int, const char *path)
{
	// Slot C behaves exactly as slot B: -1 when its capture is not running, otherwise 0 whether or
	// not a file was written.
	return Capture(SlotC(), path);
}
