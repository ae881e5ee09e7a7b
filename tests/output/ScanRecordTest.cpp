// Scan record files: exact text, extension, direction, failures and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expat.h>

#include "Settings.h"
#include "output/ScanRecord.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

namespace fs = std::filesystem;
using namespace std::string_literals;

// 2024-03-15 14:30:05 in the zone of the tests (UTC+8).
constexpr std::time_t kT0 = 1710484205;
// The time FixedClock returns; tests move it forward in whole seconds to reach a new file name.
std::time_t g_now = kT0;
// Installed through SetScanRecordClock in SetUp so record times and file names do not depend on
// the wall clock.
std::time_t FixedClock()
{
	return g_now;
}

// Every line ends in CRLF; tests compare whole files byte for byte against text built from these
// pieces.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                          "<Document>\r\n"
                          "<Events>\r\n";
// The event line is picked from the direction setting when the file is created.
const std::string kInEvent = "<Event Name=\"PurchaseWareHouseIn\" MainAction=\"WareHouseIn\">\r\n";
const std::string kOutEvent = "<Event Name=\"SalesWareHouseOut\" MainAction=\"WareHouseOut\">\r\n";
const std::string kTail = "</DataField>\r\n"
                          "</Event>\r\n"
                          "</Events>\r\n"
                          "</Document>\r\n";

// One Data line; escapedCode as it must appear in the file, second = seconds after 14:30:00.
std::string DataLine(const std::string &escapedCode, int second)
{
	// Two-digit seconds: 5 gives "05", 12 gives "12"; the same text goes into both the order id
	// and the date, so only 0 to 59 give a valid time.
	const std::string ss = (second < 10 ? "0" : "") + std::to_string(second);
	return "<Data Code=\"" + escapedCode + "\" CorpOrderID=\"Num202403151430" + ss +
	       "\" ActDate=\"2024-03-15 14:30:" + ss + "\" FromCropID=\"\"/>\r\n";
}

// The full expected file: header, the event line, the Data lines in order, then the closing tags.
std::string RecordText(const std::string &event, const std::vector<std::string> &dataLines)
{
	std::string text = kHead + event + "<DataField>\r\n";
	for (const std::string &line : dataLines)
		text += line;
	return text + kTail;
}

class ScanRecordTest : public ::testing::Test
{
protected:
	// The POSIX zone "CST-8" is eight hours east of UTC; tzset applies it so local times and names
	// are those the tests expect, and the old TZ is kept for TearDown.
	void SetUp() override
	{
		const char *tz = std::getenv("TZ");
		hadTz_ = tz != nullptr;
		oldTz_ = tz ? tz : "";
		setenv("TZ", "CST-8", 1);
		tzset();
		g_settings.resetForTest();
		// The current record file is global; clearing it means a write with a later index finds no
		// file until a write with index 0 picks one.
		g_recordFile.clear();
		g_now = kT0;
		// The writer reads its time from this clock until TearDown passes nullptr.
		SetScanRecordClock(&FixedClock);
	}

