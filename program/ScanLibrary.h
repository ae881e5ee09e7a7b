// The run-time binding of libVimbrel.so and the two callbacks the program installs in it.
#pragma once

#include <QString>

#include "Vimbrel.h"

namespace vimbrel::program
{

// The library's handle and the fifteen entry points, in the order they are looked up.
struct LibraryBinding {
	void *module = nullptr;
	int (*SetCheckCameraCallBack)(CheckCameraCallBack) = nullptr;
	int (*SetDecodeCallBack)(DecodeCallBack) = nullptr;
	int (*OpenDevice)(HWND) = nullptr;
	int (*CloseDevice)() = nullptr;
	int (*ShowVideoSettingWindow)() = nullptr;
	int (*Capture)(const char *) = nullptr;
	void (*SetSaveRecord)(int) = nullptr;
	void (*SetTarvoType)(int) = nullptr;
	void (*SetSeparateSymbol)(int) = nullptr;
	void (*SetSendCharTime)(int) = nullptr;
	void (*SetSameCodeCheckType)(int) = nullptr;
	void (*SetSameCodeTime)(int) = nullptr;
	void (*PlayVoice)(int) = nullptr;
	void (*SetRepeatSendCount)(int) = nullptr;
	void (*ChangeShow)(HWND) = nullptr;

	bool bound() const { return module != nullptr; }
};

// Set on the UI thread before the callbacks are installed and cleared only after unbinding.
extern LibraryBinding g_library;

// libVimbrel.so from the program's folder first, then the usual search; true when all fifteen
// names resolve. A library lacking one of them is released at once.
bool LoadScanLibrary();
bool LoadScanLibraryFrom(const QString &folder);
// Closes the device, removes the camera-status callback (which ends the device-watch thread)
// and releases the library.
void UnloadScanLibrary();

// The device of the main video picture: what the camera-status callback reopens.
void SetMainVideoWindow(HWND window);
HWND MainVideoWindow();

// Open and close of the device from either the UI thread or the device-watch thread; the two
// never overlap. The open pushes the eight settings afterwards, whatever its result, and gives
// the library's result (-1 without a library).
int OpenDeviceAndPushSettings(HWND window);
void CloseDevice();
void PushSettings();
// The camera's settings window, returning when it closes or when the device is closed (the
// library's close ends it); it holds no lock meanwhile. It blocks, so call it off the UI
// thread. The unbinding waits for it (a bounded while).
void ShowVideoSettingWindow();

void OnCheckCamera(int status);
void OnDecodeResult(const char *code, int count, int seen);

} // namespace vimbrel::program
