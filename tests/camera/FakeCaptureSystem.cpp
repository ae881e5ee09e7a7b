// The scripted capture service.
#include "FakeCaptureSystem.h"

#include <algorithm>
#include <cctype>

namespace vimbrel::test
{

std::string ScannerPath(const std::string &ids)
{
	return "\\\\?\\usb#" + ids + "&mi_00#fake#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
}

// Lower-cases the configured type-0 identifier; the lambda takes unsigned char so std::tolower
// gets a defined value for every byte.
std::string ScannerIds()
{
	std::string ids = VIMBREL_CAMERA_TYPE0_ID1;
	std::transform(ids.begin(), ids.end(), ids.begin(),
	               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return ids;
}

// One opened camera. The frame callback, its owner and the counters live in the shared system, so
// the system must outlive every device it opens.
class FakeDevice : public CaptureDevice
{
public:
	FakeDevice(FakeCaptureSystem &system, const FakeCamera &camera)
	    : system_(system), camera_(camera), info_{camera.displayName, camera.friendlyName}
	{
	}
	// Stopping here keeps the streams count right and clears the callback when a streaming device
	// is destroyed.
	~FakeDevice() override { stop(); }

	const CaptureDeviceInfo &info() const override { return info_; }
	std::string nodePath() const override { return system_.settingsNode; }
	CaptureStatus capabilities(std::vector<CaptureCapability> &caps) override
	{
		caps = camera_.caps;
		return CaptureStatus::Ok;
	}
	CaptureStatus setFormat(int index) override
	{
		if (system_.setFormatStatus != CaptureStatus::Ok)
			return system_.setFormatStatus;
		system_.lastFormat = index;
		return CaptureStatus::Ok;
	}
	// A camera that runs at any rate it is asked for.
	CaptureStatus setFrameTime(int64_t &frameTime) override
	{
		// frameTime is left unchanged. For example, 333333 returns Ok, while 0 or -1 return
		// InvalidArgument.
		return frameTime > 0 ? CaptureStatus::Ok : CaptureStatus::InvalidArgument;
	}
	CaptureStatus start(FrameCallback callback) override
	{
		// The scripted failure is checked before locking, so a failed start changes no counter or
		// callback.
		if (system_.startStatus != CaptureStatus::Ok)
			return system_.startStatus;
		std::lock_guard lock(system_.streamMutex_);
		// A repeated start is counted once, but it still replaces the callback and takes
		// ownership.
		if (!started_) {
			started_ = true;
			++system_.streams;
			++system_.streamStarts;
		}
		system_.callback_ = std::move(callback);
		system_.streamOwner_ = this;
		return CaptureStatus::Ok;
	}
	CaptureStatus stop() override
	{
		std::lock_guard lock(system_.streamMutex_);
		if (!started_)
			return CaptureStatus::Ok;
		started_ = false;
		--system_.streams;
		// Only the owner clears the callback, so stopping an older device leaves a later device's
		// stream running.
		if (system_.streamOwner_ == this) {
			system_.callback_ = nullptr;
			system_.streamOwner_ = nullptr;
		}
		return CaptureStatus::Ok;
	}
	size_t copyLastFrame(std::vector<uint8_t> &frame) override
	{
		std::lock_guard lock(system_.streamMutex_);
		// Copies the frame that deliver kept; it stays empty, and the size is 0, unless keepFrames
		// is set.
		frame = system_.lastFrame_;
		return frame.size();
	}
	bool hasProperties(PropertyFamily) override { return false; }
	CaptureStatus propertyRange(PropertyFamily, int, PropertyRange &) override
	{
		return CaptureStatus::NotSupported;
	}
	CaptureStatus property(PropertyFamily, int, long &, long &) override
	{
		return CaptureStatus::NotSupported;
	}
	CaptureStatus setProperty(PropertyFamily, int, long, long) override
	{
		return CaptureStatus::NotSupported;
	}

private:
	FakeCaptureSystem &system_;
	FakeCamera camera_;
	CaptureDeviceInfo info_;
	bool started_ = false; /* guarded by system_.streamMutex_ */
};

CaptureStatus FakeCaptureSystem::listDevices(std::vector<CaptureDeviceInfo> &devices)
{
	devices.clear();
	if (listStatus != CaptureStatus::Ok)
		return listStatus;
	for (const FakeCamera &camera : cameras)
		devices.push_back({camera.displayName, camera.friendlyName});
	// With no cameras configured and Ok scripted, the result is NoDevice.
	return devices.empty() ? CaptureStatus::NoDevice : CaptureStatus::Ok;
}

CaptureStatus FakeCaptureSystem::openDevice(int position, std::unique_ptr<CaptureDevice> &device)
{
	// Every call is counted before any check. With failOpensFrom = 2, the first open succeeds and
	// every later one fails, even out-of-range ones.
	const int number = ++opens;
	if (failOpensFrom > 0 && number >= failOpensFrom)
		return CaptureStatus::Failed;
	if (position < 0 || position >= static_cast<int>(cameras.size()))
		return CaptureStatus::NoDevice;
	// The device keeps its own copy of the FakeCamera, so later edits to cameras do not reach it.
	device = std::make_unique<FakeDevice>(*this, cameras[static_cast<size_t>(position)]);
	return CaptureStatus::Ok;
}

bool FakeCaptureSystem::deliver(const uint8_t *frame, size_t length)
{
	// The mutex is recursive and the callback runs under it, so the callback may call stop or
	// copyLastFrame on this thread.
	std::lock_guard lock(streamMutex_);
	if (!callback_)
		return false;
	if (keepFrames && frame && length > 0)
		lastFrame_.assign(frame, frame + length);
	// Null or empty samples still reach the callback; only the kept copy skips them.
	callback_(frame, length);
	return true;
}

} // namespace vimbrel::test
