// A scripted capture service for the camera tests: its cameras, formats and failures are set by
// the test, and the test itself hands frames to the running stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Capture.h"

namespace vimbrel::test
{

struct FakeCamera {
	std::string displayName;
	std::string friendlyName;
	std::vector<CaptureCapability> caps;
};

// A scanner camera's display name for the identifier "vid_xxxx&pid_xxxx" (lower case).
std::string ScannerPath(const std::string &ids);
// The first type-0 identifier in that form.
std::string ScannerIds();

class FakeCaptureSystem : public CaptureSystem
{
public:
	FakeCaptureSystem() = default;

	/* Set up by the test before any use. */
	std::vector<FakeCamera> cameras;
	CaptureStatus listStatus = CaptureStatus::Ok;
	int failOpensFrom = -1; // opens from this number (1 for the first) on fail; -1: none
	CaptureStatus setFormatStatus = CaptureStatus::Ok;
	CaptureStatus startStatus = CaptureStatus::Ok;
	bool keepFrames = false; // keep the last frame for captures (copies every frame)
	std::string settingsNode; // every camera's node for a settings program; empty: none

	CaptureStatus listDevices(std::vector<CaptureDeviceInfo> &devices) override;
	CaptureStatus openDevice(int position, std::unique_ptr<CaptureDevice> &device) override;

	// Hands one sample to the running stream on the caller's thread; false when none runs.
	bool deliver(const uint8_t *frame, size_t length);
	bool deliver(const std::vector<uint8_t> &frame)
	{
		return deliver(frame.data(), frame.size());
	}

	std::atomic<int> opens{0};
	std::atomic<int> lastFormat{-1}; // the capability index of the last setFormat
	std::atomic<int> streams{0};     // streams started and not stopped
	std::atomic<int> streamStarts{0};

private:
	friend class FakeDevice;
	std::recursive_mutex streamMutex_;  // held while a sample is handed on
	FrameCallback callback_;            /* guarded by streamMutex_ */
	const void *streamOwner_ = nullptr; /* guarded by streamMutex_ */
	std::vector<uint8_t> lastFrame_;    /* guarded by streamMutex_; kept for captures */
};

} // namespace vimbrel::test
