// The library's settings table and its reading of cfg.ini.
#include "Settings.h"

#include <filesystem>

#include "LibraryLog.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

namespace vimbrel {

LibrarySettings g_settings;

// The copy is made when the argument is passed, so only a move happens while textMutex_ is held.
void LibrarySettings::setDiySeparateSymbol(std::u16string text)
{
	std::lock_guard lock(textMutex_);
	diySeparateSymbol_ = std::move(text);
}

void LibrarySettings::setStoreNumbers(std::u16string text)
{
	std::lock_guard lock(textMutex_);
	storeNumbers_ = std::move(text);
}

// Both getters return a copy taken under the lock, so a reader never sees a text that a setter is
// halfway through replacing.
std::u16string LibrarySettings::diySeparateSymbol() const
{
	std::lock_guard lock(textMutex_);
	return diySeparateSymbol_;
}

std::u16string LibrarySettings::storeNumbers() const
{
	std::lock_guard lock(textMutex_);
	return storeNumbers_;
}

void LibrarySettings::resetForTest()
{
	// The initial values are written once, in the member initialisers.
	const LibrarySettings fresh;
	// Each atomic int is copied from a default-built object, so this list must name every int
	// field; one left out keeps its current value.
	for (auto member : {&LibrarySettings::ScanLenType, &LibrarySettings::CodeLength,
			    &LibrarySettings::SendIntervalType, &LibrarySettings::SendCharTime,
			    &LibrarySettings::SameCodeCheckType, &LibrarySettings::SameCodeTime,
			    &LibrarySettings::ScanSpeed, &LibrarySettings::ScanMode,
			    &LibrarySettings::ScanOn, &LibrarySettings::OutputToCursor,
			    &LibrarySettings::PlayVoice, &LibrarySettings::SaveRecord,
			    &LibrarySettings::StoreMode, &LibrarySettings::SmallCodeCount,
			    &LibrarySettings::MiddleCodeCount, &LibrarySettings::ScanProgress,
			    &LibrarySettings::StoreInOrOut, &LibrarySettings::cam_width,
			    &LibrarySettings::cam_height, &LibrarySettings::BarcodeIntervalTime,
			    &LibrarySettings::RepeatSendCount, &LibrarySettings::LedMode})
		(this->*member).store((fresh.*member).load());
	decodeCallBack = nullptr;
	storeStatusCallBack = nullptr;
	checkCameraCallBack = nullptr;
	// The texts go through their setters so that textMutex_ is taken.
	setDiySeparateSymbol({});
	setStoreNumbers({});
}

namespace {

// A value out of its bounds is replaced, and the log says so.
int Bounded(const char *key, int value, bool outOfBounds, int replacement)
{
	// For example, CodeLength 0 logs "LoadCfgIni -> CodeLength 0 out of range, 20 used" and
	// returns 20.
	if (!outOfBounds)
		return value;
	WriteLibraryLog("LoadCfgIni -> " + std::string(key) + " " + std::to_string(value) +
	                " out of range, " + std::to_string(replacement) + " used");
	return replacement;
}

} // namespace

void LoadCfgIni()
{
	LoadCfgIniFrom(Utf16ToUtf8(GetLibraryFolder()) + "/cfg.ini");
}

void LoadCfgIniFrom(const std::string &path)
{
	std::error_code ec;
	// A missing file, or a path that is not a regular file, leaves every setting as it is; an
	// unreadable file instead assigns the defaults.
	if (!std::filesystem::is_regular_file(path, ec))
		return;

	IniFile ini;
	// Unreadable: said once in the log; every value then takes its default, as before.
	if (!IniFile::read(path, ini))
		WriteLibraryLog("LoadCfgIni -> cannot read " + path);
	// The camera size is taken without bounds.
	g_settings.cam_width = ini.getInt("set", "cam_width", 3264);
	g_settings.cam_height = ini.getInt("set", "cam_height", 2448);
	const int codeLength = ini.getInt("set", "CodeLength", 20);
	g_settings.CodeLength = Bounded("CodeLength", codeLength,
	                                codeLength < 1 || codeLength > kMaxCodeLength, 20);
	const int charTime = ini.getInt("set", "OutCharTime", 1);
	// OutCharTime has only an upper bound and is stored as SendCharTime: 5000 becomes 1000.
	g_settings.SendCharTime =
	    Bounded("OutCharTime", charTime, charTime > kMaxSendCharTime, kMaxSendCharTime);
	// SaveResult is stored as SaveRecord, unchecked.
	g_settings.SaveRecord = ini.getInt("set", "SaveResult", 0);
	// Only an upper bound here too: 7200 becomes 3600.
	const int sameCodeTime = ini.getInt("set", "SameCodeTime", 15);
	g_settings.SameCodeTime =
	    Bounded("SameCodeTime", sameCodeTime, sameCodeTime > kMaxSameCodeTime, kMaxSameCodeTime);
}

} // namespace vimbrel
