// Initial settings, the setter exports and cfg.ini.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

#include "LibraryLog.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

using namespace vimbrel;

namespace {

// The fixture resets the one global g_settings before and after each test, so values a test sets
// cannot reach the next. home_ supplies the documents folder where the log Tessaro.txt is looked
// for.
class SettingsTest : public ::testing::Test
{
protected:
	void SetUp() override { g_settings.resetForTest(); }
	void TearDown() override { g_settings.resetForTest(); }
	test::ScopedHome home_;
};

} // namespace

TEST_F(SettingsTest, InitialValues)
{
	// A freshly constructed LibrarySettings is checked rather than g_settings, so these are the
	// constructor's own defaults. Note that the separate symbol starts empty, while the setter
	// below never stores an empty one.
	const LibrarySettings fresh;
	EXPECT_EQ(fresh.ScanLenType, 0);
	EXPECT_EQ(fresh.CodeLength, 20);
	EXPECT_EQ(fresh.SendIntervalType, 0);
	EXPECT_EQ(fresh.SendCharTime, 1);
	EXPECT_EQ(fresh.SameCodeCheckType, 0);
	EXPECT_EQ(fresh.SameCodeTime, 15);
	EXPECT_EQ(fresh.ScanSpeed, 1);
	EXPECT_EQ(fresh.ScanMode, 0);
	EXPECT_EQ(fresh.ScanOn, 1);
	EXPECT_EQ(fresh.OutputToCursor, 1);
	EXPECT_EQ(fresh.PlayVoice, 1);
	EXPECT_EQ(fresh.SaveRecord, 0);
	EXPECT_EQ(fresh.StoreMode, 0);
	EXPECT_EQ(fresh.SmallCodeCount, 10);
	EXPECT_EQ(fresh.MiddleCodeCount, 4);
	EXPECT_EQ(fresh.ScanProgress, 0);
	EXPECT_EQ(fresh.StoreInOrOut, 0);
	EXPECT_EQ(fresh.cam_width, 3264);
	EXPECT_EQ(fresh.cam_height, 2448);
	EXPECT_EQ(fresh.BarcodeIntervalTime, 200);
	EXPECT_EQ(fresh.RepeatSendCount, 1);
	EXPECT_EQ(fresh.LedMode, 0);
	EXPECT_EQ(fresh.decodeCallBack.load(), nullptr);
	EXPECT_EQ(fresh.diySeparateSymbol(), u"");
}

// Several exports write the same field with no range check. QV_SetSendIntervalType,
// Dec_SetSeparateSymbol and Bar_SetSeparateSymbol all store into SendIntervalType, so the last
// call wins and even -7 is kept as given.
TEST_F(SettingsTest, AliasSettersWriteOneSettingUnchecked)
{
	EXPECT_EQ(QV_SetSendIntervalType(3), 0);
	EXPECT_EQ(g_settings.SendIntervalType, 3);
	Dec_SetSeparateSymbol(5);
	EXPECT_EQ(g_settings.SendIntervalType, 5);
	Bar_SetSeparateSymbol(-7);
	EXPECT_EQ(g_settings.SendIntervalType, -7);

	Dec_SetTarvoType(2);
	EXPECT_EQ(g_settings.ScanLenType, 2);
	EXPECT_EQ(QV_SetScanLenType(9), 0);
	EXPECT_EQ(g_settings.ScanLenType, 9);

	// ScanOn takes the first argument, here 0. OutputToCursor still holds its default 1 afterwards
	// and is changed only by Dec_OutputToCursorPos.
	EXPECT_EQ(Dec_StartScanBarcode(0, 1), 0);
	EXPECT_EQ(g_settings.ScanOn, 0);
	EXPECT_EQ(g_settings.OutputToCursor, 1);
	Dec_OutputToCursorPos(0);
	EXPECT_EQ(g_settings.OutputToCursor, 0);

	Bar_SetScanSpeed(9);
	EXPECT_EQ(g_settings.ScanSpeed, 9);
	// QV_SetSendCharTime and Bar_SetSendCharTime share SendCharTime, so the later value 8 is the
	// one that remains.
	EXPECT_EQ(QV_SetSendCharTime(7), 0);
	Bar_SetSendCharTime(8);
	EXPECT_EQ(g_settings.SendCharTime, 8);

	// The unary plus turns the captureless lambda into a plain function pointer, the type
	// decodeCallBack holds. Both Bar_SetResultCallBack and Dec_SetDecodeCallBack store into that
	// one atomic, and nullptr clears it.
	auto cb = +[](const char *, int, int) {};
	EXPECT_EQ(Bar_SetResultCallBack(cb), 0);
	EXPECT_EQ(g_settings.decodeCallBack.load(), cb);
	EXPECT_EQ(Dec_SetDecodeCallBack(nullptr), 0);
	EXPECT_EQ(g_settings.decodeCallBack.load(), nullptr);
}