	void TearDown() override
	{
		SetScanRecordClock(nullptr);
		g_recordFile.clear();
		g_settings.resetForTest();
		// TZ is unset again when it was not set before, not set to an empty string, which some
		// libc versions treat as UTC.
		if (hadTz_)
			setenv("TZ", oldTz_.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

	std::string folder() const { return home_.documents() + "/ScanRecord"; }
	std::string file(const std::string &name) const { return folder() + "/" + name; }

	// Every entry of the record folder, hidden ones included, sorted.
	std::vector<std::string> entries() const
	{
		std::vector<std::string> names;
		std::error_code ec;
		for (const fs::directory_entry &e : fs::directory_iterator(folder(), ec))
			names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	ScopedHome home_;

private:
	std::string oldTz_;
	bool hadTz_ = false;
};

TEST_F(ScanRecordTest, NewFileHasTheExactText)
{
	// Index 0 starts a pass: it picks a file named from the direction and the clock's second, and
	// later indexes add to that file.
	WriteScanRecord(u"01234567890123456789", 0);

	const std::string expected =
	    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
	    "<Document>\r\n"
	    "<Events>\r\n"
	    "<Event Name=\"PurchaseWareHouseIn\" MainAction=\"WareHouseIn\">\r\n"
	    "<DataField>\r\n"
	    "<Data Code=\"01234567890123456789\" CorpOrderID=\"Num20240315143005\" "
	    "ActDate=\"2024-03-15 14:30:05\" FromCropID=\"\"/>\r\n"
	    "</DataField>\r\n"
	    "</Event>\r\n"
	    "</Events>\r\n"
	    "</Document>\r\n";
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")), expected);
	// The chosen path is kept in UTF-16 in the global.
	EXPECT_EQ(Utf16ToUtf8(g_recordFile), file("In_20240315_143005.xml"));
	EXPECT_EQ(entries(), std::vector<std::string>{"In_20240315_143005.xml"})
	    << "no temporary file may be left behind";
}

TEST_F(ScanRecordTest, PassExtendsItsFileInOrderAndTheNextSecondStartsANewOne)
{
	WriteScanRecord(u"A1", 0);
	WriteScanRecord(u"B2", 1);
	// Indexes 1 and 2 go to the file chosen at index 0 even when the clock has moved on.
	g_now = kT0 + 1; // each record takes its own time; the file name stays
	WriteScanRecord(u"C3", 2);

	const std::string first =
	    RecordText(kInEvent, {DataLine("A1", 5), DataLine("B2", 5), DataLine("C3", 6)});
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")), first);

	g_now = kT0 + 2;
	// A new index 0 at a later second picks a new name and leaves the first file untouched.
	WriteScanRecord(u"D4", 0);
	EXPECT_EQ(ReadFile(file("In_20240315_143007.xml")),
	          RecordText(kInEvent, {DataLine("D4", 7)}));
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")), first);
	EXPECT_EQ(entries(),
	          (std::vector<std::string>{"In_20240315_143005.xml", "In_20240315_143007.xml"}));
}

TEST_F(ScanRecordTest, TwoPassesInOneSecondShareOneFile)
{
	WriteScanRecord(u"P1-A", 0);
	WriteScanRecord(u"P1-B", 1);
	// A second pass begun in the same second gets the same name and extends that file instead of
	// replacing it.
	WriteScanRecord(u"P2-A", 0);
	WriteScanRecord(u"P2-B", 1);

	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")),
	          RecordText(kInEvent, {DataLine("P1-A", 5), DataLine("P1-B", 5),
	                                DataLine("P2-A", 5), DataLine("P2-B", 5)}));
	EXPECT_EQ(entries().size(), 1u);
}

TEST_F(ScanRecordTest, OutDirectionIsFixedWhenTheFileIsCreated)
{
	g_settings.StoreInOrOut = 7; // any value but 0 is outbound
	WriteScanRecord(u"X", 0);
	// Changing the setting within a pass changes neither the event nor the name.
	g_settings.StoreInOrOut = 0;
	WriteScanRecord(u"Y", 1);

	EXPECT_EQ(ReadFile(file("Out_20240315_143005.xml")),
	          RecordText(kOutEvent, {DataLine("X", 5), DataLine("Y", 5)}));
	EXPECT_EQ(entries().size(), 1u);
}

TEST_F(ScanRecordTest, AttributeValuesAreEscapedAndSurviveExtensionUnchanged)
{
	struct Case {
		std::u16string code;
		std::string inFile;
	};
	// All five XML specials are escaped, apostrophe included; text that already looks like an
	// entity is escaped again; non-ASCII is written as UTF-8, a surrogate pair as one 4-byte
	// sequence; an empty code gives an empty attribute.
	const std::vector<Case> cases = {
	    {u"A&B<C>D\"E'F", "A&amp;B&lt;C&gt;D&quot;E&apos;F"},
	    {u"&amp;", "&amp;amp;"},
	    {u"药品追溯码 81234", "药品追溯码 81234"},
	    {u"\U0001F600", "\xF0\x9F\x98\x80"},
	    {u"", ""},
	};
	std::vector<std::string> lines;
	// Every write after the first reads the file back and writes it out again, so the whole-file
	// comparison proves earlier lines come through unchanged.
	for (size_t i = 0; i < cases.size(); ++i) {
		WriteScanRecord(cases[i].code, static_cast<int>(i));
		lines.push_back(DataLine(cases[i].inFile, 5));
	}
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")), RecordText(kInEvent, lines));
}

// The Code values of a record file as a standard XML parser reads them; false when it rejects the
// file.
bool ParseCodes(const std::string &text, std::vector<std::string> &codes)
{
	// Collects the Code of each Data element in document order; attributes arrive as name/value
	// pairs ended by a null pointer.
	XML_Parser parser = XML_ParserCreate(nullptr);
	XML_SetUserData(parser, &codes);
	// The lambda captures nothing, so it converts to the plain function pointer expat needs; the
	// vector arrives through the user-data pointer.
	XML_SetStartElementHandler(parser, [](void *data, const XML_Char *name,
	                                      const XML_Char **attributes) {
		if (std::string(name) != "Data")
			return;
		for (const XML_Char **a = attributes; *a; a += 2)
			if (std::string(a[0]) == "Code")
				static_cast<std::vector<std::string> *>(data)->push_back(a[1]);
	});
	// The final flag is 1, so a document cut short fails; the size is passed as int.
	const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) ==
	                XML_STATUS_OK;
	XML_ParserFree(parser);
	return ok;
}

TEST_F(ScanRecordTest, ControlCharactersKeepTheFileValidXmlAndSurviveExtension)
{
	struct Case {
		std::u16string code;
		std::string inFile; // as written
		std::string parsed; // as a standard parser reads it back
	};
	const std::vector<Case> cases = {
	    // GS1 separator: XML cannot hold it, so its control picture U+241D stands in.
	    {u"(01)0123\x1D(21)9", "(01)0123\xE2\x90\x9D(21)9", "(01)0123\xE2\x90\x9D(21)9"},
	    // A parser would turn raw tab, CR and LF into blanks.
	    {u"9\tX\r\nY  Z", "9&#9;X&#13;&#10;Y  Z", "9\tX\r\nY  Z"},
	    {u"A"s + char16_t(0) + u"B\x01\x1F", "A\xE2\x90\x80" "B\xE2\x90\x81\xE2\x90\x9F",
	     "A\xE2\x90\x80" "B\xE2\x90\x81\xE2\x90\x9F"},
	    // Control pictures already in a code and ordinary text stay byte for byte.
	    {u"\u241D\u2400 x\x7F", "\xE2\x90\x9D\xE2\x90\x80 x\x7F", "\xE2\x90\x9D\xE2\x90\x80 x\x7F"},
	    {u"0123456789", "0123456789", "0123456789"},
	};
	std::vector<std::string> lines;
	std::vector<std::string> expectedCodes;
	for (size_t i = 0; i < cases.size(); ++i) {
		// Each record after the first reads the file back and writes it again.
		WriteScanRecord(cases[i].code, static_cast<int>(i));
		lines.push_back(DataLine(cases[i].inFile, 5));
		expectedCodes.push_back(cases[i].parsed);
	}
	const std::string text = ReadFile(file("In_20240315_143005.xml"));
	EXPECT_EQ(text, RecordText(kInEvent, lines));
	std::vector<std::string> codes;
	// The text is printed on failure, for seeing where the parser stopped.
	ASSERT_TRUE(ParseCodes(text, codes)) << text;
	EXPECT_EQ(codes, expectedCodes);
}

TEST_F(ScanRecordTest, LeftoverTemporaryFilesOfDeadWritersAreRemoved)
{
	// The child exits at once and is reaped, so its pid names a writer that no longer runs.
	const pid_t dead = fork();
	if (dead == 0)
		_exit(0);
	ASSERT_GT(dead, 0);
	ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
	// The parent of the test process is still running, so its pid stands for a live writer.
	const std::string live = std::to_string(getppid());
	const std::string gone = std::to_string(dead);

	fs::create_directories(folder());
	// A leftover is removed only when it is hidden, is named after an In_ or Out_ record, then a
	// pid, a number and ".tmp", and that pid is not running.
	const std::vector<std::string> removed = {
	    ".In_20240315_143001.xml." + gone + ".0.tmp",
	    ".Out_20240315_143002.xml." + gone + ".17.tmp",
	};
	const std::vector<std::string> kept = {
	    ".In_20240315_143001.xml." + live + ".3.tmp", // its writer still runs
	    ".notes.txt." + gone + ".1.tmp",              // not a record's
	    "In_20240315_143001.xml." + gone + ".1.tmp",  // not hidden: not ours
	    ".In_20240315_143001.xml.x" + gone + ".1.tmp",
	};
	for (const std::string &name : removed)
		WriteFile(file(name), "<Document>");
	for (const std::string &name : kept)
		WriteFile(file(name), "<Document>");

	// Leftovers are cleared by the next write, not by a separate call.
	WriteScanRecord(u"X", 0);
	std::vector<std::string> expected = kept;
	expected.push_back("In_20240315_143005.xml");
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(entries(), expected);
}

TEST_F(ScanRecordTest, CodeWithInvalidTextIsStoredAsReplacementCharacters)
{
	// Bad UTF-8 from the engine and a lone surrogate both become U+FFFD; the file stays valid.
	WriteScanRecord(Utf8ToUtf16("AB\xFF"
	                            "C"),
	                0);
	// 0xD800 with no low surrogate after it cannot be encoded as it is.
	WriteScanRecord(std::u16string(u"D") + char16_t(0xD800) + u"E", 1);
	// A third write re-reads the file, showing the replaced characters read back and are written
	// again unchanged.
	WriteScanRecord(u"F", 2);

	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")),
	          RecordText(kInEvent, {DataLine("AB\xEF\xBF\xBD"
	                                         "C",
	                                         5),
	                                DataLine("D\xEF\xBF\xBD"
	                                         "E",
	                                         5),
	                                DataLine("F", 5)}));
}

