// The log line format, the Documents folder and whole lines from concurrent writers.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "LibraryLog.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

using namespace vimbrel;

TEST(LibraryLog, LineHasTimeStampBlankTextAndCrLf)
{
	// Taken before formatting, so the stamp can only be the same second or slightly later.
	const std::time_t before = std::time(nullptr);
	const std::string line = Utf16ToUtf8(FormatLogLine(u"OpenCamera_DS -> start"));
	// One blank follows the bracket, and the line ends in CR LF.
	const std::regex layout(R"(\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\] OpenCamera_DS -> start\r\n)");
	std::smatch m;
	ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
	std::tm parsed{};
	parsed.tm_year = std::stoi(m[1]) - 1900;
	parsed.tm_mon = std::stoi(m[2]) - 1;
	parsed.tm_mday = std::stoi(m[3]);
	parsed.tm_hour = std::stoi(m[4]);
	parsed.tm_min = std::stoi(m[5]);
	parsed.tm_sec = std::stoi(m[6]);
	// -1 lets mktime decide on daylight saving, so the stamp is read back as local time; the 2 s
	// tolerance covers crossing a second boundary.
	parsed.tm_isdst = -1;
	const std::time_t stamp = std::mktime(&parsed);
	EXPECT_LE(std::abs(std::difftime(stamp, before)), 2.0) << "local time expected";
}

TEST(LibraryLog, DocumentsFolderFollowsXdgThenHome)
{
	test::ScopedHome home;
	// With no user-dirs file, the folder is ScopedHome's default Documents folder.
	EXPECT_EQ(Utf16ToUtf8(GetDocumentsFolder()), home.documents());

	std::filesystem::create_directories(home.home() + "/.config");
	test::WriteFile(home.home() + "/.config/user-dirs.dirs",
			"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
	// $HOME inside XDG_DOCUMENTS_DIR is expanded to the home folder.
	EXPECT_EQ(Utf16ToUtf8(GetDocumentsFolder()), home.home() + "/Dokumente");
}

TEST(LibraryLog, ConcurrentWritersKeepLinesWhole)
{
	test::ScopedHome home;
	constexpr int kThreads = 8;
	constexpr int kLines = 200;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t) {
		threads.emplace_back([t] {
			for (int i = 0; i < kLines; ++i)
				WriteLibraryLog("writer " + std::to_string(t) + " line " + std::to_string(i) +
						" 中文 " + std::string(100, 'x'));
		});
	}
	for (std::thread &th : threads)
		th.join();

	std::istringstream log(test::ReadFile(home.documents() + "/Tessaro.txt"));
	// getline splits on \n and keeps the \r, hence the trailing \r. Bytes from two writers mixed
	// into one line fail the match, and lost lines fail the count of 8 × 200 = 1600.
	const std::regex layout(R"(\[[-0-9 :]{19}\] writer \d line \d+ 中文 x{100}\r)");
	int count = 0;
	for (std::string line; std::getline(log, line); ++count)
		ASSERT_TRUE(std::regex_match(line, layout)) << line;
	EXPECT_EQ(count, kThreads * kLines);
}

TEST(LibraryLog, MissingDocumentsFolderIsCreatedWithItsParents)
{
	test::ScopedHome home;
	// The first write must create the folder again.
	std::filesystem::remove_all(home.documents());
	WriteLibraryLog("first line");
	EXPECT_NE(test::ReadFile(home.documents() + "/Tessaro.txt").find("first line\r\n"),
		  std::string::npos);

	std::filesystem::create_directories(home.home() + "/.config");
	// Neither a nor a/b exists, so the parents are created too.
	test::WriteFile(home.home() + "/.config/user-dirs.dirs",
			"XDG_DOCUMENTS_DIR=\"$HOME/a/b/Docs\"\n");
	WriteLibraryLog("deeper");
	EXPECT_NE(test::ReadFile(home.home() + "/a/b/Docs/Tessaro.txt").find("deeper\r\n"),
		  std::string::npos);
}

TEST(LibraryLog, UnwritableLogIsDroppedSilently)
{
	test::ScopedHome home;
	std::filesystem::remove_all(home.documents());
	// A regular file sits where the folder should be, so the log cannot be opened there.
	test::WriteFile(home.documents(), "a file where the folder should be");
	WriteLibraryLog("nowhere to go"); // must neither crash nor replace the file
	EXPECT_EQ(test::ReadFile(home.documents()), "a file where the folder should be");
}