// An empty or null symbol is stored as one blank; other text, non-ASCII included, is kept as
// UTF-16. Each call is logged as "SeparateSymbol" followed directly by the value and CRLF, so the
// blank gives "SeparateSymbol \r\n".
TEST_F(SettingsTest, DiySeparateSymbolStoresABlankForEmptyAndLogsIt)
{
	Bar_SetDiySeparateSymbol("");
	EXPECT_EQ(g_settings.diySeparateSymbol(), u" ");
	Bar_SetDiySeparateSymbol(nullptr);
	EXPECT_EQ(g_settings.diySeparateSymbol(), u" ");
	Bar_SetDiySeparateSymbol("中;");
	EXPECT_EQ(g_settings.diySeparateSymbol(), u"中;");
	// Dec_SetStoreNumbers is checked only for the value it stores.
	Dec_SetStoreNumbers("A1");
	EXPECT_EQ(g_settings.storeNumbers(), u"A1");

	// Only the part of each line after the closing bracket is matched, so whatever the logger
	// writes before the bracket does not affect the test.
	const std::string log = test::ReadFile(home_.documents() + "/Tessaro.txt");
	EXPECT_NE(log.find("] SeparateSymbol \r\n"), std::string::npos) << log;
	EXPECT_NE(log.find("] SeparateSymbol中;\r\n"), std::string::npos) << log;
}

// The [set] section and its keys are matched without regard to case, as "[SET]" and "codelength"
// below show. The six keys fill cam_width, cam_height, CodeLength, SendCharTime (from
// OutCharTime), SaveRecord (from SaveResult) and SameCodeTime.
TEST_F(SettingsTest, CfgIniAssignsAllSixKeysWhenPresent)
{
	test::TempDir dir;
	g_settings.cam_width = 1;
	g_settings.cam_height = 2;
	g_settings.SendCharTime = 30;
	g_settings.SaveRecord = 1;
	g_settings.SameCodeTime = 99;

	// No file: nothing changes.
	LoadCfgIniFrom(dir.file("cfg.ini"));
	EXPECT_EQ(g_settings.cam_width, 1);
	EXPECT_EQ(g_settings.SameCodeTime, 99);

	// Only CodeLength: the other five go back to their defaults.
	test::WriteFile(dir.file("cfg.ini"), "[set]\r\nCodeLength=18\r\n");
	// Once a file exists, each of the six keys it lacks is set back to its default rather than
	// kept. For example, cam_width goes from 1 to 3264 and SameCodeTime from 99 to 15.
	LoadCfgIniFrom(dir.file("cfg.ini"));
	EXPECT_EQ(g_settings.CodeLength, 18);
	EXPECT_EQ(g_settings.cam_width, 3264);
	EXPECT_EQ(g_settings.cam_height, 2448);
	EXPECT_EQ(g_settings.SendCharTime, 1);
	EXPECT_EQ(g_settings.SaveRecord, 0);
	EXPECT_EQ(g_settings.SameCodeTime, 15);

	test::WriteFile(dir.file("cfg.ini"), "[SET]\ncam_width=1920\ncam_height=1080\ncodelength=13\n"
					     "OutCharTime=5\nSaveResult=1\nSameCodeTime=30\n"
					     "ScanSpeed=2\n");
	LoadCfgIniFrom(dir.file("cfg.ini"));
	EXPECT_EQ(g_settings.cam_width, 1920);
	EXPECT_EQ(g_settings.cam_height, 1080);
	EXPECT_EQ(g_settings.CodeLength, 13);
	EXPECT_EQ(g_settings.SendCharTime, 5);
	EXPECT_EQ(g_settings.SaveRecord, 1);
	EXPECT_EQ(g_settings.SameCodeTime, 30);
	EXPECT_EQ(g_settings.ScanSpeed, 1); // not a cfg.ini key
}

