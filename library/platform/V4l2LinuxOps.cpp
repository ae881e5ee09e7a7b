// The real system behind the V4L2 capture: the listing through libudev, the kernel for the rest.
#include "V4l2Capture.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vimbrel {

namespace {

// Reads the decimal number at the end of sysName, so "video10" gives 10 and sorts after "video2".
// A name without trailing digits gives -1 and sorts first.
int nodeNumber(const std::string &sysName)
{
	size_t i = sysName.size();
	while (i > 0 && sysName[i - 1] >= '0' && sysName[i - 1] <= '9')
		--i;
	return i < sysName.size() ? std::atoi(sysName.c_str() + i) : -1;
}

class LinuxV4l2Ops : public V4l2DeviceOps
{
public:
	// Returns false with an empty list when the udev context or the enumeration cannot be set up.
	// Nodes without a device file are left out.
	bool listNodes(std::vector<V4l2Node> &nodes) override
	{
		nodes.clear();
		udev *u = udev_new();
		if (!u)
			return false;
		udev_enumerate *e = udev_enumerate_new(u);
		// The conditions short-circuit, so the scan runs only once the subsystem match has been
		// added.
		bool ok = e && udev_enumerate_add_match_subsystem(e, "video4linux") >= 0 &&
			  udev_enumerate_scan_devices(e) >= 0;
		if (ok) {
			udev_list_entry *entry;
			udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
			{
				udev_device *dev = udev_device_new_from_syspath(
					u, udev_list_entry_get_name(entry));
				if (!dev)
					continue;
				addNode(dev, nodes);
				// addNode has already copied the strings it needs into std::string, so releasing
				// dev here leaves nothing dangling.
				udev_device_unref(dev);
			}
		}
		if (e)
			udev_enumerate_unref(e);
		udev_unref(u);
		// std::sort is not stable, so nodes with the same trailing number come out in no fixed
		// order.
		std::sort(nodes.begin(), nodes.end(), [](const V4l2Node &a, const V4l2Node &b) {
			return nodeNumber(a.sysName) < nodeNumber(b.sysName);
		});
		return ok;
	}

	int open(const std::string &path) override
	{
		// O_NONBLOCK makes VIDIOC_DQBUF fail with EAGAIN instead of blocking, and the streaming
		// loop handles that. O_CLOEXEC keeps the descriptor out of child processes.
		return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
	}
	int close(int fd) override { return ::close(fd); }
	int ioctl(int fd, unsigned long request, void *arg) override
	{
		int r;
		// The call is retried on EINTR, so a signal never shows up to callers as a failed request.
		do {
			r = ::ioctl(fd, request, arg);
		} while (r == -1 && errno == EINTR);
		return r;
	}
	void *mmap(size_t length, int fd, off_t offset) override
	{
		return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
	}
	int munmap(void *address, size_t length) override { return ::munmap(address, length); }
	int poll(pollfd *fds, nfds_t count, int timeoutMs) override
	{
		// EINTR is not retried here; the streaming loop checks for it itself.
		return ::poll(fds, count, timeoutMs);
	}

private:
	static void addNode(udev_device *dev, std::vector<V4l2Node> &nodes)
	{
		const char *devnode = udev_device_get_devnode(dev);
		if (!devnode)
			return;
		V4l2Node node;
		node.path = devnode;
		node.sysName = udev_device_get_sysname(dev);
		// Parents returned by udev_device_get_parent_with_subsystem_devtype belong to dev, so they
		// are not released separately.
		udev_device *usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb",
										 "usb_device");
		const char *vid = usb ? udev_device_get_sysattr_value(usb, "idVendor") : nullptr;
		const char *pid = usb ? udev_device_get_sysattr_value(usb, "idProduct") : nullptr;
		if (vid && pid) {
			node.usb = true;
			// The sysfs attributes are hex text, which is why base 16 is used.
			node.vendorId = static_cast<uint16_t>(std::strtoul(vid, nullptr, 16));
			node.productId = static_cast<uint16_t>(std::strtoul(pid, nullptr, 16));
			udev_device *intf = udev_device_get_parent_with_subsystem_devtype(
				dev, "usb", "usb_interface");
			// The interface's name is used when it can be found, otherwise the USB device's own
			// name.
			node.usbInterface = udev_device_get_sysname(intf ? intf : usb);
		}
		nodes.push_back(std::move(node));
	}
};

} // namespace

std::shared_ptr<V4l2DeviceOps> MakeLinuxV4l2Ops()
{
	return std::make_shared<LinuxV4l2Ops>();
}

} // namespace vimbrel
