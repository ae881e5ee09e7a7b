// Slot A's frame pipeline and the result overlay.
#include "FramePipeline.h"

#include <algorithm>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "LibraryLog.h"
#include "Settings.h"
#include "camera/CameraSlot.h"
#include "camera/PreviewDisplay.h"
#include "scan/FrameAnalysis.h"
#include "scan/GrayFromBgrMean.h"
#include "scan/ScanRules.h"

namespace vimbrel
{

namespace
{

// The counter starts again above its limit at an even value, so every-second-frame work keeps
// its rhythm.
constexpr int kFrameCounterLimit = 200000;
constexpr int kFrameCounterRestart = 20;
constexpr int kReadFailuresPerReport = 30;

thread_local bool t_inFrameCallback = false;

// The destructor clears the flag on every return of BufferCB, including the early ones.
struct FrameCallbackScope {
	FrameCallbackScope() { t_inFrameCallback = true; }
	~FrameCallbackScope() { t_inFrameCallback = false; }
	FrameCallbackScope(const FrameCallbackScope &) = delete;
	FrameCallbackScope &operator=(const FrameCallbackScope &) = delete;
};

} // namespace

bool InFrameCallback()
{
	return t_inFrameCallback;
}

CSampleGrabberCBA &SampleGrabberCBA()
{
	static CSampleGrabberCBA object;
	return object;
}

// Steps in order: count the frame, honour the pause, check the sample size, make the grey and
// display images, then analyse, draw and send.
int32_t CSampleGrabberCBA::BufferCB(double, const uint8_t *buffer, long length)
{
	const FrameCallbackScope scope;
	// A null or empty sample counts as a read failure and returns kEPointer, not kSOk.
	if (!buffer || length <= 0) {
		ReadFailure();
		return kEPointer;
	}

	CCameraSlot &slot = SlotA();
	// The counter advances even while frames are paused.
	if (++slot.frameCounter > kFrameCounterLimit)
		slot.frameCounter = kFrameCounterRestart;
	if (slot.m_pauseFrames == 1)
		return kSOk;

	const int width = slot.decoderImage.cols;
	const int height = slot.decoderImage.rows;
	// Example: 640 x 480 needs 921600 bytes, so a 900000-byte sample is dropped without counting
	// as a failure.
	const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
	// A sample shorter than a whole frame would be read beyond its end: it is dropped.
	if (frameBytes == 0 || static_cast<size_t>(length) < frameBytes || !slot.m_grayBuffer)
		return kSOk;

	// The grey image and the display copy in one read of the frame.
	cv::Mat &display = slot.displayImage;
	const size_t displayBytes = display.total() * display.elemSize();
	// The grey image is written between beginFrame and publishFrame, so it becomes available only
	// once complete.
	uint8_t *grey = slot.m_grayBuffer->beginFrame(width, height);
	GrayFromBgrMeanAndCopy(buffer, width, height, grey, display.data,
	                       std::min(static_cast<size_t>(length), displayBytes));
	slot.m_grayBuffer->publishFrame();

	// The region is sought only on even frames, and on the display copy just made.
	if (slot.CutType == 1 && g_settings.ScanMode == 1 && slot.frameCounter % 2 == 0)
		FindDocumentRegion(slot, display);
	if (slot.displayFlag)
		DrawFrame(slot, display);
	if (g_videoSJpegCallBack[0].load())
		SendJpegFrame(display);
	return kSOk;
}

void CSampleGrabberCBA::ReadFailure()
{
	CCameraSlot &slot = SlotA();
	// The callback gets 2 on every 31st failure: at 31 the counter passes 30 and is reset to 0.
	if (++slot.readFailureCounter > kReadFailuresPerReport) {
		slot.readFailureCounter = 0;
		if (CheckCameraCallBack callback = g_settings.checkCameraCallBack.load())
			callback(2);
	}
	WriteLibraryLog("read data error num1:" + std::to_string(slot.readFailureCounter));
}

void CSampleGrabberCBA::SendJpegFrame(cv::Mat &display)
{
	// The overlay vector is reused from frame to frame on this thread.
	thread_local std::vector<BarOverlay> overlay;
	DrawResultOverlay(display, overlay);
	// The frame's rows run bottom-up; the host gets the picture upright.
	cv::resize(display, scaled_, cv::Size(kJpegFrameWidth, kJpegFrameHeight), 0, 0,
	           cv::INTER_LINEAR);
	// flipCode 0 mirrors the rows, turning bottom-up rows upright.
	cv::flip(scaled_, upright_, 0);
	EncodeFrameJpeg(jpeg_, upright_);
	if (VideoSJpegCallBack callback = g_videoSJpegCallBack[0].load())
		callback(jpeg_.data(), static_cast<int>(jpeg_.size()), kJpegFrameWidth,
		         kJpegFrameHeight);
	// jpeg_ is emptied and refilled for the next frame, so the pointer passed to the callback is
	// only good during the call.
	jpeg_.clear();
}

// Always returns 0. An empty image or an encoding exception leaves out empty.
int EncodeFrameJpeg(std::vector<uint8_t> &out, const cv::Mat &image)
{
	out.clear();
	if (image.empty())
		return 0;
	static const std::vector<int> kParams = {cv::IMWRITE_JPEG_QUALITY, 85};
	try {
		cv::imencode(".jpg", image, out, kParams);
	} catch (const cv::Exception &) {
		out.clear();
	}
	return 0;
}

void DrawResultOverlay(cv::Mat image, std::vector<BarOverlay> &overlay)
{
	// The same ScanOn and ScanMode conditions gate decoding in RunScanTick.
	if (image.empty() || g_settings.ScanMode != 0 || g_settings.ScanOn != 1)
		return;
	CopyBarResults(overlay);
	for (const BarOverlay &record : overlay) {
		// In BGR order these are green for codes that pass the rule and red for the rest.
		const cv::Scalar colour =
		    CheckCodeRule(record.text) ? cv::Scalar(0, 255, 0) : cv::Scalar(0, 0, 255);
		for (int i = 0; i < 4; ++i) {
			// j wraps to 0, so the fourth side joins corner 3 back to corner 0.
			const int j = (i + 1) % 4;
			cv::line(image, cv::Point(record.x[i], record.y[i]),
			         cv::Point(record.x[j], record.y[j]), colour, 2, cv::LINE_8, 0);
		}
	}
}

} // namespace vimbrel
