// Keys wait while one of the host's own windows holds the keyboard: nothing typed there, nothing
// lost, the lists in order once the keyboard is elsewhere, and no close or reopen that waits
// for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "RecordingKeyInjector.h"
#include "Settings.h"
#include "platform/KeyboardHolder.h"
#include "scan/KeyboardOutput.h"
#include "support/TempDir.h"

namespace vimbrel::test {
namespace {

using namespace std::chrono_literals;

// The host's window holds the keyboard while the test says so, or from a given question on.
struct HoldState {
	std::atomic<bool> held{false};
	std::atomic<int> heldFromQuestion{0}; // 0: never by count
	std::atomic<int> questions{0};
};

class FakeKeyboardHolder final : public KeyboardHolder
{
public:
	explicit FakeKeyboardHolder(std::shared_ptr<HoldState> state) : state_(std::move(state)) {}
	bool heldByThisProcess() override
	{
		const int question = ++state_->questions;
		const int from = state_->heldFromQuestion;
		if (from > 0 && question == from)
			state_->held = true;
		return state_->held;
	}

private:
	std::shared_ptr<HoldState> state_;
};

std::unique_ptr<CodeList> List(std::initializer_list<std::u16string> codes)
{
	return std::make_unique<CodeList>(codes);
}

bool Within(std::chrono::seconds limit, const std::function<bool()> &condition)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	while (!condition()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(1ms);
	}
	return true;
}

// The end request on a thread of its own: a test whose end request never returns fails, rather
// than hanging (the process then ends, as its output thread can never be joined).
void EndWithin(std::chrono::seconds limit, void (*end)())
{
	auto ended = std::make_shared<std::atomic<bool>>(false);
	std::thread([ended, end] {
		end();
		*ended = true;
	}).detach();
	if (!Within(limit, [&] { return ended->load(); })) {
		ADD_FAILURE() << "the end request still waits after " << limit.count() << " s";
		std::_Exit(1);
	}
}

class KeyboardHoldTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_settings.resetForTest();
		g_settings.SendIntervalType = 0;
		g_settings.SendCharTime = 0;
		SetKeyOutputForTest([this] { return std::make_unique<RecordingKeyInjector>(trace_); },
		                    [this](int ms) { trace_.add("[" + std::to_string(ms) + "]"); });
		SetKeyboardHolderForTest(
		    [state = state_] { return std::make_unique<FakeKeyboardHolder>(state); });
	}
	void TearDown() override
	{
		state_->held = false;
		StopSendCodeThread();
		ResetKeyOutputForTest();
		g_settings.resetForTest();
		EXPECT_EQ(trace_.events().find("FAULT"), std::string::npos) << trace_.events();
	}

	bool waitsForFocus()
	{
		return Within(30s, [] { return SendCodeThreadWaitsForFocus(); });
	}
	// The keyboard leaves the host's windows, and the thread has seen it.
	bool release()
	{
		state_->held = false;
		return Within(30s, [] { return !SendCodeThreadWaitsForFocus(); });
	}

	ScopedHome home_;
	KeyTrace trace_;
	std::shared_ptr<HoldState> state_ = std::make_shared<HoldState>();
};

TEST_F(KeyboardHoldTest, ListsWaitWhileTheHostHoldsTheKeyboardAndFollowInOrderOnceItIsFree)
{
	state_->held = true;
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"A1", u"B2"})));
	ASSERT_TRUE(PostSendCodeList(List({u"C3"})));
	ASSERT_TRUE(waitsForFocus());
	EXPECT_EQ(trace_.take(), "");

	ASSERT_TRUE(release());
	ASSERT_TRUE(PostSendCodeList(List({u"D4"})));
	StopSendCodeThread();
	EXPECT_EQ(trace_.take(), "A1\n[60]B2\n[60]C3\n[60]D4\n[60]");
	EXPECT_FALSE(SendCodeThreadWaitsForFocus());
}

// The focus moves to the host's window while a code is typed: the rest waits, and goes on where
// it stopped, Enter included.
TEST_F(KeyboardHoldTest, ACodeCutByTheHostTakingTheKeyboardGoesOnWhereItStopped)
{
	// Asked before A, B and C: the third answer holds.
	state_->heldFromQuestion = 3;
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"ABCD", u"E"})));
	ASSERT_TRUE(waitsForFocus());
	EXPECT_EQ(trace_.take(), "AB");

	ASSERT_TRUE(release());
	StopSendCodeThread();
	EXPECT_EQ(trace_.take(), "CD\n[60]E\n[60]");
}

// A close cannot wait for the user to click elsewhere: it returns, the thread keeps its lists
// and types them once the keyboard is free, then ends.
TEST_F(KeyboardHoldTest, ACloseWhileListsWaitReturnsAndTheyAreTypedOnceTheKeyboardIsFree)
{
	state_->held = true;
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"A1"})));
	ASSERT_TRUE(waitsForFocus());
	EndWithin(30s, StopSendCodeThread);
	EXPECT_FALSE(PostSendCodeList(List({u"X"}))) << "a closed output takes no list";
	EXPECT_EQ(trace_.take(), "");

	state_->held = false;
	ASSERT_TRUE(trace_.waitForEvent("destroy", 30s)) << trace_.events();
	EXPECT_EQ(trace_.take(), "A1\n[60]");
	// The next open starts afresh.
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"B2"})));
	StopSendCodeThread();
	EXPECT_EQ(trace_.take(), "B2\n[60]");
	EXPECT_EQ(trace_.events(), "create;destroy;create;destroy;");
}

// Closed and opened again while the first lists still wait: they stay ahead of the new ones, on
// the one thread.
TEST_F(KeyboardHoldTest, AReopenWhileListsWaitKeepsThemAheadOfTheNewOnes)
{
	state_->held = true;
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"A1"})));
	ASSERT_TRUE(waitsForFocus());
	for (int round = 0; round < 3; ++round) {
		EndWithin(30s, StopSendCodeThread);
		ASSERT_EQ(StartSendCodeThread(), 0);
		ASSERT_TRUE(PostSendCodeList(List({std::u16string(1, u'B' + round)})));
	}
	EXPECT_EQ(trace_.take(), "");

	ASSERT_TRUE(release());
	StopSendCodeThread();
	EXPECT_EQ(trace_.take(), "A1\n[60]B\n[60]C\n[60]D\n[60]");
	EXPECT_EQ(trace_.events(), "create;destroy;");
}

// At unload nothing can wait for the focus any more: what waits is dropped, and the log says so.
TEST_F(KeyboardHoldTest, UnloadDropsWhatWaitsAndLogsIt)
{
	state_->held = true;
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"A1"})));
	ASSERT_TRUE(PostSendCodeList(List({u"B2"})));
	ASSERT_TRUE(waitsForFocus());
	EndWithin(30s, StopSendCodeThread);
	EndWithin(30s, StopSendCodeThreadDroppingHeld);
	EXPECT_EQ(trace_.take(), "");
	EXPECT_EQ(trace_.events(), "create;destroy;");
	const std::string log = ReadFile(home_.documents() + "/Tessaro.txt");
	EXPECT_NE(log.find("] SendCodeProc -> codes not typed, the keyboard stayed with the "
	                   "program's own window\r\n"),
	          std::string::npos)
	    << log;
}

} // namespace
} // namespace vimbrel::test
