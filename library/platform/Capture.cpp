// The process's capture service: the virtual camera (when configured) ahead of the V4L2 cameras.
#include "Capture.h"

#include <atomic>
#include <mutex>

#include "SettingsProgram.h"
#include "V4l2Capture.h"
#include "VirtualCamera.h"

namespace vimbrel {

namespace {

// Puts the virtual cameras ahead of the V4L2 cameras. listDevices and openDevice use the same
// order, so a position from the listing opens the device shown at that place.
class DefaultCaptureSystem : public CaptureSystem
{
public:
	CaptureStatus listDevices(std::vector<CaptureDeviceInfo> &devices) override
	{
		std::vector<CaptureDeviceInfo> cameras;
		// The V4L2 status is kept, but it is returned only when the combined listing is empty. A
		// V4L2 failure therefore surfaces only when there are no virtual cameras.
		const CaptureStatus s = v4l2_.listDevices(cameras);
		devices.clear();
		// The virtual cameras are asked for again on every call, so the listing follows the
		// current configuration.
		for (int camera : VirtualCamera::listedCameras())
			devices.push_back(VirtualCamera::deviceInfo(camera));
		devices.insert(devices.end(), cameras.begin(), cameras.end());
		// Without working V4L2 the virtual camera alone still makes a listing.
		return devices.empty() ? s : CaptureStatus::Ok;
	}

	CaptureStatus openDevice(int position, std::unique_ptr<CaptureDevice> &device) override
	{
		// The virtual cameras are read again here, so the split between virtual and V4L2 positions
		// matches a listing made with the same configuration.
		const std::vector<int> cameras = VirtualCamera::listedCameras();
		const int virtualCameras = static_cast<int>(cameras.size());
		if (position >= 0 && position < virtualCameras)
			return VirtualCamera::open(device, cameras[static_cast<size_t>(position)]);
		// From here on the position counts V4L2 devices only. For example, with 2 virtual cameras,
		// position 3 opens V4L2 device 1.
		position -= virtualCameras;
		return v4l2_.openDevice(position, device);
	}

private:
	V4l2CaptureSystem v4l2_{MakeLinuxV4l2Ops()};
};

// Atomic, so a test can swap the system while other threads call GetCaptureSystem. That function
// reads the pointer on every call.
std::atomic<CaptureSystem *> g_testCaptureSystem{nullptr};

std::mutex g_hookMutex;
SettingsWindowHook g_settingsWindowHook; /* guarded by g_hookMutex */

} // namespace

// Byte i of the code becomes character i, the lowest byte first, which matches MakeFourcc. For
// example, kFourccMjpg gives "MJPG".
std::string FourccText(uint32_t fourcc)
{
	std::string text(4, ' ');
	for (int i = 0; i < 4; ++i)
		text[i] = static_cast<char>((fourcc >> (8 * i)) & 0xff);
	return text;
}

// A step of 0 or less fails the range test, so such a capability offers only its own size. For
// example, with min 160, max 1920 and step 16, a width of 640 is accepted ((640-160)/16 = 30) and
// 650 is not.
bool OffersSize(const CaptureCapability &cap, int width, int height)
{
	if (width == cap.width && height == cap.height)
		return true;
	auto onSteps = [](int value, int min, int max, int step) {
		return step > 0 && value >= min && value <= max && (value - min) % step == 0;
	};
	return onSteps(width, cap.minWidth, cap.maxWidth, cap.stepWidth) &&
	       onSteps(height, cap.minHeight, cap.maxHeight, cap.stepHeight);
}

// This base version accepts only the capability's own width and height, then delegates to
// setFormat.
CaptureStatus CaptureDevice::setFormatSize(int capabilityIndex, int width, int height)
{
	std::vector<CaptureCapability> caps;
	if (capabilities(caps) != CaptureStatus::Ok || capabilityIndex < 0 ||
	    capabilityIndex >= static_cast<int>(caps.size()))
		return CaptureStatus::InvalidArgument;
	const CaptureCapability &cap = caps[static_cast<size_t>(capabilityIndex)];
	if (width != cap.width || height != cap.height)
		return CaptureStatus::InvalidArgument;
	return setFormat(capabilityIndex);
}

CaptureStatus CaptureDevice::setFrameTime(int64_t &frameTime)
{
	// 0 here means the current rate is unknown.
	frameTime = 0;
	return CaptureStatus::NotSupported;
}

CaptureSystem &GetCaptureSystem()
{
	// Built on the first call, even while a test system is installed.
	static DefaultCaptureSystem system;
	CaptureSystem *test = g_testCaptureSystem.load();
	return test ? *test : system;
}

void SetCaptureSystemForTest(CaptureSystem *system)
{
	g_testCaptureSystem = system;
}

void SetSettingsWindowHook(SettingsWindowHook hook)
{
	std::lock_guard lock(g_hookMutex);
	g_settingsWindowHook = std::move(hook);
}

CaptureStatus CaptureDevice::showSettingsWindow(uintptr_t ownerWindow, int x, int y,
					       SettingsWindowEnd *end)
{
	// The hook is copied under the lock and called outside it. The modal window then does not hold
	// g_hookMutex, and SetSettingsWindowHook can run meanwhile.
	SettingsWindowHook hook;
	{
		std::lock_guard lock(g_hookMutex);
		hook = g_settingsWindowHook;
	}
	if (!hook)
		return RunCameraSettingsProgram(nodePath(), "qv4l2", end);
	return hook(*this, ownerWindow, x, y);
}

} // namespace vimbrel
