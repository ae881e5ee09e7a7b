// The camera slot object: everything that belongs to one camera, and the three slots A, B, C.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "PreviewScale.h"
#include "VideoCapture.h"
#include "Vimbrel.h"
#include "platform/Capture.h"
#include "platform/PreviewWindow.h"
#include "platform/SettingsProgram.h"
#include "scan/BarcodeThread.h"
#include "scan/GreyFrameHandOff.h"
#include "scan/ScanState.h"

namespace vimbrel
{

// One listed scanner camera.
struct ImgDeviceInfo {
	std::u16string vidpid; // "VID_XXXX&PID_XXXX", upper case
	std::u16string name;   // friendly name
	int index = -1;        // position in the capture service's listing
};

// One capture size of a format.
struct CamResolutionInfo {
	int width = 0;
	int height = 0;
	int capsIndex = 0; // the capability that first offered the size
	// The sizes that capability takes: a camera of size ranges takes any size on its steps.
	CaptureCapability offered;
};

// The object never copies or moves; three of them live from load to unload.
//
// Threads: the caller's thread opens, closes and lists (opens and closes of one slot are
// serialised by openCloseMutex; the lists are guarded by listMutex); the streaming thread runs
// the frame pipeline between the open's StartPreview and the close's StopPreview, and reads
// only what the open made before it and the close frees after it; the barcode thread reads the
// grey image through m_grayBuffer.
class CCameraSlot : public cv::VideoCapture
{
public:
	CCameraSlot();
	~CCameraSlot() override;

	cv::Mat frameImage; // frame read through the capture layer (slots B and C)
	cv::Mat
	    decoderImage; // only its size counts: the size under which the grey image is decoded
	cv::Mat displayImage; // the current frame, 24-bit BGR, in the frame's row order

	std::thread captureThread; // the capture thread of slots B and C
	// The capture thread says here that its loop has ended, so a close can bound its wait.
	std::mutex captureEndMutex;
	std::condition_variable captureEnd;
	bool captureEnded = false; /* guarded by captureEndMutex */
	// The capture thread and a capture on the caller's thread read the capture in turn.
	std::mutex captureReadMutex;

	// The barcode thread started by an open of camera type 0 (null: none). It carries the run
	// flag and the stop request (m_barcodeRun, m_barcodeStop) and decodes from m_grayBuffer.
	std::unique_ptr<BarcodeThread> barcodeThread;
	// The grey image of the current frame, handed to the barcode thread one whole frame at a
	// time; made at open with room for the decoder size, freed at close.
	std::unique_ptr<GreyFrameHandOff> m_grayBuffer;

	std::mutex listMutex;
	std::vector<ImgDeviceInfo> deviceList;         /* guarded by listMutex */
	std::vector<uint32_t> formatList;              /* guarded by listMutex; FOURCC subtypes */
	std::vector<CamResolutionInfo> resolutionList; /* guarded by listMutex */
	int selectedResolution = 0;                    /* guarded by listMutex */

	// The open camera and its stream (the capture graph of slot A); null while closed.
	std::unique_ptr<CaptureDevice> captureFilter;

	std::vector<int> CandidateAreas;
	// The analysis's own contour lists hold the contours; valid only during an analysis.
	std::vector<const std::vector<cv::Point> *> CandidateContours;
	const int ImageDpi = 200;
	int engineStartResult = 0;

	std::atomic<int> m_captureRun{0};
	// Listing position of the camera this slot streams while open, -1 while closed: another
	// slot asking for a camera of the same type is given one that no slot holds.
	std::atomic<int> heldDevice{-1};
	int frameCounter = 0; // streaming thread while open; the close resets it after the stop
	int readFailureCounter = 0; // streaming threads only, one stream at a time
	std::atomic<int> displayFlag{0};

	int cameraType = -1;
	HWND window = 0;
	std::atomic<int> rotation{0};
	int displayWidth = 800;
	int displayHeight = 600;
	std::atomic<int> m_pauseFrames{0};
	std::atomic<int> CutType{0};
	int ImageFormat = 0;
	std::atomic<int> ColorType{0};
	const int JpegQuality = 65;

	// The document region: written by the frame analysis on the frame thread, read whole by
	// the captures on the host's threads.
	std::mutex regionMutex;
	cv::Point RegionCorners[4]; /* guarded by regionMutex */
	cv::Rect RegionBounds;      /* guarded by regionMutex */
	cv::Size RegionSize;        /* guarded by regionMutex */
	int RegionAngle = 0;        /* guarded by regionMutex */
	cv::Rect CustomRegion;

	// Opens and closes of this slot from different threads run one after the other.
	std::mutex openCloseMutex;
	// The settings windows that are up for this slot's camera; its close ends them.
	std::vector<std::shared_ptr<SettingsWindowEnd>> settingsWindows; /* guarded by openCloseMutex */

	// The preview: a frame is drawn under drawMutex, and the window and the surfaces are
	// replaced only under it, so a rebuild waits for the frame being drawn. The open sets the
	// window before its stream starts.
	std::mutex drawMutex;
	std::unique_ptr<PreviewWindow> previewSurfaces; /* guarded by drawMutex */
	cv::Mat previewScaled;                          /* guarded by drawMutex */
	PreviewScaleTables previewScale;                /* guarded by drawMutex */
	std::vector<OutlineSegment> previewSegments;    /* guarded by drawMutex */
	std::vector<BarOverlay> previewOverlay;         /* guarded by drawMutex */
};

// The three slots, made on first use in the order A, B, C.
CCameraSlot &SlotA();
CCameraSlot &SlotB();
CCameraSlot &SlotC();

// The frame-callback cells of the slots (0 A, 1 B, 2 C), library-wide beside the slots.
extern std::atomic<VideoSRGBCallBack> g_videoSRGBCallBack[3];
extern std::atomic<VideoSJpegCallBack> g_videoSJpegCallBack[3];

} // namespace vimbrel
