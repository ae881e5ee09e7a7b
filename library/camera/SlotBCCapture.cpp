// Slots B and C: the second capture path, through the capture layer, with a capture thread per
// slot; and the scanning capture thread on slot A's objects.
//
// Scanning stays with slot A: an open of slot B or C, whatever its camera type, starts no
// barcode thread and no output thread, and its close leaves slot A's barcode thread, output
// thread and time-window history alone, so a host that streams a second camera beside the
// scanner never loses or retypes a code of slot A.
#include "SlotBCCapture.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CameraList.h"
#include "CameraProperties.h"
#include "CameraSlot.h"
#include "LibraryLoad.h"
#include "LibraryLog.h"
#include "PreviewDisplay.h"
#include "Settings.h"
#include "Zeda.h"
#include "output/ImageCapture.h"
#include "platform/TextCodec.h"
#include "scan/FrameAnalysis.h"
#include "scan/FramePipeline.h"

namespace vimbrel
{

namespace
{

constexpr auto kThreadWait = std::chrono::milliseconds(5000);

// The symbologies the scanner decodes, in the order they are switched on.
constexpr int kEnabledTypes[] = {ZEDA_TYPE_EAN13,   ZEDA_TYPE_CODE128, ZEDA_TYPE_CODE39,
				 ZEDA_TYPE_CODE93,  ZEDA_TYPE_ITF,     ZEDA_TYPE_QR,
				 ZEDA_TYPE_MICROQR, ZEDA_TYPE_PDF417,  ZEDA_TYPE_DATAMATRIX};

// The slot whose capture thread this is (null elsewhere): that thread must not open, close or
// wait for its own slot from inside a host callback.
thread_local CCameraSlot *t_captureSlot = nullptr;
// Set when a frame callback closed its own slot: the thread releases the slot once its loop
// has ended, since nobody else waits for it to do so.
thread_local bool t_closedInCallback = false;

void Log(const std::string &text)
{
	WriteLibraryLog(std::string_view(text));
}

void Pause(int milliseconds)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int CallbackCell(CCameraSlot &slot)
{
	return &slot == &SlotB() ? 1 : 2;
}

void StartEngine(CCameraSlot &slot)
{
	slot.engineStartResult = ZediInit("Vimbrel");
	Log("scanInitRet:" + std::to_string(slot.engineStartResult));
	ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000);
	for (int type : kEnabledTypes)
		ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 1);
}

// Opens the slot's capture through a temporary that hands its share over to the slot.
void OpenCapture(CCameraSlot &slot, int device, int width, int height, int fourcc)
{
	static_cast<cv::VideoCapture &>(slot) = cv::VideoCapture(device, width, height, fourcc);
}

// Waits for the slot's capture thread to end its loop, at most the bound; then joins it. A
// thread held up longer (in a host callback, or in a read of a dying camera) is still waited
// for: the capture and the images it uses are released only after it has gone.
void JoinCaptureThread(CCameraSlot &slot)
{
	{
		std::unique_lock lock(slot.captureEndMutex);
		slot.captureEnd.wait_for(lock, kThreadWait, [&] { return slot.captureEnded; });
	}
	slot.captureThread.join();
}

void MarkCaptureEnded(CCameraSlot &slot)
{
	{
		std::lock_guard lock(slot.captureEndMutex);
		slot.captureEnded = true;
	}
	slot.captureEnd.notify_all();
}

// Turns the frame by quarter turns clockwise into turned (work holds the transposition).
const cv::Mat &Turn(const cv::Mat &frame, int rotation, cv::Mat &work, cv::Mat &turned)
{
	switch (rotation) {
	case 1:
		cv::transpose(frame, work);
		cv::flip(work, turned, 1);
		return turned;
	case 2:
		cv::flip(frame, turned, -1);
		return turned;
	case 3:
		cv::transpose(frame, work);
		cv::flip(work, turned, 0);
		return turned;
	default:
		return frame;
	}
}

void ReleaseCamera(CCameraSlot &slot);

void RunCaptureLoop(CCameraSlot &slot)
{
	t_captureSlot = &slot;
	const int cell = CallbackCell(slot);
	cv::Mat work;
	cv::Mat turned;
	std::vector<uint8_t> jpeg;
	while (slot.m_captureRun) {
		bool read = false;
		{
			std::lock_guard lock(slot.captureReadMutex);
			read = slot.read(slot.frameImage);
		}
		if (!read)
			break;
		if (slot.m_pauseFrames)
			continue;

		const cv::Mat &frame = Turn(slot.frameImage, slot.rotation, work, turned);
		cv::flip(frame, slot.displayImage, 0);
		// A callback may close the slot: the frame goes no further.
		if (VideoSRGBCallBack rgb = g_videoSRGBCallBack[cell].load())
			rgb(frame.data, frame.cols, frame.rows);
		if (!slot.m_captureRun)
			break;
		if (VideoSJpegCallBack jpegCallBack = g_videoSJpegCallBack[cell].load()) {
			EncodeFrameJpeg(jpeg, frame);
			jpegCallBack(jpeg.data(), static_cast<int>(jpeg.size()), frame.cols, frame.rows);
		}
		if (!slot.m_captureRun)
			break;
		if (slot.displayFlag)
			DrawFrame(slot, slot.displayImage);
		Pause(30);
	}
	if (t_closedInCallback) {
		t_closedInCallback = false;
		ReleaseCamera(slot);
	}
	MarkCaptureEnded(slot);
}

