// The scanning library's exported functions and the callback types they take.
#pragma once

#include <cstdint>

#if defined(VIMBREL_BUILDING)
#define VIMBREL_API extern "C" __attribute__((visibility("default")))
#else
#define VIMBREL_API extern "C"
#endif

// An X11 window id; 0 is "no window".
typedef uintptr_t HWND;

/*
 * The preview window (Dec_OpenDevice, Dec_ChangeShow and the slots' opens): the library draws
 * the camera picture into the host's window from an X connection of its own, on its frame
 * threads, stretched over the window's client area (its size rounded down to multiples of 4),
 * and paints the window light grey when the camera closes. The host's video widget must:
 * - be a native X window of its own, mapped while the preview runs (Qt: WA_NativeWindow, and
 *   pass winId());
 * - never paint itself: no background, no paint of its own (Qt: WA_PaintOnScreen,
 *   WA_NoSystemBackground, WA_OpaquePaintEvent, paintEngine() returning null and an empty
 *   paintEvent), or the toolkit paints over the picture (a QLabel does not work);
 * - call Dec_ChangeShow(0), or close the device, before it destroys the window; a window
 *   destroyed under the library's feet only leaves the preview blank.
 * Set any X error or I/O error handler of the host before the first open: the library chains
 * to it for the host's own connections. An X server that goes away never ends the host through
 * the library's connections; preview and typing then stop and scanning goes on.
 */

// Texts are UTF-8; a code text is valid only during the call.
typedef void (*DecodeCallBack)(const char *code, int count, int seen);
typedef void (*CheckCameraCallBack)(int status);
typedef void (*StoreStatusCallBack)(int stage, int smallCount, int middleCount);
typedef void (*VideoSRGBCallBack)(unsigned char *pixels, int width, int height);
typedef void (*VideoSJpegCallBack)(unsigned char *jpeg, int size, int width, int height);

/* Scanner family and common operations */
VIMBREL_API int Dec_OpenDevice(HWND hwnd);
VIMBREL_API int Bar_OpenCamera(HWND hwnd);
VIMBREL_API int Dec_CloseDevice();
VIMBREL_API int Bar_CloseCamera();
VIMBREL_API int Dec_GetDeviceStatus();
VIMBREL_API int QV_GetCameraCount();
VIMBREL_API int QV_GetCameraName(int type, char *name);
VIMBREL_API void Dec_ChangeShow(HWND hwnd);
VIMBREL_API void Bar_ChangeShow(HWND hwnd);
VIMBREL_API int Dec_ShowVideoSettingWindow();
VIMBREL_API int Bar_ShowCameraSettingWindow();
VIMBREL_API int Dec_Capture(const char *path);
VIMBREL_API int Bar_Capture(const char *path);
VIMBREL_API int Dec_StartScanBarcode(int start, int outputToCursor);
VIMBREL_API int Bar_StartScanBarcode(int start, int outputToCursor);
VIMBREL_API void Dec_OutputToCursorPos(int on);
VIMBREL_API int QV_SetScanMode(int mode);
VIMBREL_API int QV_SetScanLenType(int type);
VIMBREL_API void Dec_SetTarvoType(int type);
VIMBREL_API void Bar_SetTarvoType(int type);
VIMBREL_API void Dec_SetSameCodeCheckType(int type);
VIMBREL_API void Bar_SetSameCodeCheckType(int type);
VIMBREL_API void Dec_SetSameCodeTime(int seconds);
VIMBREL_API void Bar_SetSameCodeTime(int seconds);
VIMBREL_API void Dec_SetScanSpeed(int speed);
VIMBREL_API void Bar_SetScanSpeed(int speed);
VIMBREL_API void Dec_PlayVoice(int on);
VIMBREL_API void Bar_PlayVoice(int on);
VIMBREL_API void Dec_SetSaveRecord(int on);
VIMBREL_API int QV_SetSendIntervalType(int type);
VIMBREL_API void Dec_SetSeparateSymbol(int type);
VIMBREL_API void Bar_SetSeparateSymbol(int type);
VIMBREL_API int QV_SetSendCharTime(int ms);
VIMBREL_API void Dec_SetSendCharTime(int ms);
VIMBREL_API void Bar_SetSendCharTime(int ms);
VIMBREL_API void Bar_SetDiySeparateSymbol(const char *symbol);
VIMBREL_API void Dec_SetRepeatSendCount(int n);
VIMBREL_API void Bar_SetRepeatSendCount(int n);
VIMBREL_API int QV_SetBarcodeIntervalTime(int value);
VIMBREL_API void Bar_SetBarcodeIntervalTime(int value);
VIMBREL_API void Dec_SetLedMode(int mode);
VIMBREL_API void Dec_SetStoreMode(int mode);
VIMBREL_API void Dec_SetSmallCodeCount(int n);
VIMBREL_API void Dec_SetMiddleCodeCount(int n);
VIMBREL_API void Dec_SetScanProgress(int progress);
VIMBREL_API void Dec_SetStoreInOrOut(int inOrOut);
VIMBREL_API void Dec_SetStoreNumbers(const char *text);
VIMBREL_API int QV_SetDecodeCallBack(DecodeCallBack cb);
VIMBREL_API int Dec_SetDecodeCallBack(DecodeCallBack cb);
VIMBREL_API int Bar_SetResultCallBack(DecodeCallBack cb);
VIMBREL_API int Dec_SetStoreStatusCallBack(StoreStatusCallBack cb);
VIMBREL_API int QV_SetCheckCameraCallBack(CheckCameraCallBack cb);
VIMBREL_API int Dec_SetCheckCameraCallBack(CheckCameraCallBack cb);
VIMBREL_API int Bar_SetCheckCameraCallBack(CheckCameraCallBack cb);