TEST_F(ScanRecordTest, CodeOfSeveralMegabytesIsStoredWhole)
{
	// About three million characters with one '&' in the middle, checking that nothing is cut and
	// escaping applies at any position.
	std::u16string big(3 * 1024 * 1024, u'7');
	big[12345] = u'&';
	WriteScanRecord(big, 0);
	// The second write re-reads the whole large line and writes it out again.
	WriteScanRecord(u"after", 1);

	std::string escaped(3 * 1024 * 1024, '7');
	escaped.replace(12345, 1, "&amp;");
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")),
	          RecordText(kInEvent, {DataLine(escaped, 5), DataLine("after", 5)}));
}

TEST_F(ScanRecordTest, MissingFoldersAreCreated)
{
	// Removes the whole documents folder; the writer recreates every missing level.
	fs::remove_all(home_.documents());
	WriteScanRecord(u"X", 0);
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")),
	          RecordText(kInEvent, {DataLine("X", 5)}));
}

TEST_F(ScanRecordTest, RecordIsDroppedWhenTheFolderCannotBeUsedAndThePassGoesOn)
{
	// A file where the record folder should be: as root, permission bits would not stop us.
	WriteFile(folder(), "not a folder");
	// Both records are dropped without an error reaching the caller, and the blocking file is left
	// as it was.
	WriteScanRecord(u"lost-1", 0);
	WriteScanRecord(u"lost-2", 1);
	EXPECT_EQ(ReadFile(folder()), "not a folder");

	fs::remove(folder());
	g_now = kT0 + 1;
	// With the obstruction gone, a new pass at the next second writes normally.
	WriteScanRecord(u"kept", 0);
	EXPECT_EQ(ReadFile(file("In_20240315_143006.xml")),
	          RecordText(kInEvent, {DataLine("kept", 6)}));
	EXPECT_EQ(entries().size(), 1u);
}

