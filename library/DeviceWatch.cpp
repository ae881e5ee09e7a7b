// The device-watch thread and the camera-status callback setters.
//
// The watch's event source, which carries the end request, is made before its thread starts,
// so an end request can never be missed: setting a callback and removing it at once ends the
// thread all the same.
#include "DeviceWatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "LibraryLog.h"
#include "Settings.h"
#include "camera/CameraList.h"
#include "platform/TextCodec.h"

namespace vimbrel {

namespace {

constexpr size_t kIdentifierLength = 17; // "VID_hhhh&PID_hhhh"

struct WatchControl {
	std::unique_ptr<DeviceEventSource> source; // null: the watch could not be set up
	std::atomic<bool> quit{false};
	std::atomic<bool> ended{false};
};

thread_local WatchControl *t_watch = nullptr; // set on the watch thread

int UsbCheckCameraProc(WatchControl &control)
{
	t_watch = &control;
	int result = 0;
	if (!control.source) {
		result = -1;
	} else {
		std::vector<DeviceChange> changes;
		while (!control.quit) {
			changes.clear();
			if (!control.source->wait(changes))
				break;
			for (const DeviceChange &change : changes) {
				if (control.quit)
					break;
				OnUsbDeviceChange(change.event, change);
			}
		}
	}
	control.ended = true;
	return result;
}

// The running watch: its thread and the control it shares with it.
class DeviceWatch
{
public:
	~DeviceWatch() { stop(); } // a host that unloads without removing its callback

	void ensureRunning()
	{
		// A watch that has ended (its source failed) or is ending is replaced.
		if (thread_.joinable() && (control_->ended || control_->quit))
			stop();
		if (thread_.joinable())
			return;
		auto control = std::make_shared<WatchControl>();
		control->source = CreateDeviceEventSource();
		try {
			thread_ = std::thread([control] { UsbCheckCameraProc(*control); });
		} catch (const std::system_error &) {
			WriteLibraryLog(std::string_view("UsbCheckCamera thread failed"));
			return;
		}
		control_ = std::move(control);
	}

	void stop()
	{
		if (!thread_.joinable())
			return;
		control_->quit = true;
		if (control_->source)
			control_->source->wake();
		thread_.join();
		control_.reset();
	}

private:
	std::thread thread_;
	std::shared_ptr<WatchControl> control_;
};

std::mutex g_watchMutex;
DeviceWatch g_watch; /* guarded by g_watchMutex */

} // namespace

int SetCheckCameraCallBack(CheckCameraCallBack cb)
{
	g_settings.checkCameraCallBack = cb;
	// From inside the callback the watch cannot wait for itself: a removal only asks it to end,
	// and the next setting finds it ended.
	if (t_watch) {
		if (!cb)
			t_watch->quit = true;
		return 0;
	}
	std::lock_guard lock(g_watchMutex);
	if (cb)
		g_watch.ensureRunning();
	else
		g_watch.stop();
	return 0;
}

int OnUsbDeviceChange(int event, const DeviceChange &data)
{
	if (event != kDbtDeviceArrival && event != kDbtDeviceRemoveComplete)
		return 0;
	if (data.deviceType != kDbtDevtypDeviceInterface)
		return 0;
	const std::u16string name = Utf8ToUtf16(data.name);
	const size_t hash = name.find(u'#');
	if (name.empty() || hash == std::u16string::npos || hash == 0)
		return 0;
	const std::u16string identifier = name.substr(hash + 1, kIdentifierLength);
	const CameraTypeIds &ids = g_cameraTypeIds[0];
	for (int i = 0; i < ids.count; ++i) {
		if (identifier != ids.ids[i])
			continue;
		if (CheckCameraCallBack callback = g_settings.checkCameraCallBack.load())
			callback(event == kDbtDeviceArrival ? 1 : 0);
		break;
	}
	return 0;
}

} // namespace vimbrel

VIMBREL_API int QV_SetCheckCameraCallBack(CheckCameraCallBack cb)
{
	return vimbrel::SetCheckCameraCallBack(cb);
}

VIMBREL_API int Dec_SetCheckCameraCallBack(CheckCameraCallBack cb)
{
	return vimbrel::SetCheckCameraCallBack(cb);
}

VIMBREL_API int Bar_SetCheckCameraCallBack(CheckCameraCallBack cb)
{
	return vimbrel::SetCheckCameraCallBack(cb);
}