/* Camera-slot family: the same eighteen operations for slots A, B and C */
#define VIMBREL_SLOT_EXPORTS(S)                                                                    \
	VIMBREL_API int QV_##S##GetVideoFormatCount(int type);                                       \
	VIMBREL_API int QV_##S##GetVideoFormatName(int formatIndex, char *name);                     \
	VIMBREL_API int QV_##S##GetResolutionCount(int type, int formatIndex);                       \
	VIMBREL_API int QV_##S##GetResolution(int index, int *width, int *height);                   \
	VIMBREL_API int QV_##S##GetActualPreviewWidthHeight(int *width, int *height);                \
	VIMBREL_API int QV_##S##OpenCamera(int type, int formatIndex, int width, int height,         \
					   HWND window);                                             \
	VIMBREL_API int QV_##S##CloseCamera();                                                       \
	VIMBREL_API int QV_##S##Capture(int ignored, const char *path);                              \
	VIMBREL_API void QV_##S##SetColorType(int type);                                             \
	VIMBREL_API void QV_##S##SetCutType(int type);                                               \
	VIMBREL_API void QV_##S##SetRotate(int rotate);                                              \
	VIMBREL_API int QV_##S##SetVideoSRGBCallBack(VideoSRGBCallBack callback);                    \
	VIMBREL_API int QV_##S##SetVideoSJpegCallBack(VideoSJpegCallBack callback);                  \
	VIMBREL_API int QV_##S##GetVideoProcParms(long property, long *min, long *max,               \
						  long *defaultValue, long *value, long *flags);     \
	VIMBREL_API int QV_##S##SetVideoProcParms(long property, long value, long flags);            \
	VIMBREL_API int QV_##S##GetCameraCotrolParms(long property, long *min, long *max,            \
						     long *defaultValue, long *value, long *flags);  \
	VIMBREL_API int QV_##S##SetCameraCotrolParms(long property, long value, long flags);         \
	VIMBREL_API int QV_##S##ShowCameraSettingWindow();

VIMBREL_SLOT_EXPORTS(A)
VIMBREL_SLOT_EXPORTS(B)
VIMBREL_SLOT_EXPORTS(C)

#undef VIMBREL_SLOT_EXPORTS

/* PDF functions */
VIMBREL_API int pdf_start(const char *pdfPath);
VIMBREL_API int pdf_addPage(const char *imagePath);
VIMBREL_API int pdf_addPageEx(const char *imagePath);
VIMBREL_API int pdf_end();
VIMBREL_API int AddImageFileToPDF(const char *imagePath);
VIMBREL_API int CombineToPDF(const char *pdfPath);
VIMBREL_API int ImageToPdf(const char *imagePath, const char *pdfPath);
