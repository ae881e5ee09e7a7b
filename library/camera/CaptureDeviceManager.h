// The capture layer's process-wide camera manager: one record per device index, set-up of a
// camera with its size and format negotiation, frames, settings and the settings window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaptureDevice.h"
#include "platform/Capture.h"

namespace vimbrel::capturelayer
{

// A video subtype as its first 32-bit field: the FOURCC for the FOURCC subtypes.
constexpr uint32_t kSubtypeRgb24 = 0xE436EB7D;
constexpr uint32_t kSubtypeRgb32 = 0xE436EB7E;
constexpr uint32_t kSubtypeRgb555 = 0xE436EB7C;
constexpr uint32_t kSubtypeRgb565 = 0xE436EB7B;

class CaptureDeviceManager
{
public:
	static constexpr int kDeviceCount = 20;
	static constexpr int kFrameWaitMs = 1000;
	// The order of the format attempts at set-up.
	static const std::array<uint32_t, kDeviceCount> subtypes;

	CaptureDeviceManager();
	// Tears every record down and waits for open settings windows to close.
	~CaptureDeviceManager();
	CaptureDeviceManager(const CaptureDeviceManager &) = delete;
	CaptureDeviceManager &operator=(const CaptureDeviceManager &) = delete;

	int countDevices();
	// Opens the camera at that listing position and gives its friendly name.
	CaptureStatus getDevice(int index, std::unique_ptr<vimbrel::CaptureDevice> &source,
				std::string &name);
	bool isDeviceReady(int index);
	bool prepareDevice(int index);
	bool prepareDevice(int index, int width, int height);
	// A fourcc of -1 tries RGB24 first; one outside the table keeps the record's try values.
	bool prepareDevice(int index, int width, int height, int fourcc);
	void setTryValues(int index, int width, int height, uint32_t subtype);
	void setRequestedFrameRate(int index, int fps);
	bool performSetup(int index);
	// Stops the camera and puts a fresh record in its place.
	void resetDevice(int index);

	// Waits at most kFrameWaitMs for the stored frame (top row first, rows of width x 3 bytes)
	// and takes it in exchange for frame, a buffer of frameBytes.
	bool GetPixels(int index, std::unique_ptr<uint8_t[]> &frame, size_t frameBytes);

	bool getVideoProcSetting(int index, int property, long &min, long &max, long &step,
				 long &current, long &flags, long &defaultValue);
	bool getCameraControlSetting(int index, int property, long &min, long &max, long &step,
				     long &current, long &flags, long &defaultValue);
	bool setVideoProcSetting(int index, int property, long value);
	bool setCameraControlSetting(int index, int property, long value);
	// Shows the camera's settings window on a thread of its own, without waiting for it.
	void openSettingsWindow(int index);

	// The record of a device index (null outside 0..19). Readers keep it alive while they use
	// it, so a record replaced meanwhile is stopped but not freed under them.
	std::shared_ptr<CaptureDevice> device(int index) const;

	std::atomic<int> devicesFound{0};

private:
	CaptureStatus buildGraph(int index, CaptureDevice &record);
	void negotiate(CaptureDevice &record);
	void chooseFormat(CaptureDevice &record);
	bool readSetting(PropertyFamily family, int index, int property, long &min, long &max,
			 long &step, long &current, long &flags, long &defaultValue);
	bool writeSetting(PropertyFamily family, int index, int property, long value);
	void joinClosedWindows();

	mutable std::mutex recordsMutex_;
	std::array<std::shared_ptr<CaptureDevice>, kDeviceCount> devices_; /* guarded by
									      recordsMutex_ */

	struct SettingsWindow {
		std::thread thread;
		std::shared_ptr<std::atomic<bool>> closed;
	};
	std::mutex windowsMutex_;
	std::vector<SettingsWindow> windows_; /* guarded by windowsMutex_ */
};

// The one manager of the process.
CaptureDeviceManager &GetCaptureDeviceManager();

} // namespace vimbrel::capturelayer
