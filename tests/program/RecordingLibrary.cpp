// A library binding whose entry points only note their calls.
#include "RecordingLibrary.h"

#include "ProgramSettings.h"
#include "ScanLibrary.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace vimbrel::test {

using namespace vimbrel::program;

namespace {

// Shared by every RecordingLibrary: construction and destruction clear it, and take empties it.
std::vector<LibraryCall> g_calls;
// Only its address is used, as a non-null module pointer for the binding; its value is never read
// here.
int g_module;

// Gives one plain function per setter name. The name is a template argument, so each instantiation
// converts to the binding's function pointer without needing a capture. The int value is stored
// widened to long long.
template <const char *Name> void note(int value)
{
	g_calls.push_back({Name, value});
}

constexpr char kSetSaveRecord[] = "Dec_SetSaveRecord";
constexpr char kSetTarvoType[] = "Dec_SetTarvoType";
constexpr char kSetSeparateSymbol[] = "Dec_SetSeparateSymbol";
constexpr char kSetSendCharTime[] = "Dec_SetSendCharTime";
constexpr char kSetSameCodeCheckType[] = "Dec_SetSameCodeCheckType";
constexpr char kSetSameCodeTime[] = "Dec_SetSameCodeTime";
constexpr char kPlayVoice[] = "Dec_PlayVoice";
constexpr char kSetRepeatSendCount[] = "Dec_SetRepeatSendCount";

} // namespace

// The binding is replaced whole first, so no entry point of an earlier binding survives. The entry
// points that are not noted do nothing and answer 0.
RecordingLibrary::RecordingLibrary()
{
	g_calls.clear();
	LibraryBinding &b = g_library;
	b = LibraryBinding{};
	b.module = &g_module;
	b.SetCheckCameraCallBack = [](CheckCameraCallBack) { return 0; };
	b.SetDecodeCallBack = [](DecodeCallBack) { return 0; };
	b.OpenDevice = [](HWND) { return 0; };
	b.CloseDevice = [] { return 0; };
	b.ShowVideoSettingWindow = [] { return 0; };
	b.Capture = [](const char *) { return 0; };
	b.SetSaveRecord = note<kSetSaveRecord>;
	b.SetTarvoType = note<kSetTarvoType>;
	b.SetSeparateSymbol = note<kSetSeparateSymbol>;
	b.SetSendCharTime = note<kSetSendCharTime>;
	b.SetSameCodeCheckType = note<kSetSameCodeCheckType>;
	b.SetSameCodeTime = note<kSetSameCodeTime>;
	b.PlayVoice = note<kPlayVoice>;
	b.SetRepeatSendCount = note<kSetRepeatSendCount>;
	// The window handle is recorded as a number, so tests can compare it with winId values.
	b.ChangeShow = [](HWND window) {
		g_calls.push_back({"Dec_ChangeShow", static_cast<long long>(window)});
	};
}

// The binding is emptied again, so later code sees no library.
RecordingLibrary::~RecordingLibrary()
{
	g_library = LibraryBinding{};
	g_calls.clear();
}

// Swapping hands over the calls and leaves the list empty for the next take.
std::vector<LibraryCall> RecordingLibrary::take()
{
	std::vector<LibraryCall> calls;
	calls.swap(g_calls);
	return calls;
}

// If the temporary folder could not be made, HOME is left alone and valid stays false.
// XDG_CONFIG_HOME is cleared so config lookups follow the new HOME. Being valid also needs the
// program's own documents path to match this one.
TempHome::TempHome()
{
	if (!home_.isValid())
		return;
	setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
	unsetenv("XDG_CONFIG_HOME");
	valid_ = QDir(home_.path()).mkpath(QStringLiteral("Documents")) &&
	         GetDocumentsPath() == documents();
}

QString TempHome::documents() const
{
	return home_.path() + QStringLiteral("/Documents");
}

void TempHome::writeSettings(const QString &text) const
{
	QFile file(SettingsFilePath());
	if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
		file.write(text.toUtf8());
}

// -10000 is the program's sentinel for an absent key, so an absent key and a stored -10000 read
// alike.
int TempHome::settingsValue(const char *key) const
{
	return IniFile::load(SettingsFilePath().toStdString()).getInt("SET", key, -10000);
}

// Lists calls as "name(value)" joined by commas, e.g. "Dec_SetTarvoType(1), Dec_PlayVoice(0)"; an
// empty list gives an empty string.
QString Describe(const std::vector<LibraryCall> &calls)
{
	QStringList parts;
	for (const LibraryCall &c : calls)
		parts << QStringLiteral("%1(%2)").arg(QString::fromStdString(c.name)).arg(c.value);
	return parts.join(QStringLiteral(", "));
}

} // namespace vimbrel::test