bool StartCaptureThread(CCameraSlot &slot, void (*procedure)())
{
	{
		std::lock_guard lock(slot.captureEndMutex);
		slot.captureEnded = false;
	}
	for (int attempt = 0; attempt < 2; ++attempt) {
		try {
			slot.captureThread = std::thread(procedure);
			return true;
		} catch (const std::system_error &) {
			// tried once more
		}
	}
	return false;
}

void CloseLocked(CCameraSlot &slot)
{
	Log("CloseCamera->start");
	EndSettingsWindows(slot);
	if (slot.barcodeThread) {
		slot.barcodeThread->requestStop();
		Log("CloseCamera->BarcodeThread is running....");
		slot.barcodeThread->waitForExit();
		slot.barcodeThread.reset();
		Log("CloseCamera->BarcodeThread end");
	}

	slot.m_captureRun = 0;
	Pause(300);

	if (slot.captureThread.joinable()) {
		Log("CloseCamera->proc is running....");
		JoinCaptureThread(slot);
		Log("CloseCamera->proc end");
	}
	ReleaseCamera(slot);
}

// The second half of a close, once the capture thread has left its loop: on the closing
// thread, or on the capture thread itself after a close from its own callback. Those two never
// overlap: an open or close joins the capture thread before it touches the slot.
void ReleaseCamera(CCameraSlot &slot)
{
	slot.captureFilter.reset();
	{
		// A capture on the host's thread may still be reading.
		std::lock_guard lock(slot.captureReadMutex);
		if (slot.isOpened())
			slot.release();
	}
	slot.heldDevice = -1;

	slot.frameCounter = 0;
	DeleteDisplaySurfaces(slot);
	slot.displayFlag = 0;
	Pause(20);

	slot.decoderImage.release();
	slot.displayImage.release();
	slot.frameImage.release();
	slot.m_grayBuffer.reset();
	{
		std::lock_guard lock(slot.listMutex);
		slot.resolutionList.clear();
	}
	if (slot.window)
		PaintWindowGrey(slot);
	Log("toCloseCamera->end");
}

int OpenLocked(CCameraSlot &slot, int type, int formatIndex, int width, int height, HWND window)
{
	Log("OpenCamera start");
	if (slot.m_captureRun)
		CloseLocked(slot);
	// A thread whose callback closed the slot: its release is done, or done soon.
	if (slot.captureThread.joinable())
		JoinCaptureThread(slot);

	const int device = CameraTypeToDeviceIndex(slot, type);
	if (device < 0) {
		Log("OpenCamera -> No camera!");
		return -200;
	}

	bool haveResolutions = false;
	{
		std::lock_guard lock(slot.listMutex);
		haveResolutions = !slot.resolutionList.empty();
	}
	if (!haveResolutions) {
		if (GetCamVideoFormatCount(slot, type) <= 0) {
			Log("OpenCamera -> GetVideoFormatCount fail!");
			return -201;
		}
		if (GetResolutionCount(slot, type, formatIndex) <= 0) {
			Log("OpenCamera -> GetResolutionCount fail!");
			return -202;
		}
	}

	CamResolutionInfo chosen;
	uint32_t subtype = 0;
	{
		std::lock_guard lock(slot.listMutex);
		// A format the slot never listed cannot be opened.
		if (formatIndex < 0 || formatIndex >= static_cast<int>(slot.formatList.size())) {
			Log("OpenCamera -> GetVideoFormatCount fail!");
			return -201;
		}
		subtype = slot.formatList[static_cast<size_t>(formatIndex)];
		slot.cameraType = type;
		slot.window = window;
		slot.selectedResolution = ChooseResolution(slot.resolutionList, width, height);
		chosen = slot.resolutionList[static_cast<size_t>(slot.selectedResolution)];
	}

	const int fourcc = static_cast<int>(SubtypeToFourccName(subtype) == u"YUY2" ? kFourccYuy2
										   : kFourccMjpg);
	OpenCapture(slot, device, chosen.width, chosen.height, fourcc);
	if (!slot.isOpened()) {
		slot.release();
		OpenCapture(slot, device, chosen.width, chosen.height, fourcc);
		if (!slot.isOpened()) {
			slot.release();
			Log("OpenCamera -> failed to open!");
			return -204;
		}
	}

	const bool quarter = slot.rotation == 1 || slot.rotation == 3;
	slot.displayWidth = quarter ? chosen.height : chosen.width;
	slot.displayHeight = quarter ? chosen.width : chosen.height;

	if (window) {
		DeleteDisplaySurfaces(slot);
		CreateDisplaySurfaces(slot);
	}

	if (slot.decoderImage.empty())
		slot.decoderImage.create(slot.displayHeight, slot.displayWidth, CV_8UC3);
	if (slot.displayImage.empty())
		slot.displayImage.create(slot.displayHeight, slot.displayWidth, CV_8UC3);
	if (!slot.m_grayBuffer)
		slot.m_grayBuffer = std::make_unique<GreyFrameHandOff>();

	StartEngine(slot);

	slot.m_captureRun = 1;
	slot.heldDevice = device;

	if (!slot.captureFilter)
		BindCaptureFilter(device, slot.captureFilter);
	Log("OpenCamera success");

	StopThreadsAtUnload();
	if (!slot.captureThread.joinable())
		StartCaptureThread(slot, &slot == &SlotB() ? CaptureProcB : CaptureProcC);

	if (window)
		slot.displayFlag = 1;
	Log("OpenCamera end");
	return 0;
}

} // namespace