// A stored number that would stop typing (or let no code through) is bounded, and the log says
// so; a number within the bounds, or a harmless one below them, is taken as it stands.
TEST_F(SettingsTest, CfgIniNumbersThatWouldStopTypingAreBoundedAndLogged)
{
	test::TempDir dir;
	struct Case {
		const char *stored;
		int sendCharTime, sameCodeTime, codeLength;
		const char *logged; // empty: no line
	};
	// Each case stores one key, so the other two columns stay at the defaults 1, 15 or 20.
	// OutCharTime above 1000 becomes 1000, while 1000 and -5 pass. SameCodeTime above 3600 becomes
	// 3600. CodeLength 0 or a huge value falls back to 20, the default, while 7089 is kept.
	const Case cases[] = {
	    {"OutCharTime=2147483647", 1000, 15, 20,
	     "] LoadCfgIni -> OutCharTime 2147483647 out of range, 1000 used\r\n"},
	    {"OutCharTime=1000", 1000, 15, 20, ""},
	    {"OutCharTime=-5", -5, 15, 20, ""},
	    {"SameCodeTime=99999999", 1, 3600, 20,
	     "] LoadCfgIni -> SameCodeTime 99999999 out of range, 3600 used\r\n"},
	    {"SameCodeTime=3600", 1, 3600, 20, ""},
	    {"CodeLength=2147483647", 1, 15, 20,
	     "] LoadCfgIni -> CodeLength 2147483647 out of range, 20 used\r\n"},
	    {"CodeLength=0", 1, 15, 20, "] LoadCfgIni -> CodeLength 0 out of range, 20 used\r\n"},
	    {"CodeLength=7089", 1, 15, 7089, ""},
	};
	const std::string logPath = home_.documents() + "/Tessaro.txt";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.stored);
		// The log is deleted before each case, so the line count covers this load alone. A log
		// file that was never created reads as empty.
		std::filesystem::remove(logPath);
		test::WriteFile(dir.file("cfg.ini"), std::string("[set]\r\n") + c.stored + "\r\n");
		LoadCfgIniFrom(dir.file("cfg.ini"));
		EXPECT_EQ(g_settings.SendCharTime, c.sendCharTime);
		EXPECT_EQ(g_settings.SameCodeTime, c.sameCodeTime);
		EXPECT_EQ(g_settings.CodeLength, c.codeLength);
		const std::string log =
		    std::filesystem::exists(logPath) ? test::ReadFile(logPath) : std::string();
		if (*c.logged) {
			EXPECT_NE(log.find(c.logged), std::string::npos) << log;
			// Exactly one newline means the bounded key is logged once and nothing else is
			// written.
			EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
		} else {
			EXPECT_EQ(log, "");
		}
	}
}

// Utf16Bytes encodes UTF-8 text as UTF-16 bytes in the chosen order, optionally led by the mark
// U+FEFF. Each unit gives two bytes; for example '[' (0x005B) becomes 5B 00 in little endian and
// 00 5B in big endian.
std::string Utf16Bytes(const std::string &utf8, bool littleEndian, bool mark)
{
	std::u16string units = Utf8ToUtf16(utf8);
	if (mark)
		units.insert(units.begin(), u'\uFEFF');
	std::string bytes;
	for (char16_t u : units) {
		const char low = static_cast<char>(u & 0xFF);
		const char high = static_cast<char>(u >> 8);
		bytes += littleEndian ? low : high;
		bytes += littleEndian ? high : low;
	}
	return bytes;
}