TEST_F(ScanRecordTest, RecordBeforeAnyFileWasChosenIsDropped)
{
	WriteScanRecord(u"orphan", 3);
	EXPECT_TRUE(entries().empty());
	EXPECT_TRUE(g_recordFile.empty());
}

TEST_F(ScanRecordTest, DeletedCurrentFileIsCreatedAgainWithTheCurrentDirection)
{
	WriteScanRecord(u"A", 0);
	fs::remove(file("In_20240315_143005.xml"));
	g_settings.StoreInOrOut = 1;
	// The file is recreated under the name already chosen, so the In_ name now holds an outbound
	// event.
	WriteScanRecord(u"B", 1);
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")),
	          RecordText(kOutEvent, {DataLine("B", 5)}));
}

TEST_F(ScanRecordTest, FileIsReplacedNotRewrittenInPlace)
{
	WriteScanRecord(u"A", 0);
	const std::string before = ReadFile(file("In_20240315_143005.xml"));
	// A second name for the old file keeps seeing the old text: the new text went to a new
	// file that replaced the name, so a crash mid-write could never truncate the old one.
	ASSERT_EQ(::link(file("In_20240315_143005.xml").c_str(), (home_.home() + "/old").c_str()),
	          0);
	WriteScanRecord(u"B", 1);
	EXPECT_EQ(ReadFile(home_.home() + "/old"), before);
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")),
	          RecordText(kInEvent, {DataLine("A", 5), DataLine("B", 5)}));
	EXPECT_EQ(entries().size(), 1u);
}

