// Without a display the output thread still takes and frees its lists; the failure is logged once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "Settings.h"
#include "scan/KeyboardOutput.h"
#include "support/TempDir.h"

namespace vimbrel::test {
namespace {

TEST(KeyboardOutputNoDisplay, TypingIsSkippedAndLoggedOnce)
{
	ScopedHome home;
	const char *old = std::getenv("DISPLAY");
	const std::string oldDisplay = old ? old : "";
	setenv("DISPLAY", ":9999", 1); // no server there
	g_settings.resetForTest();
	g_settings.SendCharTime = 0;
	for (int open = 0; open < 2; ++open) {
		ASSERT_EQ(StartSendCodeThread(), 0);
		ASSERT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"A1", u"中"})));
		StopSendCodeThread();
	}
	if (old)
		setenv("DISPLAY", oldDisplay.c_str(), 1);
	else
		unsetenv("DISPLAY");
	g_settings.resetForTest();

	const std::string log = ReadFile(home.documents() + "/Tessaro.txt");
	const std::string line = "] XOpenDisplay failed, codes are not typed\r\n";
	ASSERT_NE(log.find(line), std::string::npos) << log;
	EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once: " << log;
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

} // namespace
} // namespace vimbrel::test
