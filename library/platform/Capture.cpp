// The process's capture service: the virtual camera (when configured) ahead of the V4L2 cameras.
#include "Capture.h"

#include <atomic>
#include <mutex>

#include "SettingsProgram.h"
#include "V4l2Capture.h"
#include "VirtualCamera.h"

namespace vimbrel {

namespace {

class DefaultCaptureSystem : public CaptureSystem
{
public:
	CaptureStatus listDevices(std::vector<CaptureDeviceInfo> &devices) override
	{
		std::vector<CaptureDeviceInfo> cameras;
		const CaptureStatus s = v4l2_.listDevices(cameras);
		devices.clear();
		if (VirtualCamera::listed())
			devices.push_back(VirtualCamera::deviceInfo());
		devices.insert(devices.end(), cameras.begin(), cameras.end());
		// Without working V4L2 the virtual camera alone still makes a listing.
		return devices.empty() ? s : CaptureStatus::Ok;
	}

	CaptureStatus openDevice(int position, std::unique_ptr<CaptureDevice> &device) override
	{
		if (VirtualCamera::listed()) {
			if (position == 0)
				return VirtualCamera::open(device);
			--position;
		}
		return v4l2_.openDevice(position, device);
	}

private:
	V4l2CaptureSystem v4l2_{MakeLinuxV4l2Ops()};
};

std::atomic<CaptureSystem *> g_testCaptureSystem{nullptr};

std::mutex g_hookMutex;
SettingsWindowHook g_settingsWindowHook; /* guarded by g_hookMutex */

} // namespace

std::string FourccText(uint32_t fourcc)
{
	std::string text(4, ' ');
	for (int i = 0; i < 4; ++i)
		text[i] = static_cast<char>((fourcc >> (8 * i)) & 0xff);
	return text;
}

CaptureSystem &GetCaptureSystem()
{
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

CaptureStatus CaptureDevice::showSettingsWindow(uintptr_t ownerWindow, int x, int y)
{
	SettingsWindowHook hook;
	{
		std::lock_guard lock(g_hookMutex);
		hook = g_settingsWindowHook;
	}
	if (!hook)
		return RunCameraSettingsProgram(nodePath());
	return hook(*this, ownerWindow, x, y);
}

} // namespace vimbrel
