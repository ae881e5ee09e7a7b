// Device arrivals and removals, as the device-change handler of the device watch receives them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vimbrel {

constexpr int kDbtDeviceArrival = 0x8000;
constexpr int kDbtDeviceRemoveComplete = 0x8004;
constexpr int kDbtDevtypVolume = 2;
constexpr int kDbtDevtypDeviceInterface = 5;

// One notification: an event, the kind of device and, for a device interface, its name in the
// Windows form "\\?\USB#VID_XXXX&PID_XXXX#serial#{class guid}" (upper-case hex identifiers).
struct DeviceChange {
	int event = 0;
	int deviceType = 0;
	std::string name;
};

// The device interfaces of the four watched classes: USB devices, disks, HID devices and
// network interfaces. wait() runs on the watch thread; wake() may come from any thread.
class DeviceEventSource
{
public:
	virtual ~DeviceEventSource() = default;
	// Waits until notifications come (appended to changes) or wake() is called; false when the
	// source has failed for good.
	virtual bool wait(std::vector<DeviceChange> &changes) = 0;
	// The current wait, or the next one when none runs, returns at once.
	virtual void wake() = 0;
};

// Over libudev (udevd's events, else the kernel's), plus the virtual camera, which is plugged
// in while its image path exists. Null when no source can be made.
std::unique_ptr<DeviceEventSource> CreateDeviceEventSource();

// Tests put a factory of their own in place (an empty one restores the real source).
using DeviceEventSourceFactory = std::function<std::unique_ptr<DeviceEventSource>()>;
void SetDeviceEventSourceFactoryForTest(DeviceEventSourceFactory factory);

} // namespace vimbrel
