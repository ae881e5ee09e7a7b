// Slot A's capture: open, close and the stream.
//
// The capture service stands in for the capture graph: opening the device binds the capture
// filter, setFormat picks the stream capability, and the stream hands every frame to slot A's
// frame callback as the Sample Grabber would.
#include "SlotACapture.h"

#include <chrono>
#include <string>
#include <thread>

#include "CameraList.h"
#include "CameraProperties.h"
#include "CameraSlot.h"
#include "LibraryLog.h"
#include "PreviewDisplay.h"
#include "Settings.h"
#include "Zeda.h"
#include "platform/TextCodec.h"
#include "scan/DecodePasses.h"
#include "scan/FramePipeline.h"
#include "scan/KeyboardOutput.h"
#include "scan/ScanState.h"

namespace vimbrel
{

namespace
{

constexpr int kOpenFailed = 204;
constexpr int kNullPointerStatus = static_cast<int>(0x80004003u); // E_POINTER

// The symbologies the scanner decodes, in the order they are switched on.
constexpr int kEnabledTypes[] = {ZEDA_TYPE_EAN13,   ZEDA_TYPE_CODE128, ZEDA_TYPE_CODE39,
                                 ZEDA_TYPE_CODE93,  ZEDA_TYPE_ITF,     ZEDA_TYPE_QR,
                                 ZEDA_TYPE_MICROQR, ZEDA_TYPE_PDF417,  ZEDA_TYPE_DATAMATRIX};

void Log(const std::string &text)
{
	WriteLibraryLog(std::string_view(text));
}

void LogStatus(const char *prefix, int status)
{
	Log(prefix + std::to_string(status));
}

void Pause(int milliseconds)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void StartEngine(CCameraSlot &slot)
{
	slot.engineStartResult = ZediInit("Vimbrel");
	ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000);
	for (int type : kEnabledTypes)
		ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 1);
	LogStatus("scanInitRet:", slot.engineStartResult);
}

// The close waits for the barcode thread and the stream; from one of those threads (a host
// callback) it would wait for itself, and from a callback of Dec_SetScanProgress for a pass
// that waits for that callback, so opens and closes are refused there.
bool OnSlotThread()
{
	return InFrameCallback() || BarcodeThread::onBarcodeThread() || InScanProgressCallback();
}

void CloseLocked()
{
	CCameraSlot &slot = SlotA();
	Log("CloseCamera_DS->start");
	EndSettingsWindows(slot);

	if (slot.barcodeThread) {
		slot.barcodeThread->requestStop();
		Log("CloseCamera->BarcodeThread is running....");
		slot.barcodeThread->waitForExit();
		slot.barcodeThread.reset();
		Log("CloseCamera->BarcodeThread end");
	}

	StopSendCodeThread();

	StopPreview();
	Pause(50);
	slot.captureFilter.reset();

	slot.m_captureRun = 0;
	slot.heldDevice = -1;
	slot.frameCounter = 0;

	DeleteDisplaySurfaces(slot);
	Pause(20);

	slot.decoderImage.release();
	slot.displayImage.release();
	slot.m_grayBuffer.reset();
	ClearSentCodes();
	{
		std::lock_guard lock(slot.listMutex);
		slot.resolutionList.clear();
	}
	if (slot.window)
		PaintWindowGrey(slot);

	Log("CloseCamera_DS->end");
}

// Sets the capture up as the graph building does; 0, or the failing step's log text and status.
int BuildCapture(CCameraSlot &slot, int position, const CamResolutionInfo &chosen)
{
	const int bound = BindCaptureFilter(position, slot.captureFilter);
	if (bound < 0) {
		LogStatus("OpenCamera_DS->Open6:", bound);
		return kOpenFailed;
	}
	if (!slot.captureFilter) {
		// Adding a filter that was never bound fails as a null pointer does.
		LogStatus("OpenCamera_DS->Open7:", kNullPointerStatus);
		return kOpenFailed;
	}
	const CaptureStatus format =
	    slot.captureFilter->setFormatSize(chosen.capsIndex, chosen.width, chosen.height);
	if (format != CaptureStatus::Ok) {
		LogStatus("OpenCamera_DS->Open10:", StatusCode(format));
		return kOpenFailed;
	}
	return 0;
}

