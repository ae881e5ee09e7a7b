// INI reading and writing with the Windows private-profile rules.
#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "support/TempDir.h"

using namespace vimbrel;

// A UTF-8 byte order mark, mixed CRLF and LF, padded section and key names, a line without '=' and
// a second section named set all appear in one file.
TEST(IniFile, ReadsMessyFilesLikeThePrivateProfileFunctions)
{
	const IniFile ini = IniFile::parse("\xEF\xBB\xBF; comment\r\n"
					   "junk line without equals\r\n"
					   "top=1\r\n"
					   "  [ Set ]  \r\n"
					   "  CodeLength =  18  \n"
					   "cam_WIDTH=640x480\n"
					   "empty=\n"
					   "neg=-12\n"
					   "plus=+7\n"
					   "quoted=\"a b\"\n"
					   "word=abc\n"
					   "huge=99999999999999\n"
					   "CodeLength=99\n"
					   "[other]\n"
					   "SaveResult=1\n"
					   "[set]\n"
					   "SaveResult=1\n");
	// Each lookup passes 42 as the default, so an expected 42 means the key counts as absent.
	struct Case {
		const char *section;
		const char *key;
		int expected;
	} cases[] = {
		{"set", "codelength", 18},  // names match without case, the first entry wins
		{"SET", "cam_width", 640},  // leading digits only
		{"set", "empty", 0},        // present but empty: 0, not the default
		{"set", "neg", -12},
		{"set", "plus", 7},
		{"set", "word", 0},
		{"set", "huge", 2147483647},
		{"set", "missing", 42},     // absent: the default
		{"set", "SaveResult", 42},  // only the first section of a name is read
		{"other", "SaveResult", 1},
		{"nosuch", "top", 42},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ini.getInt(c.section, c.key, 42), c.expected) << c.section << "/" << c.key;
	EXPECT_EQ(ini.getString("set", "quoted"), "a b");
	EXPECT_EQ(ini.getString("SET", "empty"), "");
	// A line without '=' yields no key at all.
	EXPECT_FALSE(ini.getString("set", "junk line without equals"));
}

// The matching key keeps its stored spelling (B=20). A new key goes after the section's last
// entry, before the blank line, and a new section goes at the end, all with CRLF.
TEST(IniFile, WritesInPlaceOrAppendsAndKeepsTheRest)
{
	IniFile ini = IniFile::parse("; keep me\r\n[SET]\r\nA=1\r\nB=2\r\n\r\n[other]\r\nA=5\r\n");
	ini.setString("set", "b", "20");
	ini.setString("set", "C", "3");
	ini.setString("new", "X", "y");
	EXPECT_EQ(ini.text(), "; keep me\r\n[SET]\r\nA=1\r\nB=20\r\nC=3\r\n\r\n[other]\r\nA=5\r\n"
			      "[new]\r\nX=y\r\n");

	IniFile empty;
	empty.setString("SET", "ScanSpeed", "1");
	EXPECT_EQ(empty.text(), "[SET]\r\nScanSpeed=1\r\n");
}

TEST(IniFile, SavesAtomicallyAndLoadsBack)
{
	test::TempDir dir;
	IniFile ini;
	ini.setString("SET", "k", "v");
	ASSERT_TRUE(ini.save(dir.file("a.ini")));
	EXPECT_EQ(IniFile::load(dir.file("a.ini")).getString("set", "K"), "v");
	// A file in a folder that does not exist cannot be saved, and loading a missing file gives
	// empty text.
	EXPECT_FALSE(ini.save(dir.file("no/such/folder/a.ini")));
	EXPECT_EQ(IniFile::load(dir.file("missing.ini")).text(), "");
}
