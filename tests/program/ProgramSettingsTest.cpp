// The settings file's creation, completion and the -10000 rule; the log line's form.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ProgramSettings.h"
#include "support/TempDir.h"

namespace vimbrel::test
{

using namespace vimbrel::program;

namespace
{

// Eight plain ints in the order the settings file lists its keys, so a whole load can be checked
// in one comparison.
struct Values {
	int SaveResult, ScanLenType, IntervalType, OutCharTime, saveCodeCheckType, SaveCodeTime,
	    isPlayVoice, RepeatSendCount;
};

// Reads each field of the global settings into a plain copy, in the same order as Values.
Values Loaded()
{
	return {g_programSettings.SaveResult,        g_programSettings.ScanLenType,
	        g_programSettings.IntervalType,      g_programSettings.OutCharTime,
	        g_programSettings.saveCodeCheckType, g_programSettings.SaveCodeTime,
	        g_programSettings.isPlayVoice,       g_programSettings.RepeatSendCount};
}

// Compares all eight ints byte by byte. Callers check it with EXPECT_TRUE, so a failure is named
// through SCOPED_TRACE but does not show which field differs.
bool operator==(const Values &a, const Values &b)
{
	return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each test gets its own home folder and starts and ends with the global settings reset, so values
// loaded by one test never reach the next.
class ProgramSettingsTest : public testing::Test
{
protected:
	void SetUp() override { g_programSettings.resetForTest(); }
	void TearDown() override { g_programSettings.resetForTest(); }
	std::string file() const { return home.documents() + "/NorvikScanCfg.ini"; }
	ScopedHome home;
};

// With no file yet, the defaults are written in reading order with CRLF endings. The value already
// in memory is left as it was, so ScanLenType stays 2 although the file says 0.
TEST_F(ProgramSettingsTest, FirstStartWritesAllEightDefaultsInReadOrder)
{
	g_programSettings.ScanLenType = 2; // not touched when the file is new
	LoadSettings();
	EXPECT_EQ(ReadFile(file()), "[SET]\r\nSaveResult=0\r\nScanLenType=0\r\nIntervalType=0\r\n"
	                            "OutCharTime=0\r\nsaveCodeCheckType=0\r\nSaveCodeTime=15\r\n"
	                            "isPlayVoice=1\r\nRepeatSendCount=1\r\n");
	EXPECT_EQ(g_programSettings.ScanLenType, 2);
}

// Each case writes a file, loads it and checks the eight loaded values and the text that must be
// in the file afterwards. A section name in any case is read. A missing key gets its default and
// is appended after the last key. Exactly -10000 counts as absent, but -9999 is kept. Key names
// match without case, and "12ms" reads as 12. An out-of-range 7 and a zero repeat count stay.
// Numbers above 1000, 3600 and 99 come back to those.
TEST_F(ProgramSettingsTest, LoadKeepsStoredValuesAndCompletesMissingOrSentinelKeys)
{
	struct Case {
		const char *name;
		std::string stored;
		Values expected;
		std::vector<std::string> inFileAfter;
	};
	// In the last case the foreign section stays untouched, and a new [SET] section with the
	// defaults is written beside it.
	const Case cases[] = {
	    {"lacks SaveCodeTime",
	     "[set]\r\nSaveResult=1\r\nScanLenType=2\r\nIntervalType=3\r\nOutCharTime=20\r\n"
	     "saveCodeCheckType=1\r\nisPlayVoice=0\r\nRepeatSendCount=2\r\n",
	     {1, 2, 3, 20, 1, 15, 0, 2},
	     {"SaveResult=1\r\n", "RepeatSendCount=2\r\nSaveCodeTime=15\r\n"}},
	    {"-10000 counts as absent",
	     "[SET]\r\nScanLenType=-10000\r\nSaveCodeTime=-10000\r\nisPlayVoice=-9999\r\n",
	     {0, 0, 0, 0, 0, 15, -9999, 1},
	     {"ScanLenType=0\r\n", "SaveCodeTime=15\r\n", "isPlayVoice=-9999\r\n",
	      "RepeatSendCount=1\r\n"}},
	    {"out of range, names without case, leading digits",
	     "[Set]\r\nscanlentype=7\r\nOutCharTime=12ms\r\nRepeatSendCount=0\r\n",
	     {0, 7, 0, 12, 0, 15, 1, 0},
	     {"scanlentype=7\r\n", "OutCharTime=12ms\r\n", "SaveResult=0\r\n"}},
	    {"numbers beyond what the rules dialog takes are brought back to its largest",
	     "[SET]\r\nOutCharTime=2147483647\r\nSaveCodeTime=3601\r\nRepeatSendCount=100\r\n",
	     {0, 0, 0, 1000, 0, 3600, 1, 99},
	     {"OutCharTime=1000\r\n", "SaveCodeTime=3600\r\n", "RepeatSendCount=99\r\n"}},
	    {"the largest themselves stay",
	     "[SET]\r\nOutCharTime=1000\r\nSaveCodeTime=3600\r\nRepeatSendCount=99\r\n",
	     {0, 0, 0, 1000, 0, 3600, 1, 99},
	     {"OutCharTime=1000\r\n", "SaveCodeTime=3600\r\n", "RepeatSendCount=99\r\n"}},
	    {"other sections are left alone",
	     "[other]\r\nSaveResult=1\r\n",
	     {0, 0, 0, 0, 0, 15, 1, 1},
	     {"[other]\r\nSaveResult=1\r\n", "[SET]\r\nSaveResult=0\r\n"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_programSettings.resetForTest();
		// The first case lacks SaveCodeTime and expects 15 here, not this leftover 99.
		g_programSettings.SaveCodeTime =
		    99; // an absent key takes its default, not the old value
		WriteFile(file(), c.stored);
		LoadSettings();
		EXPECT_TRUE(Loaded() == c.expected);
		const std::string after = ReadFile(file());
		// Substrings rather than the whole file, so each case fixes only the placement it cares
		// about. For example, SaveCodeTime=15 must come right after RepeatSendCount=2.
		for (const std::string &text : c.inFileAfter)
			EXPECT_NE(after.find(text), std::string::npos) << text << " in\n" << after;
	}
}

// There is no RecordingLibrary here, so the library is unbound. The setters still update memory
// and rewrite the file, where the two keys sit next to each other in their default order.
TEST_F(ProgramSettingsTest, SettersWithoutALibraryStillKeepAndWriteTheValue)
{
	LoadSettings();
	ApplySameCodeTime(40);
	ApplyPlayVoice(0);
	EXPECT_EQ(g_programSettings.SaveCodeTime, 40);
	EXPECT_EQ(g_programSettings.isPlayVoice, 0);
	const std::string after = ReadFile(file());
	EXPECT_NE(after.find("SaveCodeTime=40\r\nisPlayVoice=0\r\n"), std::string::npos);
}

// FormatLogTime makes the 22-character prefix "[YYYY-MM-DD HH:MM:SS] ". demo.txt then holds
// exactly two lines: 22 + 18 + 2 bytes for the first and 22 + 16 + 2 for the second. The first
// line's "]" sits at offset 20, after "[" and the 19-character time.
TEST_F(ProgramSettingsTest, LogLinesCarryTheLocalTimeAndEndInCrLf)
{
	const QDateTime time(QDate(2024, 3, 5), QTime(9, 7, 2));
	EXPECT_EQ(FormatLogTime(time) + "OnDestroy\r\n", "[2024-03-05 09:07:02] OnDestroy\r\n");

	WriteLog(QStringLiteral("OnEndSession start"));
	WriteLog(QStringLiteral("OnEndSession end"));
	const std::string log = ReadFile(home.documents() + "/demo.txt");
	ASSERT_EQ(log.size(), 2 * 22 + 18 + 2 + 16 + 2);
	EXPECT_EQ(log[0], '[');
	EXPECT_EQ(log.substr(20, 22), "] OnEndSession start\r\n");
	EXPECT_EQ(log.substr(log.size() - 20), "] OnEndSession end\r\n");
}

TEST_F(ProgramSettingsTest, FirstStartWithoutADocumentsFolderMakesItAndWritesTheDefaults)
{
	const std::string documents = home.documents();
	const std::string nested = home.home() + "/papers/office/Docs";
	struct Case {
		const char *name;
		std::string userDirs; // empty: no user-dirs.dirs, $HOME/Documents
		std::string folder;
	};
	const Case cases[] = {
	    {"$HOME/Documents", "", documents},
	    {"a folder the desktop names, parents missing too",
	     "XDG_DOCUMENTS_DIR=\"$HOME/papers/office/Docs\"\n", nested},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Both candidate folders are removed, so each case begins with no documents folder at all.
		std::filesystem::remove_all(documents);
		std::filesystem::remove_all(home.home() + "/papers");
		if (!c.userDirs.empty()) {
			std::filesystem::create_directories(home.home() + "/.config");
			WriteFile(home.home() + "/.config/user-dirs.dirs", c.userDirs);
		}
		g_programSettings.resetForTest();
		LoadSettings();
		EXPECT_EQ(ReadFile(c.folder + "/NorvikScanCfg.ini"),
		          "[SET]\r\nSaveResult=0\r\nScanLenType=0\r\nIntervalType=0\r\n"
		          "OutCharTime=0\r\nsaveCodeCheckType=0\r\nSaveCodeTime=15\r\n"
		          "isPlayVoice=1\r\nRepeatSendCount=1\r\n");
		EXPECT_TRUE(Loaded() == (Values{0, 0, 0, 0, 0, 15, 1, 1}));

		// A change and a log line find the folder again when it went meanwhile.
		std::filesystem::remove_all(c.folder);
		// With the folder gone again, a change recreates it. The new file holds only the changed
		// key under [SET], not the defaults.
		ApplyRepeatSendCount(3);
		EXPECT_EQ(ReadFile(c.folder + "/NorvikScanCfg.ini"),
		          "[SET]\r\nRepeatSendCount=3\r\n");
		std::filesystem::remove_all(c.folder);
		WriteLog(QStringLiteral("OnDestroy"));
		const std::string log = ReadFile(c.folder + "/demo.txt");
		// Only the tail is compared. A log shorter than 11 bytes is compared from its start, so
		// the check fails instead of substr throwing.
		EXPECT_EQ(log.substr(log.size() < 11 ? 0 : log.size() - 11), "OnDestroy\r\n");
	}
}

} // namespace

} // namespace vimbrel::test