int OpenLocked(int type, int formatIndex, HWND window)
{
	CCameraSlot &slot = SlotA();
	Log("OpenCamera_DS -> start");
	if (slot.m_captureRun == 1)
		CloseLocked();

	const int position = CameraTypeToDeviceIndex(slot, type);
	if (position < 0) {
		Log("OpenCamera_DS -> No camera!");
		return -200;
	}

	bool haveResolutions = false;
	{
		std::lock_guard lock(slot.listMutex);
		haveResolutions = !slot.resolutionList.empty();
	}
	if (!haveResolutions) {
		if (GetCamVideoFormatCount(slot, type) <= 0) {
			Log("OpenCamera_DS -> GetVideoFormatCount fail!");
			return -201;
		}
		if (GetResolutionCount(slot, type, formatIndex) <= 0) {
			Log("OpenCamera_DS -> GetResolutionCount fail!");
			return -202;
		}
	}

	slot.cameraType = type;
	slot.window = window;
	CamResolutionInfo chosen;
	{
		std::lock_guard lock(slot.listMutex);
		slot.selectedResolution =
		    ChooseResolution(slot.resolutionList, g_settings.cam_width, g_settings.cam_height);
		chosen = slot.resolutionList[static_cast<size_t>(slot.selectedResolution)];
	}
	Log("pre,preh:" + std::to_string(chosen.width) + "," + std::to_string(chosen.height));

	if (BuildCapture(slot, position, chosen) != 0) {
		slot.captureFilter.reset();
		Log("OpenCamera_DS -> failed to open!");
		return kOpenFailed;
	}

	// No renderer window of its own is ever shown: the library draws the preview itself.
	Log("pVideoWindow set");
	Log("pVideoWindow release");

	// Turned a quarter, the picture's display size swaps; the images and the grey image keep
	// the camera's size, since the pipeline copies frames as they come.
	const int rotation = slot.rotation;
	slot.displayWidth = (rotation == 1 || rotation == 3) ? chosen.height : chosen.width;
	slot.displayHeight = (rotation == 1 || rotation == 3) ? chosen.width : chosen.height;
	slot.decoderImage.create(chosen.height, chosen.width, CV_8UC3);
	slot.displayImage.create(chosen.height, chosen.width, CV_8UC3);
	slot.m_grayBuffer = std::make_unique<GreyFrameHandOff>();
	slot.m_grayBuffer->reserve(chosen.width, chosen.height);

	// A stream that cannot start is a failed open: reporting success would leave the host
	// waiting for frames that never come.
	if (StartPreview() == 0) {
		slot.captureFilter.reset();
		slot.decoderImage.release();
		slot.displayImage.release();
		slot.m_grayBuffer.reset();
		Log("OpenCamera_DS -> failed to open!");
		return kOpenFailed;
	}
	StartEngine(slot);

	if (window) {
		DeleteDisplaySurfaces(slot);
		CreateDisplaySurfaces(slot);
		slot.displayFlag = 1;
	}

	slot.m_captureRun = 1;
	slot.heldDevice = position;
	if (type == 0) {
		if (!slot.barcodeThread)
			slot.barcodeThread = std::make_unique<BarcodeThread>(*slot.m_grayBuffer);
		slot.barcodeThread->start();
		StartSendCodeThread();
	}

	Log("OpenCamera_DS -> end");
	return 0;
}

} // namespace

int OpenCamera_DS(int type, int formatIndex, HWND window)
{
	if (OnSlotThread()) {
		Log("OpenCamera_DS -> start");
		Log("OpenCamera_DS -> failed to open!");
		return kOpenFailed;
	}
	std::lock_guard lock(SlotA().openCloseMutex);
	return OpenLocked(type, formatIndex, window);
}

int CloseCamera_DS()
{
	if (OnSlotThread()) {
		Log("CloseCamera_DS->start");
		Log("CloseCamera_DS->end");
		return 0;
	}
	std::lock_guard lock(SlotA().openCloseMutex);
	CloseLocked();
	return 0;
}

int StartPreview()
{
	CCameraSlot &slot = SlotA();
	Log("StartPreview start");
	if (!slot.captureFilter)
		return 0;
	const CaptureStatus status =
	    slot.captureFilter->start([](const uint8_t *frame, size_t length) {
		    SampleGrabberCBA().BufferCB(0.0, frame, static_cast<long>(length));
	    });
	if (status != CaptureStatus::Ok) {
		slot.captureFilter->stop();
		LogStatus("StartPreview->02 error:", StatusCode(status));
		return 0;
	}
	Log("StartPreview end");
	return 1;
}

int StopPreview()
{
	CCameraSlot &slot = SlotA();
	Log("StopPreview start");
	if (!slot.captureFilter) {
		Log("StopPreview-> m_pGraphBuilder is NULL");
		return 0;
	}
	slot.captureFilter->stop();
	Log("StopPreview end");
	return 1;
}

int OpenScannerDevice(HWND window)
{
	CCameraSlot &slot = SlotA();
	if (OnSlotThread())
		return OpenCamera_DS(0, 0, window) != 0 ? -104 : 0;
	std::lock_guard lock(slot.openCloseMutex);
	if (GetCameraCount(slot) <= 0)
		return -100;
	const int formats = GetCamVideoFormatCount(slot, 0);
	if (formats <= 0)
		return -101;
	int chosen = 0;
	for (int i = 0; i < formats; ++i) {
		char name[16] = {};
		GetVideoFormatName(slot, i, name);
		if (Utf8ToUtf16(name) == u"MJPG") {
			chosen = i;
			break;
		}
	}
	LoadCfgIni();
	return OpenLocked(0, chosen, window) != 0 ? -104 : 0;
}

} // namespace vimbrel
