// dlopen binding; the callbacks only hand display updates to the UI thread, never waiting for it.
#include "ScanLibrary.h"

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <dlfcn.h>

#include "MainDialog.h"
#include "ProgramSettings.h"

namespace vimbrel::program
{

LibraryBinding g_library;

namespace
{

// Held for every open and close, whichever thread makes it.
std::mutex g_deviceMutex;
// Raised while unbinding, so a reopen that was already waiting does not open the camera again.
bool g_unbinding = false; /* guarded by g_deviceMutex */
std::atomic<HWND> g_mainVideoWindow{0};

// The settings window's call is in the library: it must not be unloaded under it.
std::mutex g_settingsMutex;
std::condition_variable g_settingsReturned;
int g_settingsCalls = 0; /* guarded by g_settingsMutex */
// A library's close ends its settings window; this long is more than that takes.
constexpr std::chrono::seconds kSettingsEndBound{3};

template <typename T> bool bind(void *module, const char *name, T &entry)
{
	entry = reinterpret_cast<T>(dlsym(module, name));
	if (!entry)
		std::fprintf(stderr, "demo: libVimbrel.so lacks %s\n", name);
	return entry != nullptr;
}

bool bindAll(void *module, LibraryBinding &b)
{
	bool all = true;
	all &= bind(module, "Dec_SetCheckCameraCallBack", b.SetCheckCameraCallBack);
	all &= bind(module, "Dec_SetDecodeCallBack", b.SetDecodeCallBack);
	all &= bind(module, "Dec_OpenDevice", b.OpenDevice);
	all &= bind(module, "Dec_CloseDevice", b.CloseDevice);
	all &= bind(module, "Dec_ShowVideoSettingWindow", b.ShowVideoSettingWindow);
	all &= bind(module, "Dec_Capture", b.Capture);
	all &= bind(module, "Dec_SetSaveRecord", b.SetSaveRecord);
	all &= bind(module, "Dec_SetTarvoType", b.SetTarvoType);
	all &= bind(module, "Dec_SetSeparateSymbol", b.SetSeparateSymbol);
	all &= bind(module, "Dec_SetSendCharTime", b.SetSendCharTime);
	all &= bind(module, "Dec_SetSameCodeCheckType", b.SetSameCodeCheckType);
	all &= bind(module, "Dec_SetSameCodeTime", b.SetSameCodeTime);
	all &= bind(module, "Dec_PlayVoice", b.PlayVoice);
	all &= bind(module, "Dec_SetRepeatSendCount", b.SetRepeatSendCount);
	all &= bind(module, "Dec_ChangeShow", b.ChangeShow);
	return all;
}

void *openLibrary(const QString &folder)
{
	if (!folder.isEmpty()) {
		const QByteArray path = (folder + QStringLiteral("/libVimbrel.so")).toUtf8();
		if (void *module = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL))
			return module;
		std::fprintf(stderr, "demo: %s\n", dlerror());
	}
	void *module = dlopen("libVimbrel.so", RTLD_NOW | RTLD_LOCAL);
	if (!module)
		std::fprintf(stderr, "demo: %s\n", dlerror());
	return module;
}

} // namespace

bool LoadScanLibrary()
{
	return LoadScanLibraryFrom(GetExeFolder());
}

bool LoadScanLibraryFrom(const QString &folder)
{
	void *module = openLibrary(folder);
	if (!module)
		return false;
	LibraryBinding binding;
	if (!bindAll(module, binding)) {
		dlclose(module);
		return false;
	}
	binding.module = module;
	g_library = binding;
	return true;
}

void UnloadScanLibrary()
{
	if (!g_library.bound())
		return;
	{
		std::lock_guard lock(g_deviceMutex);
		g_unbinding = true;
		g_library.CloseDevice();
	}
	// Waits for the device-watch thread, so no lock may be held here.
	g_library.SetCheckCameraCallBack(nullptr);
	bool settingsReturned = false;
	{
		std::unique_lock lock(g_settingsMutex);
		settingsReturned = g_settingsReturned.wait_for(lock, kSettingsEndBound,
		                                               [] { return g_settingsCalls == 0; });
	}
	// A library whose settings window outlives its close stays loaded: the program is
	// ending, and unloading the code that thread runs in would crash it.
	if (settingsReturned)
		dlclose(g_library.module);
	else
		std::fprintf(stderr, "demo: the camera settings window did not end\n");
	g_library = LibraryBinding();
	std::lock_guard lock(g_deviceMutex);
	g_unbinding = false;
}

void SetMainVideoWindow(HWND window)
{
	g_mainVideoWindow = window;
}

HWND MainVideoWindow()
{
	return g_mainVideoWindow;
}

void PushSettings()
{
	if (!g_library.bound())
		return;
	g_library.SetTarvoType(g_programSettings.ScanLenType);
	g_library.SetSeparateSymbol(g_programSettings.IntervalType);
	g_library.SetSendCharTime(g_programSettings.OutCharTime);
	g_library.SetSameCodeCheckType(g_programSettings.saveCodeCheckType);
	g_library.SetSameCodeTime(g_programSettings.SaveCodeTime);
	g_library.PlayVoice(g_programSettings.isPlayVoice);
	g_library.SetRepeatSendCount(g_programSettings.RepeatSendCount);
	g_library.SetSaveRecord(g_programSettings.SaveResult);
}

int OpenDeviceAndPushSettings(HWND window)
{
	if (!g_library.bound())
		return -1;
	std::lock_guard lock(g_deviceMutex);
	const int result = g_library.OpenDevice(window);
	PushSettings();
	return result;
}

void CloseDevice()
{
	if (!g_library.bound())
		return;
	std::lock_guard lock(g_deviceMutex);
	g_library.CloseDevice();
}

void ShowVideoSettingWindow()
{
	if (!g_library.bound())
		return;
	{
		std::lock_guard lock(g_settingsMutex);
		++g_settingsCalls;
	}
	// Without the device lock: a close meanwhile (Exit, session end, an unplug) goes ahead at
	// once, and the library's close ends the window.
	g_library.ShowVideoSettingWindow();
	{
		std::lock_guard lock(g_settingsMutex);
		--g_settingsCalls;
	}
	g_settingsReturned.notify_all();
}

// On the device-watch thread.
void OnCheckCamera(int status)
{
	if (status == 0) {
		std::lock_guard lock(g_deviceMutex);
		if (!g_unbinding)
			g_library.CloseDevice();
	} else if (status == 1) {
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
		int result = 0;
		{
			std::lock_guard lock(g_deviceMutex);
			if (g_unbinding)
				return;
			result = g_library.OpenDevice(MainVideoWindow());
			PushSettings();
		}
		// The UI thread shows the message; this thread goes on at once.
		MainDialog *dialog = g_mainDlg;
		if (result != 0 && dialog)
			QMetaObject::invokeMethod(
			    dialog, [dialog] { dialog->showDeviceNotConnected(); },
			    Qt::QueuedConnection);
	}
}

// On the barcode thread.
void OnDecodeResult(const char *code, int count, int seen)
{
	MainDialog *dialog = g_mainDlg;
	if (!dialog)
		return;
	const QString text = code ? QString::fromUtf8(code) : QString();
	QMetaObject::invokeMethod(
	    dialog, [dialog, text, count, seen] { dialog->showDecodeResult(text, count, seen); },
	    Qt::QueuedConnection);
}

} // namespace vimbrel::program
