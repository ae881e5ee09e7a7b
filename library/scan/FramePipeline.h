// Slot A's frame pipeline: every frame becomes the grey image for the barcode thread, the
// display image, and (for a host that asks) a small upright JPEG with the codes outlined.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "scan/ScanState.h"

namespace vimbrel
{

// Results of BufferCB, as the Sample Grabber's callback answers.
constexpr int32_t kSOk = 0;
constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003u);

// The size of the JPEG picture handed to slot A's JPEG-frame callback.
constexpr int kJpegFrameWidth = 640;
constexpr int kJpegFrameHeight = 480;

// Slot A's frame callback: one process-wide object, called on the streaming thread one sample at
// a time. Its working images are kept from frame to frame.
class CSampleGrabberCBA
{
public:
	// One sample: 24-bit BGR, bottom row first, width x 3 bytes a row; (null, 0) is a sample
	// without data. kSOk, or kEPointer for a sample without data.
	int32_t BufferCB(double sampleTime, const uint8_t *buffer, long length);

private:
	void ReadFailure();
	void SendJpegFrame(cv::Mat &display);

	cv::Mat scaled_;
	cv::Mat upright_;
	std::vector<uint8_t> jpeg_;
};

CSampleGrabberCBA &SampleGrabberCBA();

// Whether the caller is inside BufferCB (a host's frame or camera-status callback).
bool InFrameCallback();

// Encodes the image as a complete JPEG file of quality 85 into out; an empty image leaves out
// empty. Returns 0.
int EncodeFrameJpeg(std::vector<uint8_t> &out, const cv::Mat &image);

// Outlines the results of the last decode pass in the image's own pixels (green when the code
// passes the scan rule, red otherwise), at the grey image's coordinates, which are the
// display image's. Nothing is drawn unless decoding is on (ScanMode 0, ScanOn 1). overlay is
// working storage, reused between calls.
void DrawResultOverlay(cv::Mat image, std::vector<BarOverlay> &overlay);

} // namespace vimbrel