TEST_F(ScanRecordTest, FileThatCannotBeExtendedIsKeptAside)
{
	const std::string valid =
	    RecordText(kInEvent, {DataLine("OLD-1", 1), DataLine("OLD-2", 2)});
	const std::vector<std::string> damaged = {
	    valid.substr(0, valid.size() / 2), // cut short by a crash of some other writer
	    "",
	    "\x00\x00\x00garbage"s,
	    "<?xml version=\"1.0\"?>\r\n<Document>\r\n<Events/>\r\n</Document>\r\n", // no chain
	    "<Records><Data Code=\"OLD\"/></Records>",
	};
	for (size_t i = 0; i < damaged.size(); ++i) {
		SCOPED_TRACE(i);
		// Each case runs at its own second so it gets its own name; 5 + i yields seconds 05 to 09
		// for the five cases.
		g_now = kT0 + static_cast<std::time_t>(i);
		fs::create_directories(folder());
		const std::string name = "In_20240315_14300" + std::to_string(5 + i) + ".xml";
		WriteFile(file(name), damaged[i]);

		WriteScanRecord(u"NEW-1", 0);
		WriteScanRecord(u"NEW-2", 1);

		// The unreadable file is renamed with ".damaged", its bytes unchanged, and a new file
		// holds only the new records.
		EXPECT_EQ(ReadFile(file(name + ".damaged")), damaged[i]);
		EXPECT_EQ(ReadFile(file(name)),
		          RecordText(kInEvent, {DataLine("NEW-1", static_cast<int>(5 + i)),
		                                DataLine("NEW-2", static_cast<int>(5 + i))}));
	}
}

TEST_F(ScanRecordTest, SomethingElseThanAFileAtTheRecordNameIsSetAsideWithoutBlocking)
{
	fs::create_directories(file("In_20240315_143005.xml"));
	WriteFile(file("In_20240315_143005.xml/inside"), "kept");
	// Opening the FIFO to read it would block until a writer came.
	ASSERT_EQ(::mkfifo(file("In_20240315_143006.xml").c_str(), 0600), 0);

	WriteScanRecord(u"A", 0);
	g_now = kT0 + 1;
	WriteScanRecord(u"B", 0); // reading the pipe would wait for a writer for ever

	// The directory is moved aside whole, its contents with it.
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml.damaged/inside")), "kept");
	EXPECT_TRUE(fs::is_fifo(file("In_20240315_143006.xml.damaged")));
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")),
	          RecordText(kInEvent, {DataLine("A", 5)}));
	EXPECT_EQ(ReadFile(file("In_20240315_143006.xml")),
	          RecordText(kInEvent, {DataLine("B", 6)}));
}

