// V4L2 capture: the capture nodes that stream video, listed in node order and opened by their
// position in that list.
#include "V4l2Capture.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "V4l2Device.h"

namespace vimbrel {

namespace {

// The name is built from the node's fields: a USB node gives its vendor and product ids as four
// hex digits each, then its interface name and sysName, and any other node gives sysName alone;
// for example vendorId 0x1234 and productId 0xabcd become "vid_1234&pid_abcd".
std::string displayNameOf(const V4l2Node &node)
{
	if (!node.usb)
		return "\\\\?\\v4l#" + node.sysName;
	// The formatted ids take at most 17 characters plus the terminator, because each uint16_t
	// prints as at most four hex digits, so 32 bytes always fit.
	char ids[32];
	std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", node.vendorId, node.productId);
	return "\\\\?\\usb#" + std::string(ids) + "#" + node.usbInterface + "#" + node.sysName;
}

} // namespace

V4l2CaptureSystem::V4l2CaptureSystem(std::shared_ptr<V4l2DeviceOps> ops) : ops_(std::move(ops))
{
}

// A node that cannot be opened or queried is skipped rather than failing the listing. Failed comes
// back only when the node listing cannot start, and NoDevice when no node qualifies.
CaptureStatus V4l2CaptureSystem::list(std::vector<Listed> &listed)
{
	listed.clear();
	std::vector<V4l2Node> nodes;
	if (!ops_->listNodes(nodes))
		return CaptureStatus::Failed;
	for (const V4l2Node &node : nodes) {
		// Each node is opened only for the capability query and closed before the next one, so the
		// listing keeps no descriptor open.
		const int fd = ops_->open(node.path);
		if (fd < 0)
			continue;
		v4l2_capability cap{};
		const bool queried = ops_->ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
		ops_->close(fd);
		if (!queried)
			continue;
		// When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, while
		// capabilities covers the whole device.
		const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps
										 : cap.capabilities;
		if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
			continue;
		// The card field is a fixed-size array that need not end in a NUL, so strnlen keeps the
		// copy within its size.
		const char *card = reinterpret_cast<const char *>(cap.card);
		listed.push_back({node, {displayNameOf(node), std::string(card, strnlen(card, sizeof cap.card))}});
	}
	return listed.empty() ? CaptureStatus::NoDevice : CaptureStatus::Ok;
}

CaptureStatus V4l2CaptureSystem::listDevices(std::vector<CaptureDeviceInfo> &devices)
{
	std::vector<Listed> listed;
	const CaptureStatus s = list(listed);
	// The list is cleared after the status is taken, so on NoDevice or Failed the caller gets an
	// empty list together with that status.
	devices.clear();
	for (Listed &l : listed)
		devices.push_back(std::move(l.info));
	return s;
}

CaptureStatus V4l2CaptureSystem::openDevice(int position, std::unique_ptr<CaptureDevice> &device)
{
	device.reset();
	std::vector<Listed> listed;
	// The nodes are listed again here, so position counts the capture nodes present now; a node
	// added or removed since listDevices shifts the positions.
	const CaptureStatus s = list(listed);
	if (s != CaptureStatus::Ok)
		return s;
	if (position < 0 || position >= static_cast<int>(listed.size()))
		return CaptureStatus::NoDevice;
	const int fd = ops_->open(listed[position].node.path);
	if (fd < 0)
		return isLostError(errno) || errno == ENOENT ? CaptureStatus::DeviceLost
							     : CaptureStatus::Failed;
	// The device takes over fd and closes it in its destructor.
	device = std::make_unique<V4l2Device>(ops_, fd, std::move(listed[position].info),
					      listed[position].node.path);
	return CaptureStatus::Ok;
}

} // namespace vimbrel
