// A camera made of image files, for tests and for running the scanner without hardware.
//
// VIMBREL_VIRTUAL_CAMERA names an image file or a folder of images (shown in name order). The
// camera is listed first, with the first scanner-camera identifier, offers MJPG and YUY2 at a
// few sizes and streams the images in a loop at a steady rate, scaled to the chosen size. There
// is one virtual camera per process; tests drive it through the static functions below.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Capture.h"

namespace vimbrel {

class VirtualCamera
{
public:
	static constexpr const char *kEnvironmentVariable = "VIMBREL_VIRTUAL_CAMERA";
	static constexpr double kDefaultFrameRate = 15.0;

	// Whether the environment names an existing file or folder and the camera is plugged in.
	static bool listed();
	// The image paths the environment names, one per virtual camera (none when unset).
	static std::vector<std::string> imagePaths();
	static CaptureDeviceInfo deviceInfo();
	static CaptureStatus open(std::unique_ptr<CaptureDevice> &device);

	static void setFrameRate(double framesPerSecond);
	// The next count samples of any stream carry no data.
	static void failReads(int count);
	// The camera leaves the listing; its open instances answer DeviceLost and their streams
	// hand on samples without data until stopped. plugIn() lists it again for new opens only.
	static void unplug();
	static void plugIn();
	// Plugged in, default frame rate, no pending failures, properties at their defaults.
	static void reset();
};

} // namespace vimbrel
