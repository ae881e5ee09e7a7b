// Camera properties over the capture service's property families.
#include "CameraProperties.h"

#include "CameraList.h"
#include "CameraSlot.h"
#include "Vimbrel.h"

namespace vimbrel
{

namespace
{

// Where the settings window is placed.
constexpr int kSettingsWindowX = 300;
constexpr int kSettingsWindowY = 300;

void Put(long *out, long value)
{
	if (out)
		*out = value;
}

bool Open(const CCameraSlot &slot)
{
	return slot.m_captureRun == 1 && slot.captureFilter;
}

// The range and then the current value of one property into the caller's cells (flags twice,
// the current ones last): 0, or the step that failed: 1 no such family, 2 its range, 3 its value.
int ReadProperty(CaptureDevice &device, PropertyFamily family, long property, long *min,
                 long *max, long *defaultValue, long *value, long *flags)
{
	if (!device.hasProperties(family))
		return 1;
	PropertyRange range;
	if (device.propertyRange(family, static_cast<int>(property), range) != CaptureStatus::Ok)
		return 2;
	Put(min, range.min);
	Put(max, range.max);
	Put(defaultValue, range.defaultValue);
	Put(flags, range.flags);
	long current = 0;
	long currentFlags = 0;
	if (device.property(family, static_cast<int>(property), current, currentFlags) !=
	    CaptureStatus::Ok)
		return 3;
	Put(value, current);
	Put(flags, currentFlags);
	return 0;
}

int SetProperty(CCameraSlot &slot, PropertyFamily family, long property, long value, long flags)
{
	if (!Open(slot))
		return -1;
	if (!slot.captureFilter->hasProperties(family))
		return -2;
	if (slot.captureFilter->setProperty(family, static_cast<int>(property), value, flags) !=
	    CaptureStatus::Ok)
		return -3;
	return 0;
}

} // namespace

int GetVideoProcParms(CCameraSlot &slot, long property, long *min, long *max, long *defaultValue,
                      long *value, long *flags)
{
	if (slot.m_captureRun != 1)
		return -1;
	// A second instance of the camera, which lives for this call only.
	const int position = CameraTypeToDeviceIndex(slot, slot.cameraType);
	if (position < 0)
		return -100;
	std::unique_ptr<CaptureDevice> device;
	if (BindCaptureFilter(position, device) < 0 || !device)
		return -100;
	return ReadProperty(*device, PropertyFamily::VideoProcAmp, property, min, max, defaultValue,
	                    value, flags) == 0
	           ? 0
	           : -100;
}

int SetVideoProcParms(CCameraSlot &slot, long property, long value, long flags)
{
	return SetProperty(slot, PropertyFamily::VideoProcAmp, property, value, flags);
}

int GetCameraCotrolParms(CCameraSlot &slot, long property, long *min, long *max,
                         long *defaultValue, long *value, long *flags)
{
	if (!Open(slot))
		return -1;
	// The steps fail as -2 (no such family), -3 (its range) and -4 (its value).
	const int failed = ReadProperty(*slot.captureFilter, PropertyFamily::CameraControl, property,
	                                min, max, defaultValue, value, flags);
	return failed == 0 ? 0 : -1 - failed;
}

int SetCameraCotrolParms(CCameraSlot &slot, long property, long value, long flags)
{
	return SetProperty(slot, PropertyFamily::CameraControl, property, value, flags);
}

int ShowCameraSettingWindow(CCameraSlot &slot)
{
	// The window waits for the user without the slot's lock, on an instance of the camera of
	// its own: a close meanwhile neither waits for the window nor takes its camera away, and
	// it ends the window.
	std::unique_ptr<CaptureDevice> device;
	auto end = std::make_shared<SettingsWindowEnd>();
	HWND owner = 0;
	{
		std::lock_guard lock(slot.openCloseMutex);
		if (!Open(slot))
			return -1;
		const int position = CameraTypeToDeviceIndex(slot, slot.cameraType);
		if (position < 0 || BindCaptureFilter(position, device) < 0 || !device)
			return -100;
		owner = slot.window;
		slot.settingsWindows.push_back(end);
	}
	const CaptureStatus shown =
	    device->showSettingsWindow(owner, kSettingsWindowX, kSettingsWindowY, end.get());
	{
		std::lock_guard lock(slot.openCloseMutex);
		std::erase(slot.settingsWindows, end);
	}
	return shown == CaptureStatus::Ok ? 0 : -100;
}

void EndSettingsWindows(CCameraSlot &slot)
{
	for (const std::shared_ptr<SettingsWindowEnd> &end : slot.settingsWindows)
		end->request();
}

} // namespace vimbrel

VIMBREL_API int Dec_ShowVideoSettingWindow()
{
	return vimbrel::ShowCameraSettingWindow(vimbrel::SlotA()) == 0 ? 0 : -105;
}

VIMBREL_API int Bar_ShowCameraSettingWindow()
{
	return Dec_ShowVideoSettingWindow();
}
