// The library's process-wide settings and callbacks: set by the exports and cfg.ini, read at each use.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Vimbrel.h"

namespace vimbrel {

// Every value is read afresh where it is used, so a change takes effect at its next use.
struct LibrarySettings {
	std::atomic<int> ScanLenType{0};
	std::atomic<int> CodeLength{20};
	std::atomic<int> SendIntervalType{0};
	std::atomic<int> SendCharTime{1};
	std::atomic<int> SameCodeCheckType{0};
	std::atomic<int> SameCodeTime{15};
	std::atomic<int> ScanSpeed{1};
	std::atomic<int> ScanMode{0};
	std::atomic<int> ScanOn{1};
	std::atomic<int> OutputToCursor{1};
	std::atomic<int> PlayVoice{1};
	std::atomic<int> SaveRecord{0};
	std::atomic<int> StoreMode{0};
	std::atomic<int> SmallCodeCount{10};
	std::atomic<int> MiddleCodeCount{4};
	std::atomic<int> ScanProgress{0};
	std::atomic<int> StoreInOrOut{0};
	std::atomic<int> cam_width{3264};
	std::atomic<int> cam_height{2448};
	std::atomic<int> BarcodeIntervalTime{200};
	std::atomic<int> RepeatSendCount{1};
	std::atomic<int> LedMode{0};

	std::atomic<DecodeCallBack> decodeCallBack{nullptr};
	std::atomic<StoreStatusCallBack> storeStatusCallBack{nullptr};
	std::atomic<CheckCameraCallBack> checkCameraCallBack{nullptr};

	// Stored for the host only; nothing in the library reads them.
	void setDiySeparateSymbol(std::u16string text);
	void setStoreNumbers(std::u16string text);
	std::u16string diySeparateSymbol() const;
	std::u16string storeNumbers() const;

	// Puts every value back to its initial one (tests only; the library never resets settings).
	void resetForTest();

private:
	mutable std::mutex textMutex_;
	std::u16string diySeparateSymbol_; /* guarded by textMutex_ */
	std::u16string storeNumbers_;      /* guarded by textMutex_ */
};

extern LibrarySettings g_settings;

// The largest values read from cfg.ini, where a stored number is never seen by a user: a pause of
// days per character would stop typing, a window of years would skip every code seen once.
// A second per character is far slower than any receiver needs; an hour is far longer than a
// package stays in front of the camera.
constexpr int kMaxSendCharTime = 1000;
constexpr int kMaxSameCodeTime = 3600;
// No symbol holds more characters (a QR code's numeric capacity): a CodeLength beyond it, or
// below 1, would let no code through, and the default is taken instead.
constexpr int kMaxCodeLength = 7089;

// Reads the library folder's cfg.ini; when it exists all six of its keys are assigned.
void LoadCfgIni();
// The same from a given file; the library only ever reads its own folder's cfg.ini.
void LoadCfgIniFrom(const std::string &path);

} // namespace vimbrel
