// A camera made of image files, for tests and for running the scanner without hardware.
//
// VIMBREL_VIRTUAL_CAMERA names an image file or a folder of images (shown in name order), or
// several of them separated by ":", one camera each. The cameras are listed first, in that
// order: the first with the first scanner-camera identifier, the second with the second, any
// further one with the first again and a serial of its own. Each offers MJPG and YUY2 at a few
// sizes and streams its images in a loop at a steady rate, scaled to the chosen size. Pictures
// no larger than a frame stay decoded within a fixed budget, larger ones are decoded again each
// time they are shown, so a folder of large photographs fits; a picture file replaced while
// streaming is shown as it is now. Each keeps its own picture settings and leaves on its own
// when its path is removed. Tests drive them through the static functions below.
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

	// Whether the environment names an existing file or folder and the cameras are plugged in.
	static bool listed();
	// The image paths the environment names, one per virtual camera (none when unset).
	static std::vector<std::string> imagePaths();
	// The cameras listed, by their position in imagePaths(): those whose path exists, while
	// plugged in.
	static std::vector<int> listedCameras();
	// The device of the camera at that position of imagePaths().
	static CaptureDeviceInfo deviceInfo(int camera = 0);
	// NoDevice when that camera is not listed.
	static CaptureStatus open(std::unique_ptr<CaptureDevice> &device, int camera = 0);

	static void setFrameRate(double framesPerSecond);
	// The next count samples of any stream carry no data.
	static void failReads(int count);
	// The camera at that position of imagePaths() (every camera when negative) leaves the
	// listing; its open instances answer DeviceLost and their streams hand on samples without
	// data until stopped. plugIn() lists it again for new opens only. Each camera also keeps
	// its own property values.
	static void unplug(int camera = -1);
	static void plugIn(int camera = -1);
	// Plugged in, default frame rate, no pending failures, properties at their defaults.
	static void reset();
};

} // namespace vimbrel
