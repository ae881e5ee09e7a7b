// Settings file on the library's INI module; the program's log lines.
#include "ProgramSettings.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdio>
#include <unistd.h>

#include "ScanLibrary.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace vimbrel::program
{

ProgramSettings g_programSettings;

namespace
{

// Passed to getInt as the fallback, so a missing key reads as this. A key that actually stores
// -10000 is therefore taken as missing and gets its default.
constexpr int kAbsent = -10000;

// No cap for this key. Only OutCharTime, SaveCodeTime and RepeatSendCount are brought down on
// loading.
constexpr int kUnbounded = INT_MAX;

// One setting: its key name, the atomic it lives in within ProgramSettings, its default, and the
// largest value kept on loading.
struct Key {
	const char *name;
	std::atomic<int> ProgramSettings::*field;
	int defaultValue;
	int largest;
};

// Read order: the order of loading and of writing defaults.
const Key kKeys[] = {
    {"SaveResult", &ProgramSettings::SaveResult, 0, kUnbounded},
    {"ScanLenType", &ProgramSettings::ScanLenType, 0, kUnbounded},
    {"IntervalType", &ProgramSettings::IntervalType, 0, kUnbounded},
    {"OutCharTime", &ProgramSettings::OutCharTime, 0, kMaxOutCharTime},
    {"saveCodeCheckType", &ProgramSettings::saveCodeCheckType, 0, kUnbounded},
    {"SaveCodeTime", &ProgramSettings::SaveCodeTime, 15, kMaxSaveCodeTime},
    {"isPlayVoice", &ProgramSettings::isPlayVoice, 1, kUnbounded},
    {"RepeatSendCount", &ProgramSettings::RepeatSendCount, 1, kMaxRepeatSendCount},
};

void writeKey(IniFile &file, const char *section, const char *key, int value)
{
	file.setString(section, key, std::to_string(value));
}

// A fresh account often has no Documents folder yet: made, with its parents, before a file
// is written into it, as the library does for its log.
void makeDocumentsFolder()
{
	const QString folder = GetDocumentsPath();
	if (!folder.isEmpty())
		QDir().mkpath(folder);
}

// The order is library setter, then memory, then file. Without a bound library the setter is
// skipped, but memory and file are still updated, and PushSettings later sends the stored value.
void apply(void (*LibraryBinding::*setter)(int), std::atomic<int> ProgramSettings::*field,
           const char *key, int value)
{
	if (g_library.bound())
		(g_library.*setter)(value);
	g_programSettings.*field = value;
	WriteSettingsKey("SET", key, value);
}

} // namespace

void ProgramSettings::resetForTest()
{
	for (const Key &key : kKeys)
		(this->*key.field) = key.defaultValue;
}

QString GetDocumentsPath()
{
	return QString::fromStdString(DocumentsFolderPath());
}

QString GetExeFolder()
{
	char path[4096];
	// readlink adds no terminator, so only the n bytes it reports are turned into the string.
	const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n <= 0)
		return {};
	const QString file = QString::fromUtf8(path, static_cast<qsizetype>(n));
	const qsizetype slash = file.lastIndexOf(u'/');
	// The path up to its last slash, e.g. "/opt/scan/demo" gives "/opt/scan"; a path with no slash
	// gives empty.
	return slash < 0 ? QString() : file.left(slash);
}

QString SettingsFilePath()
{
	return GetDocumentsPath() + QStringLiteral("/NorvikScanCfg.ini");
}

void LoadSettings()
{
	const std::string path = SettingsFilePath().toStdString();
	// With no file, all defaults are written in a single save and nothing is read. Memory keeps
	// its initial values, which match kKeys' defaults.
	if (!QFileInfo::exists(SettingsFilePath())) {
		IniFile file;
		for (const Key &key : kKeys)
			writeKey(file, "SET", key.name, key.defaultValue);
		makeDocumentsFolder();
		file.save(path);
		return;
	}
	for (const Key &key : kKeys) {
		// The file is loaded anew for each key, so it includes any key written back for an earlier
		// one. Only the upper bound is checked. For example, a stored SaveCodeTime of 5000 becomes
		// 3600 in memory and in the file.
		const int value = IniFile::load(path).getInt("SET", key.name, kAbsent);
		if (value == kAbsent) {
			g_programSettings.*key.field = key.defaultValue;
			WriteSettingsKey("SET", key.name, key.defaultValue);
		} else if (value > key.largest) {
			g_programSettings.*key.field = key.largest;
			WriteSettingsKey("SET", key.name, key.largest);
		} else {
			g_programSettings.*key.field = value;
		}
	}
}

void WriteSettingsKey(const char *section, const char *key, int value)
{
	const std::string path = SettingsFilePath().toStdString();
	// Load, change one key, save: the other keys in the file are kept as they were.
	IniFile file = IniFile::load(path);
	writeKey(file, section, key, value);
	makeDocumentsFolder();
	file.save(path);
}

void ApplyScanLenType(int value)
{
	apply(&LibraryBinding::SetTarvoType, &ProgramSettings::ScanLenType, "ScanLenType", value);
}

void ApplyIntervalType(int value)
{
	apply(&LibraryBinding::SetSeparateSymbol, &ProgramSettings::IntervalType, "IntervalType",
	      value);
}

void ApplyOutCharTime(int value)
{
	apply(&LibraryBinding::SetSendCharTime, &ProgramSettings::OutCharTime, "OutCharTime",
	      value);
}

void ApplySameCodeCheckType(int value)
{
	apply(&LibraryBinding::SetSameCodeCheckType, &ProgramSettings::saveCodeCheckType,
	      "saveCodeCheckType", value);
}

void ApplySameCodeTime(int value)
{
	apply(&LibraryBinding::SetSameCodeTime, &ProgramSettings::SaveCodeTime, "SaveCodeTime",
	      value);
}

void ApplyPlayVoice(int value)
{
	apply(&LibraryBinding::PlayVoice, &ProgramSettings::isPlayVoice, "isPlayVoice", value);
}

void ApplyRepeatSendCount(int value)
{
	apply(&LibraryBinding::SetRepeatSendCount, &ProgramSettings::RepeatSendCount,
	      "RepeatSendCount", value);
}

QString FormatLogTime(const QDateTime &time)
{
	return time.toString(QStringLiteral("[yyyy-MM-dd HH:mm:ss] "));
}

QString MakeLogLine(const QString &message)
{
	// A CRLF ends every line, whatever the platform.
	return FormatLogTime(QDateTime::currentDateTime()) + message + QStringLiteral("\r\n");
}

void WriteLog(const QString &message)
{
	const QByteArray path = (GetDocumentsPath() + QStringLiteral("/demo.txt")).toUtf8();
	const QByteArray line = MakeLogLine(message).toUtf8();
	makeDocumentsFolder();
	// Opened for appending in binary mode, so earlier lines stay and the CRLF is written byte for
	// byte.
	FILE *file = std::fopen(path.constData(), "ab");
	if (!file)
		return;
	std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file);
	std::fclose(file);
}

} // namespace vimbrel::program
