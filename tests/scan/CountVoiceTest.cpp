// Choosing the count voice's file in the voice folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/TextCodec.h"
#include "scan/CountVoice.h"
#include "scan/ScanServices.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

// The number is parsed from the name up to its last dot: leading spaces and one sign are allowed,
// and trailing non-digits stop it. So "12.5.wav" reads "12.5" and gives 12, while "--3", names
// without a dot, and ".wav" give 0.
TEST(CountVoice, TheNumberIsTheLeadingIntegerBeforeTheLastDot)
{
	struct Case {
		std::string name;
		long long number;
	};
	const Case cases[] = {
	    {"3.wav", 3},   {"03.wav", 3}, {" -2.wav", -2}, {"+7x.wav", 7}, {"12.5.wav", 12},
	    {"abc.wav", 0}, {"nodot", 0},  {"9nodot", 0},   {".wav", 0},    {"--3.wav", 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(VoiceFileNumber(c.name), c.number);
	}
	// Far too many digits saturate instead of overflowing, so they match no count.
	EXPECT_GT(VoiceFileNumber(std::string(40, '9') + ".wav"), 1'000'000'000'000LL);
}

// The fixture installs a playSound fake through ScopedScanServices, which records each played
// path, and keeps it installed for the fixture's lifetime.
class CountVoicePlay : public ::testing::Test
{
protected:
	CountVoicePlay()
	{
		ScanServices fakes;
		fakes.playSound = [this](const std::string &path) { played.push_back(path); };
		services_ = std::make_unique<ScopedScanServices>(std::move(fakes));
	}

	void file(const std::string &name) { WriteFile(dir.file(name), "RIFF"); }
	std::u16string folder() const { return Utf8ToUtf16(dir.path()); }

	TempDir dir;
	std::vector<std::string> played;

private:
	std::unique_ptr<ScopedScanServices> services_;
};

TEST_F(CountVoicePlay, TheFirstListedMatchingFilePlaysAndFoldersAreSkipped)
{
	file("3.wav");
	file("03.wav");
	file("5.wav");
	// A directory named 4.wav matches count 4 but is skipped, so PlayCountVoice(…, 4) plays
	// nothing.
	std::filesystem::create_directory(dir.file("4.wav"));

	// 3.wav and 03.wav both stand for 3, and directory listing order is unspecified. The test
	// therefore expects whichever of the two the listing yields first.
	std::string firstThree;
	for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
		const std::string name = entry.path().filename().string();
		if (name == "3.wav" || name == "03.wav") {
			firstThree = entry.path().string();
			break;
		}
	}
	PlayCountVoice(folder(), 3);
	EXPECT_EQ(played, std::vector<std::string>{firstThree});

	played.clear();
	PlayCountVoice(folder(), 4);
	PlayCountVoice(folder(), 6);
	EXPECT_TRUE(played.empty());
}

TEST_F(CountVoicePlay, AFileWithoutADotStandsForZero)
{
	// "beep" has no dot and stands for 0, so it plays for count 0, while 1.wav does not.
	file("beep");
	file("1.wav");
	PlayCountVoice(folder(), 0);
	EXPECT_EQ(played, std::vector<std::string>{dir.file("beep")});
}

TEST_F(CountVoicePlay, AMissingFolderPlaysNothing)
{
	// A folder that does not exist gives no sound.
	PlayCountVoice(folder() + u"/none", 1);
	EXPECT_TRUE(played.empty());
}

} // namespace
} // namespace vimbrel::test