TEST_F(ScanRecordTest, FileSetAsideTwiceKeepsBothCopies)
{
	fs::create_directories(folder());
	WriteFile(file("In_20240315_143005.xml"), "<broken");
	WriteScanRecord(u"N1", 0);
	WriteFile(file("In_20240315_143005.xml"), "<broken again");
	WriteScanRecord(u"N2", 1);

	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml.damaged")), "<broken");
	// A second setting aside under the same name adds "2" instead of overwriting the first copy.
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml.damaged2")), "<broken again");
	EXPECT_EQ(ReadFile(file("In_20240315_143005.xml")),
	          RecordText(kInEvent, {DataLine("N2", 5)}));
}

TEST_F(ScanRecordTest, ForeignContentOfAnExtendedFileIsKept)
{
	fs::create_directories(folder());
	WriteFile(
	    file("In_20240315_143005.xml"),
	    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	    "<Document Version=\"2\">\n  <!-- exported -->\n  <Events>\n"
	    "    <Event Name=\"PurchaseWareHouseIn\" MainAction=\"WareHouseIn\" Op=\"7\">\n"
	    "      <Note>a &amp; b</Note>\n"
	    "      <DataField>\n"
	    "        <Data Code=\"OLD\" CorpOrderID=\"Num1\" ActDate=\"d\" FromCropID=\"\" />\n"
	    "      </DataField>\n    </Event>\n  </Events>\n</Document>\n");
	WriteScanRecord(u"NEW", 0);

	// When extending, the byte-order mark is dropped, the declaration becomes the standard one,
	// indentation goes, line ends become CRLF, and extra attributes, comments and elements are
	// kept; "<Data ... />" loses the space before "/>".
	EXPECT_EQ(
	    ReadFile(file("In_20240315_143005.xml")),
	    kHead.substr(0, kHead.find("<Document>")) + "<Document Version=\"2\">\r\n" +
	        "<!-- exported -->\r\n<Events>\r\n" +
	        "<Event Name=\"PurchaseWareHouseIn\" MainAction=\"WareHouseIn\" Op=\"7\">\r\n" +
	        "<Note>a &amp; b</Note>\r\n<DataField>\r\n" +
	        "<Data Code=\"OLD\" CorpOrderID=\"Num1\" ActDate=\"d\" FromCropID=\"\"/>\r\n" +
	        DataLine("NEW", 5) + kTail);
}

TEST(CreateDirectoryPath, CreatesEachLevelAndFailsOnALevelThatIsNoFolder)
{
	TempDir dir;
	WriteFile(dir.file("plain"), "x");
	struct Case {
		std::string path;
		int result;
		std::string mustExistAsFolder;
		std::string mustNotExist;
	};
	// Returns 1 when the whole path ends as a folder, existing or new, and 0 when any level is a
	// file or the path is empty.
	const std::vector<Case> cases = {
	    {dir.file("a/b/c"), 1, dir.file("a/b/c"), ""},
	    {dir.file("a/b/c/"), 1, dir.file("a/b/c"), ""}, // exists already, trailing slash
	    {dir.file("d/e/"), 1, dir.file("d/e"), ""},
	    {dir.path(), 1, dir.path(), ""},
	    {dir.file("plain/sub/deeper"), 0, "", dir.file("plain/sub")},
	    {dir.file("plain"), 0, "", ""}, // a file is not the folder asked for
	    {"", 0, "", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(CreateDirectoryPath(Utf8ToUtf16(c.path)), c.result);
		if (!c.mustExistAsFolder.empty()) {
			EXPECT_TRUE(fs::is_directory(c.mustExistAsFolder));
		}
		if (!c.mustNotExist.empty()) {
			// symlink_status makes even a dangling link count as existing, so nothing at all may
			// be created below the plain file.
			EXPECT_FALSE(fs::exists(fs::symlink_status(c.mustNotExist)));
		}
	}
	// A failed call leaves the plain file's content as it was.
	EXPECT_EQ(ReadFile(dir.file("plain")), "x");
}

} // namespace
} // namespace vimbrel::test
