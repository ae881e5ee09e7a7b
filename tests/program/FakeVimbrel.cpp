// A stand-in for libVimbrel.so: reports each of the program's calls to a probe and plays the
// library's callbacks from threads of its own, as the barcode and device-watch threads do.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Vimbrel.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace
{

std::atomic<void (*)(const char *)> g_probe{nullptr};
std::atomic<CheckCameraCallBack> g_cameraCallBack{nullptr};
std::atomic<DecodeCallBack> g_decodeCallBack{nullptr};
std::atomic<int> g_openResult{0};
std::atomic<int> g_captureResult{0};
std::atomic<int> g_inDeviceCall{0};
std::atomic<int> g_overlaps{0};

// The thread playing camera statuses: the device-watch thread of the real library.
std::mutex g_watchMutex;
std::condition_variable g_watchChanged;
std::thread g_watch;
bool g_watchDone = true; /* guarded by g_watchMutex */

void record(const std::string &call)
{
	if (auto probe = g_probe.load())
		probe(call.c_str());
}

// Opens and closes take a while, so two at once would be seen.
void deviceCall(const std::string &call)
{
	if (g_inDeviceCall.fetch_add(1) != 0)
		++g_overlaps;
	record(call);
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	g_inDeviceCall.fetch_sub(1);
}

void joinWatch()
{
	if (g_watch.joinable())
		g_watch.join();
}

bool runAndWait(std::thread &thread, bool &done, int ms)
{
	std::unique_lock lock(g_watchMutex);
	const bool finished =
	    g_watchChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done; });
	lock.unlock();
	if (finished && thread.joinable())
		thread.join();
	return finished;
}

} // namespace

FAKE_API int Dec_SetCheckCameraCallBack(CheckCameraCallBack callback)
{
	record(callback ? "Dec_SetCheckCameraCallBack set" : "Dec_SetCheckCameraCallBack null");
	if (!callback)
		joinWatch(); // the real removal waits for the device-watch thread
	g_cameraCallBack = callback;
	return 0;
}

FAKE_API int Dec_SetDecodeCallBack(DecodeCallBack callback)
{
	record(callback ? "Dec_SetDecodeCallBack set" : "Dec_SetDecodeCallBack null");
	g_decodeCallBack = callback;
	return 0;
}

FAKE_API int Dec_OpenDevice(HWND window)
{
	deviceCall("Dec_OpenDevice " + std::to_string(window));
	return g_openResult;
}

namespace
{

// The settings window stays open until the test closes it, or the device is closed as the
// library's close ends it (or for 20 s at most).
std::mutex g_settingsMutex;
std::condition_variable g_settingsChanged;
bool g_settingsOpen = false; /* guarded by g_settingsMutex */

} // namespace

FAKE_API int Dec_CloseDevice()
{
	deviceCall("Dec_CloseDevice");
	std::lock_guard lock(g_settingsMutex);
	g_settingsOpen = false;
	g_settingsChanged.notify_all();
	return 0;
}

FAKE_API int Dec_ShowVideoSettingWindow()
{
	record("Dec_ShowVideoSettingWindow");
	std::unique_lock lock(g_settingsMutex);
	g_settingsOpen = true;
	g_settingsChanged.wait_for(lock, std::chrono::seconds(20), [] { return !g_settingsOpen; });
	g_settingsOpen = false;
	return 0;
}

FAKE_API int Dec_Capture(const char *path)
{
	record(std::string("Dec_Capture ") + path);
	return g_captureResult;
}

#define FAKE_SETTER(name)                                                                          \
	FAKE_API void name(int value)                                                              \
	{                                                                                          \
		record(std::string(#name " ") + std::to_string(value));                            \
	}
FAKE_SETTER(Dec_SetSaveRecord)
FAKE_SETTER(Dec_SetTarvoType)
FAKE_SETTER(Dec_SetSeparateSymbol)
FAKE_SETTER(Dec_SetSendCharTime)
FAKE_SETTER(Dec_SetSameCodeCheckType)
FAKE_SETTER(Dec_SetSameCodeTime)
FAKE_SETTER(Dec_PlayVoice)
FAKE_SETTER(Dec_SetRepeatSendCount)

#ifndef FAKE_WITHOUT_CHANGE_SHOW
FAKE_API void Dec_ChangeShow(HWND window)
{
	record("Dec_ChangeShow " + std::to_string(window));
}
#endif

/* Control of the stand-in by the tests */

FAKE_API void Fake_SetProbe(void (*probe)(const char *))
{
	g_probe = probe;
}

FAKE_API void Fake_SetResults(int open, int capture)
{
	g_openResult = open;
	g_captureResult = capture;
}

FAKE_API int Fake_Overlaps()
{
	return g_overlaps;
}

FAKE_API int Fake_SettingsWindowOpen()
{
	std::lock_guard lock(g_settingsMutex);
	return g_settingsOpen ? 1 : 0;
}

FAKE_API void Fake_CloseSettingsWindow()
{
	std::lock_guard lock(g_settingsMutex);
	g_settingsOpen = false;
	g_settingsChanged.notify_all();
}

// Starts the camera-status callback with status on the stand-in's device-watch thread.
FAKE_API void Fake_CameraStatus(int status)
{
	joinWatch();
	{
		std::lock_guard lock(g_watchMutex);
		g_watchDone = false;
	}
	g_watch = std::thread([status] {
		if (auto callback = g_cameraCallBack.load())
			callback(status);
		std::lock_guard lock(g_watchMutex);
		g_watchDone = true;
		g_watchChanged.notify_all();
	});
}

// 1 when the camera-status callback returned within ms.
FAKE_API int Fake_WaitCameraStatus(int ms)
{
	return runAndWait(g_watch, g_watchDone, ms) ? 1 : 0;
}

// Calls the decode callback on a thread of its own; 1 when it returned within ms.
FAKE_API int Fake_Decode(const char *code, int count, int seen, int ms)
{
	bool done = false;
	std::thread thread([&] {
		if (auto callback = g_decodeCallBack.load())
			callback(code, count, seen);
		std::lock_guard lock(g_watchMutex);
		done = true;
		g_watchChanged.notify_all();
	});
	return runAndWait(thread, done, ms) ? 1 : 0;
}
