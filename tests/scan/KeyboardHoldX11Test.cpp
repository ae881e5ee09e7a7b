// On a real X server: codes wait while a window or an open menu of this process holds the
// keyboard, and reach the user's window once the keyboard is back with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Settings.h"
#include "scan/KeyboardOutput.h"
#include "support/FocusedReceiver.h"

namespace vimbrel::test {
namespace {

using namespace std::chrono_literals;

bool WaitsForFocus()
{
	const auto deadline = std::chrono::steady_clock::now() + 30s;
	while (!SendCodeThreadWaitsForFocus()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(1ms);
	}
	return true;
}

class KeyboardHoldX11Test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!std::getenv("DISPLAY"))
			GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
		user_ = std::make_unique<FocusedReceiver>();
		ASSERT_EQ(user_->error(), "");
		g_settings.resetForTest();
		g_settings.SendCharTime = 0;
		g_settings.SendIntervalType = 0;
	}
	void TearDown() override
	{
		StopSendCodeThread();
		g_settings.resetForTest();
	}

	void postTwoLists()
	{
		ASSERT_EQ(StartSendCodeThread(), 0);
		ASSERT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"A1", u"b2"})));
		ASSERT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"C3"})));
	}

	std::unique_ptr<FocusedReceiver> user_; // the user's application
};

TEST_F(KeyboardHoldX11Test, CodesWaitWhileAWindowOfThisProcessHasTheFocus)
{
	// A click into one of the program's windows: it takes the focus from the user's window.
	FocusedReceiver ours(FocusedReceiver::Kind::OfThisProcess);
	ASSERT_EQ(ours.error(), "");
	postTwoLists();
	ASSERT_TRUE(WaitsForFocus());
	EXPECT_EQ(ours.takeTyped(0, 5s), U"") << "typed into the program's own window";

	ASSERT_TRUE(user_->takeFocus());
	EXPECT_EQ(user_->takeTyped(9, 60s), U"A1\nb2\nC3\n");

	// Typing has rested longer than the second after which the output lets go of the server
	// until the next batch; that batch waits all the same.
	std::this_thread::sleep_for(1500ms);
	ASSERT_TRUE(ours.takeFocus());
	ASSERT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"D4"})));
	ASSERT_TRUE(WaitsForFocus());
	ASSERT_TRUE(user_->takeFocus());
	EXPECT_EQ(user_->takeTyped(3, 60s), U"D4\n");
	StopSendCodeThread();
	EXPECT_EQ(ours.takeTyped(0, 5s), U"");
}

TEST_F(KeyboardHoldX11Test, CodesWaitWhileAMenuOfThisProcessHasTheKeyboard)
{
	auto menu = std::make_unique<FocusedReceiver>(FocusedReceiver::Kind::MenuOfThisProcess);
	ASSERT_EQ(menu->error(), "");
	ASSERT_TRUE(user_->hasFocus()) << "a menu leaves the focus where it was";
	postTwoLists();
	ASSERT_TRUE(WaitsForFocus());
	EXPECT_EQ(menu->takeTyped(0, 5s), U"") << "typed into the program's open menu";

	menu.reset(); // the menu closes
	EXPECT_EQ(user_->takeTyped(9, 60s), U"A1\nb2\nC3\n");
}

// The user's window, or anybody else's, never holds the codes back.
TEST_F(KeyboardHoldX11Test, AnotherProgramsWindowGetsTheCodesAtOnce)
{
	FocusedReceiver other;
	ASSERT_EQ(other.error(), "");
	postTwoLists();
	EXPECT_EQ(other.takeTyped(9, 60s), U"A1\nb2\nC3\n");
	EXPECT_FALSE(SendCodeThreadWaitsForFocus());
}

} // namespace
} // namespace vimbrel::test
