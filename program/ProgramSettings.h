// The program's eight scanning settings, their file "NorvikScanCfg.ini" and the log "demo.txt".
#pragma once

#include <QDateTime>
#include <QString>

#include <atomic>

namespace vimbrel::program
{

// Named after their keys. The UI thread writes them; the device-watch thread reads them when it
// reopens the camera, hence atomics.
struct ProgramSettings {
	std::atomic<int> SaveResult{0};
	std::atomic<int> ScanLenType{0};
	std::atomic<int> IntervalType{0};
	std::atomic<int> OutCharTime{0};
	std::atomic<int> saveCodeCheckType{0};
	std::atomic<int> SaveCodeTime{15};
	std::atomic<int> isPlayVoice{1};
	std::atomic<int> RepeatSendCount{1};

	// Every value back to its default, as before the first load (for tests).
	void resetForTest();
};

extern ProgramSettings g_programSettings;

// The largest numbers the rules dialog takes, and what a stored value is brought back to on
// loading: a pause of weeks per character would stop typing at every start. A second per
// character is slower than any receiving application needs, an hour longer than a package stays
// in front of the camera, and nobody types a code a hundred times.
constexpr int kMaxOutCharTime = 1000;
constexpr int kMaxSaveCodeTime = 3600;
constexpr int kMaxRepeatSendCount = 99;

// The user's Documents folder without a trailing slash; empty when it cannot be told.
QString GetDocumentsPath();
// The folder of the running program; empty when it cannot be told.
QString GetExeFolder();
QString SettingsFilePath();

// Fills g_programSettings from the settings file and writes back every key it lacks, and every
// number above its largest as that largest.
void LoadSettings();

// Each applies a change: library setter (when bound), memory, file.
void ApplyScanLenType(int value);
void ApplyIntervalType(int value);
void ApplyOutCharTime(int value);
void ApplySameCodeCheckType(int value);
void ApplySameCodeTime(int value);
void ApplyPlayVoice(int value);
void ApplyRepeatSendCount(int value);

// One key of the settings file as a decimal number; the result of the write is not looked at.
void WriteSettingsKey(const char *section, const char *key, int value);

QString FormatLogTime(const QDateTime &time);
QString MakeLogLine(const QString &message);
// Appends one line to "demo.txt"; a line that cannot be written is dropped.
void WriteLog(const QString &message);

} // namespace vimbrel::program