TEST_F(SettingsTest, CfgIniIsReadInUtf8WithABomAndInUtf16WithABom)
{
	test::TempDir dir;
	const std::string text = "[set]\r\ncam_width=1920\r\nCodeLength=13\r\n";
	struct Case {
		const char *what;
		std::string bytes;
	};
	// Each encoding carries a byte order mark and must load the same two values without writing
	// any log line.
	const Case cases[] = {
	    {"UTF-8 with BOM", "\xEF\xBB\xBF" + text},
	    {"UTF-16 LE with BOM", Utf16Bytes(text, true, true)},
	    {"UTF-16 BE with BOM", Utf16Bytes(text, false, true)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Resetting inside the loop keeps a case from passing on values left by the previous one.
		g_settings.resetForTest();
		test::WriteFile(dir.file("cfg.ini"), c.bytes);
		LoadCfgIniFrom(dir.file("cfg.ini"));
		EXPECT_EQ(g_settings.cam_width, 1920);
		EXPECT_EQ(g_settings.CodeLength, 13);
	}
	EXPECT_FALSE(std::filesystem::exists(home_.documents() + "/Tessaro.txt"));
}

// UTF-16 without a mark is not recognised. The load writes a single "cannot read" line naming the
// path and treats the file as lacking every key, so cam_width goes from 1 back to 3264.
TEST_F(SettingsTest, UnreadableCfgIniIsLoggedOnceAndGivesTheDefaults)
{
	test::TempDir dir;
	g_settings.cam_width = 1;
	test::WriteFile(dir.file("cfg.ini"),
	                Utf16Bytes("[set]\r\ncam_width=1920\r\n", true, false));
	LoadCfgIniFrom(dir.file("cfg.ini"));
	EXPECT_EQ(g_settings.cam_width, 3264);
	const std::string log = test::ReadFile(home_.documents() + "/Tessaro.txt");
	const std::string line = "] LoadCfgIni -> cannot read " + dir.file("cfg.ini") + "\r\n";
	EXPECT_NE(log.find(line), std::string::npos) << log;
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(SettingsTest, LibraryFolderIsTheFolderOfTheLoadedCode)
{
	Dl_info info{};
	// dladdr on the address of LoadCfgIni gives the file that function was loaded from. Its
	// folder, cut at the last slash, must equal GetLibraryFolder, which ends without a slash.
	ASSERT_NE(dladdr(reinterpret_cast<void *>(&LoadCfgIni), &info), 0);
	std::string self = std::filesystem::absolute(info.dli_fname).lexically_normal().string();
	self = self.substr(0, self.rfind('/'));
	EXPECT_EQ(Utf16ToUtf8(GetLibraryFolder()), self);
	EXPECT_NE(GetLibraryFolder().back(), u'/');
}

// Loaded under a relative name ("./name"), the folder must still be found after the host has
// changed its working folder. Runs this test program again from its own folder.
TEST_F(SettingsTest, LibraryFolderStaysRightWhenLoadedByARelativeNameAndTheFolderChanges)
{
	// In the child run the folder is read, the working folder becomes /, and the folder is read
	// again. Both results must match, be absolute and contain settings_test, so the answer cannot
	// depend on the working folder at the time of the call.
	if (std::getenv("VIMBREL_RELATIVE_CHILD")) {
		const std::string first = Utf16ToUtf8(GetLibraryFolder());
		ASSERT_EQ(chdir("/"), 0);
		EXPECT_EQ(Utf16ToUtf8(GetLibraryFolder()), first);
		ASSERT_FALSE(first.empty());
		EXPECT_EQ(first.front(), '/');
		EXPECT_TRUE(std::filesystem::exists(first + "/settings_test")) << first;
		return;
	}
	// In the parent run the executable is found through /proc/self/exe and started again from its
	// own folder as "./name". VIMBREL_RELATIVE_CHILD is set and the filter keeps only this test.
	// Output is discarded; only the exit status, 0 when the child's checks pass, is compared.
	const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
	const std::string command = "cd '" + exe.parent_path().string() +
	                            "' && VIMBREL_RELATIVE_CHILD=1 ./" + exe.filename().string() +
	                            " --gtest_filter='*RelativeName*' >/dev/null 2>&1";
	EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