int OpenCamera(CCameraSlot &slot, int type, int formatIndex, int width, int height, HWND window)
{
	if (t_captureSlot == &slot) {
		Log("OpenCamera start");
		Log("OpenCamera -> failed to open!");
		return -204;
	}
	std::lock_guard lock(slot.openCloseMutex);
	return OpenLocked(slot, type, formatIndex, width, height, window);
}

int CloseCamera(CCameraSlot &slot)
{
	if (t_captureSlot == &slot) {
		// From the slot's own frame callback the close cannot wait for its own thread: the
		// thread ends its loop when the callback returns and then releases the slot itself.
		Log("CloseCamera->start");
		slot.m_captureRun = 0;
		t_closedInCallback = true;
		return 0;
	}
	std::lock_guard lock(slot.openCloseMutex);
	CloseLocked(slot);
	return 0;
}

int Capture(CCameraSlot &slot, const char *path)
{
	Log("Capture start");
	// Inside the slot's own frame callback the slot cannot close under us, and a close waiting
	// for this thread holds the open-close lock.
	std::unique_lock<std::mutex> lock(slot.openCloseMutex, std::defer_lock);
	if (t_captureSlot != &slot)
		lock.lock();
	if (!slot.m_captureRun)
		return -1;

	cv::Mat frame;
	{
		std::lock_guard readLock(slot.captureReadMutex);
		slot.read(frame);
	}
	// Bottom row first, as slot A's frames reach the savers. Without a frame the saver only
	// removes an earlier file, the host's one sign of a failed capture.
	if (!frame.empty())
		cv::flip(frame, frame, 0);
	SaveCapture(slot, frame.empty() ? nullptr : frame.data, frame.cols, frame.rows,
	            Utf8ToUtf16(path ? path : ""));
	Log("Capture end");
	return 0;
}

void CaptureProcB()
{
	RunCaptureLoop(SlotB());
}

void CaptureProcC()
{
	RunCaptureLoop(SlotC());
}

void CaptureProcA()
{
	CCameraSlot &slot = SlotA();
	t_captureSlot = &slot;
	cv::Mat grey;
	while (slot.m_captureRun) {
		bool read = false;
		{
			std::lock_guard lock(slot.captureReadMutex);
			read = slot.read(slot.frameImage);
		}
		if (!read) {
			if (++slot.readFailureCounter > 30) {
				slot.readFailureCounter = 0;
				if (CheckCameraCallBack callback = g_settings.checkCameraCallBack.load())
					callback(2);
			}
			Log("read data error num1:" + std::to_string(slot.readFailureCounter));
			continue;
		}
		if (++slot.frameCounter > 200000)
			slot.frameCounter = 50;
		if (slot.m_pauseFrames)
			continue;

		cv::cvtColor(slot.frameImage, grey, cv::COLOR_BGR2GRAY);
		if (slot.m_grayBuffer)
			slot.m_grayBuffer->putFrame(grey.data, grey.cols, grey.rows);
		cv::flip(slot.frameImage, slot.displayImage, 0);
		if (slot.CutType == 1 && g_settings.ScanMode == 1 && slot.frameCounter % 2 == 0)
			FindDocumentRegion(slot, slot.displayImage);
		if (slot.displayFlag)
			DrawFrame(slot, slot.displayImage);
		Pause(60);
	}
	MarkCaptureEnded(slot);
}

void StopSlotForUnload(CCameraSlot &slot)
{
	slot.m_captureRun = 0;
	if (slot.captureThread.joinable() && t_captureSlot != &slot)
		slot.captureThread.join();
	slot.captureFilter.reset();
	if (slot.isOpened())
		slot.release();
	slot.heldDevice = -1;
}

} // namespace vimbrel
