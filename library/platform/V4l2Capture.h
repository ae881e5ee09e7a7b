// The capture service over V4L2: /dev/video* capture nodes, memory-mapped streaming, MJPG and
// YUYV frames converted to bottom-up BGR.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "Capture.h"

namespace vimbrel {

// One V4L2 device node as the system lists it.
struct V4l2Node {
	std::string path;    // "/dev/video0"
	std::string sysName; // "video0"
	bool usb = false;
	uint16_t vendorId = 0;
	uint16_t productId = 0;
	std::string usbInterface; // sysfs name of the USB interface, e.g. "1-2:1.0"
};

// What the capture does to the system, so that tests can put a fake camera behind it. The
// calls follow their POSIX namesakes: -1 (or MAP_FAILED) and errno on failure.
class V4l2DeviceOps
{
public:
	virtual ~V4l2DeviceOps() = default;
	// All video4linux nodes in a stable order; false when the listing cannot start.
	virtual bool listNodes(std::vector<V4l2Node> &nodes) = 0;
	virtual int open(const std::string &path) = 0; // non-blocking, read-write
	virtual int close(int fd) = 0;
	virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
	virtual void *mmap(size_t length, int fd, off_t offset) = 0;
	virtual int munmap(void *address, size_t length) = 0;
	// fds[0] is the device, fds[1] the stream's wake-up eventfd.
	virtual int poll(pollfd *fds, nfds_t count, int timeoutMs) = 0;
};

// The real system: libudev for the listing, the kernel for the rest.
std::shared_ptr<V4l2DeviceOps> MakeLinuxV4l2Ops();

// Lists the nodes that capture video (single-planar, streaming), in node order.
class V4l2CaptureSystem : public CaptureSystem
{
public:
	explicit V4l2CaptureSystem(std::shared_ptr<V4l2DeviceOps> ops);

	CaptureStatus listDevices(std::vector<CaptureDeviceInfo> &devices) override;
	CaptureStatus openDevice(int position, std::unique_ptr<CaptureDevice> &device) override;

private:
	struct Listed {
		V4l2Node node;
		CaptureDeviceInfo info;
	};
	CaptureStatus list(std::vector<Listed> &listed);

	std::shared_ptr<V4l2DeviceOps> ops_;
};

} // namespace vimbrel
