// Device notifications over libudev, and the virtual camera's plug state from its image path.
//
// A removed device can no longer be asked for its identifiers, so every interface seen (at the
// start, on arrival, on a re-read) is remembered by its system path and its removal is named
// from there. A receive buffer that overflowed loses events: the device list is then read
// again and compared with the remembered one.
#include "DeviceEvents.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "VirtualCamera.h"

namespace vimbrel {

namespace {

// How often the virtual camera's image paths are looked at while a watch runs.
constexpr int kVirtualPathPollMs = 200;
// A burst of events larger than this buffer overflows it and falls back to reread.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

// The subsystem and the optional devtype select devices; guid ends every interface name made for
// the class.
struct WatchedClass {
	const char *subsystem;
	const char *devtype; // null: any
	const char *guid;
};

const WatchedClass kWatchedClasses[] = {
	{"usb", "usb_device", "{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
	{"block", "disk", "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
	{"hid", nullptr, "{4d1e55b2-f16f-11cf-88cb-001111000030}"},
	{"net", nullptr, "{ad498944-762f-11d0-8dcb-00c04fc3358c}"},
};

// Returns the first entry whose subsystem matches and whose devtype is null or equal; null when
// the device has no subsystem or no entry fits.
const WatchedClass *ClassOf(udev_device *device)
{
	const char *subsystem = udev_device_get_subsystem(device);
	const char *devtype = udev_device_get_devtype(device);
	if (!subsystem)
		return nullptr;
	for (const WatchedClass &c : kWatchedClasses)
		if (std::strcmp(c.subsystem, subsystem) == 0 &&
		    (!c.devtype || (devtype && std::strcmp(c.devtype, devtype) == 0)))
			return &c;
	return nullptr;
}

// True when at least one hex digit was read; characters after the digits are ignored.
bool ParseHex(const char *text, unsigned &value)
{
	if (!text || !*text)
		return false;
	char *end = nullptr;
	value = static_cast<unsigned>(std::strtoul(text, &end, 16));
	return end != text;
}

// USB identifiers from the device's USB ancestor, else from the event's own properties.
bool UsbIds(udev_device *device, unsigned &vendor, unsigned &product, std::string &serial)
{
	// A device that is not itself a usb_device takes its identifiers from its nearest usb_device
	// ancestor; a missing serial falls back to that ancestor's sysname.
	udev_device *usb = device;
	const char *devtype = udev_device_get_devtype(device);
	if (!devtype || std::strcmp(devtype, "usb_device") != 0)
		usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
	if (usb && ParseHex(udev_device_get_sysattr_value(usb, "idVendor"), vendor) &&
	    ParseHex(udev_device_get_sysattr_value(usb, "idProduct"), product)) {
		const char *s = udev_device_get_sysattr_value(usb, "serial");
		serial = s ? s : udev_device_get_sysname(usb);
		return true;
	}
	// The serial is set before the vendor and product are known, and InterfaceName ignores it when
	// false comes back.
	const char *s = udev_device_get_property_value(device, "ID_SERIAL_SHORT");
	serial = s ? s : udev_device_get_sysname(device);
	if (ParseHex(udev_device_get_property_value(device, "ID_VENDOR_ID"), vendor) &&
	    ParseHex(udev_device_get_property_value(device, "ID_MODEL_ID"), product))
		return true;
	// The kernel's own: PRODUCT "46d/825/12" (USB), HID_ID "0003:0000046D:00000825".
	if (const char *p = udev_device_get_property_value(device, "PRODUCT"))
		return std::sscanf(p, "%x/%x", &vendor, &product) == 2;
	if (const char *h = udev_device_get_property_value(device, "HID_ID")) {
		// The bus field must parse but is then discarded.
		unsigned bus;
		return std::sscanf(h, "%x:%x:%x", &bus, &vendor, &product) == 3;
	}
	return false;
}

std::string InterfaceName(udev_device *device, const WatchedClass &watched)
{
	unsigned vendor = 0;
	unsigned product = 0;
	std::string serial;
	if (UsbIds(device, vendor, product, serial)) {
		char ids[32];
		// Each id is masked to 16 bits and printed as four upper-case hex digits, so vendor 0x46D
		// gives VID_046D.
		std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vendor & 0xffff, product & 0xffff);
		return std::string("\\\\?\\USB#") + ids + "#" + serial + "#" + watched.guid;
	}
	// Without USB ids the ASCII subsystem is upper-cased, so block gives BLOCK, and the device's
	// sysname takes the serial's place.
	std::string subsystem = watched.subsystem;
	for (char &c : subsystem)
		c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
	return "\\\\?\\ROOT#" + subsystem + "#" + udev_device_get_sysname(device) + "#" +
	       watched.guid;
}

std::string VirtualCameraName(size_t index)
{
	// Index 1 takes the second ids and every other index the first; the serial is VIRTUAL followed
	// by the index.
	const char *ids = index == 1 ? VIMBREL_CAMERA_TYPE0_ID2 : VIMBREL_CAMERA_TYPE0_ID1;
	return std::string("\\\\?\\USB#") + ids + "#VIRTUAL" + std::to_string(index) +
	       "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

class UdevDeviceEvents final : public DeviceEventSource
{
public:
	~UdevDeviceEvents() override
	{
		if (monitor_)
			udev_monitor_unref(monitor_);
		if (udev_)
			udev_unref(udev_);
		if (wakeFd_ >= 0)
			::close(wakeFd_);
	}

	bool start()
	{
		// Non-blocking, so the read in wait returns EAGAIN instead of blocking when the counter is
		// already zero.
		wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		if (wakeFd_ < 0)
			return false;
		// Recording the paths before udev is touched lets the virtual camera be watched even when
		// every udev step below fails.
		lookAtVirtualPaths(nullptr);
		udev_ = udev_new();
		if (!udev_)
			return true; // the virtual camera is still watched
		// Without udevd running its events never come; the kernel's still do.
		const char *source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
		monitor_ = udev_monitor_new_from_netlink(udev_, source);
		if (!monitor_)
			return true;
		// These filters are built from the same table that ClassOf checks against.
		for (const WatchedClass &c : kWatchedClasses)
			udev_monitor_filter_add_match_subsystem_devtype(monitor_, c.subsystem,
									c.devtype);
		udev_monitor_set_receive_buffer_size(monitor_, kReceiveBufferBytes);
		// On failure the monitor is dropped, and wait then polls only the wake descriptor, since
		// poll skips the -1.
		if (udev_monitor_enable_receiving(monitor_) < 0) {
			udev_monitor_unref(monitor_);
			monitor_ = nullptr;
			return true;
		}
		// The starting list lets a device that was present before the watch began be named when it
		// is removed.
		readPresent(present_);
		return true;
	}

	bool wait(std::vector<DeviceChange> &changes) override
	{
		pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {monitor_ ? udev_monitor_get_fd(monitor_) : -1,
							POLLIN, 0}};
		// With no image paths the wait has no limit; otherwise it wakes every 200 ms to look at
		// them.
		const int timeout = VirtualCamera::imagePaths().empty() ? -1 : kVirtualPathPollMs;
		const int ready = poll(fds, 2, timeout);
		// An EINTR is treated as a wake with no events, and the virtual paths are still looked at.
		if (ready < 0 && errno != EINTR)
			return false;
		if (ready > 0 && (fds[0].revents & POLLIN)) {
			uint64_t count;
			// Reading resets the counter, so any number of wake calls costs one return; EAGAIN
			// means the counter was already empty.
			if (::read(wakeFd_, &count, sizeof count) < 0 && errno != EAGAIN)
				return false;
		}
		if (ready > 0 && (fds[1].revents & POLLIN))
			receive(changes);
		// This runs on every return: a wake, an event or a timeout.
		lookAtVirtualPaths(&changes);
		return true;
	}

	void wake() override
	{
		const uint64_t one = 1;
		if (::write(wakeFd_, &one, sizeof one) < 0)
			std::perror("device watch: wake-up");
	}

private:
	void receive(std::vector<DeviceChange> &changes)
	{
		for (;;) {
			// Clearing errno lets ENOBUFS, which marks an overflowed buffer, be told apart from
			// the ordinary end of the queued events.
			errno = 0;
			udev_device *device = udev_monitor_receive_device(monitor_);
			if (!device) {
				if (errno == ENOBUFS)
					reread(changes);
				return;
			}
			handle(device, changes);
			udev_device_unref(device);
		}
	}

	void handle(udev_device *device, std::vector<DeviceChange> &changes)
	{
		const WatchedClass *watched = ClassOf(device);
		const char *action = udev_device_get_action(device);
		const char *path = udev_device_get_syspath(device);
		if (!watched || !action || !path)
			return;
		// Only add and remove count, and other actions are ignored; an add at a known path
		// replaces its remembered name.
		if (std::strcmp(action, "add") == 0) {
			std::string name = InterfaceName(device, *watched);
			present_[path] = name;
			changes.push_back({kDbtDeviceArrival, kDbtDevtypDeviceInterface, std::move(name)});
		} else if (std::strcmp(action, "remove") == 0) {
			const auto known = present_.find(path);
			// A removal at a path never seen is named from the removed device itself, which may no
			// longer give USB ids and so ends up in the ROOT form.
			std::string name = known != present_.end() ? known->second
								   : InterfaceName(device, *watched);
			if (known != present_.end())
				present_.erase(known);
			changes.push_back(
				{kDbtDeviceRemoveComplete, kDbtDevtypDeviceInterface, std::move(name)});
		}
	}

	void readPresent(std::map<std::string, std::string> &present)
	{
		// Cleared first, so the map holds only what this scan finds.
		present.clear();
		udev_enumerate *e = udev_enumerate_new(udev_);
		if (!e)
			return;
		// Devices are matched here by subsystem alone; ClassOf then applies the devtype.
		for (const WatchedClass &c : kWatchedClasses)
			udev_enumerate_add_match_subsystem(e, c.subsystem);
		if (udev_enumerate_scan_devices(e) >= 0) {
			udev_list_entry *entry;
			udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
			{
				const char *path = udev_list_entry_get_name(entry);
				udev_device *device = udev_device_new_from_syspath(udev_, path);
				if (!device)
					continue;
				if (const WatchedClass *watched = ClassOf(device))
					present[path] = InterfaceName(device, *watched);
				udev_device_unref(device);
			}
		}
		udev_enumerate_unref(e);
	}

	// Events were lost: the difference between the list now and the remembered one.
	void reread(std::vector<DeviceChange> &changes)
	{
		std::map<std::string, std::string> now;
		readPresent(now);
		// All removals are queued before any arrival; a path in both lists keeps its old name and
		// reports nothing.
		for (const auto &[path, name] : present_)
			if (!now.count(path))
				changes.push_back({kDbtDeviceRemoveComplete, kDbtDevtypDeviceInterface, name});
		for (const auto &[path, name] : now)
			if (!present_.count(path))
				changes.push_back({kDbtDeviceArrival, kDbtDevtypDeviceInterface, name});
		present_ = std::move(now);
	}

	// The virtual camera is plugged in while its image path exists. The first look only
	// records the state.
	void lookAtVirtualPaths(std::vector<DeviceChange> *changes)
	{
		const std::vector<std::string> paths = VirtualCamera::imagePaths();
		for (size_t i = 0; i < paths.size(); ++i) {
			// The camera counts as plugged in while the path exists, whatever kind of file it is.
			const bool exists = access(paths[i].c_str(), F_OK) == 0;
			const auto known = virtualPaths_.find(paths[i]);
			// A path seen for the first time is only recorded; this is also how paths that appear
			// while the watch runs are handled.
			if (known == virtualPaths_.end()) {
				virtualPaths_[paths[i]] = exists;
				continue;
			}
			if (known->second == exists)
				continue;
			known->second = exists;
			// Changes is null only at start, when nothing is reported.
			if (changes)
				changes->push_back({exists ? kDbtDeviceArrival : kDbtDeviceRemoveComplete,
						    kDbtDevtypDeviceInterface, VirtualCameraName(i)});
		}
	}

	udev *udev_ = nullptr;
	udev_monitor *monitor_ = nullptr;
	int wakeFd_ = -1;
	std::map<std::string, std::string> present_;  // system path -> interface name
	std::map<std::string, bool> virtualPaths_; // image path -> it exists
};

std::mutex g_factoryMutex;
DeviceEventSourceFactory g_factory; /* guarded by g_factoryMutex */

} // namespace

std::unique_ptr<DeviceEventSource> CreateDeviceEventSource()
{
	{
		std::lock_guard lock(g_factoryMutex);
		// A set factory replaces the udev source completely, and start is never called on what it
		// makes.
		if (g_factory)
			return g_factory();
	}
	auto source = std::make_unique<UdevDeviceEvents>();
	// Start fails only when the eventfd cannot be made; a source without udev is still returned.
	if (!source->start())
		return nullptr;
	return source;
}

void SetDeviceEventSourceFactoryForTest(DeviceEventSourceFactory factory)
{
	std::lock_guard lock(g_factoryMutex);
	// An empty factory brings back the udev source.
	g_factory = std::move(factory);
}

} // namespace vimbrel
