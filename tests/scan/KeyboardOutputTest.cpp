// The output thread: lists typed in posting order and in full before the end request returns,
// no list accepted that is not typed, and one thread whatever the number of starts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "RecordingKeyInjector.h"
#include "Settings.h"
#include "scan/KeyboardOutput.h"

namespace vimbrel::test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<CodeList> List(std::initializer_list<std::u16string> codes)
{
	return std::make_unique<CodeList>(codes);
}

class KeyboardOutputTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_settings.resetForTest();
		g_settings.SendIntervalType = 1;
		g_settings.SendCharTime = 0;
		// Real sleeps, kept short, so the thread lags behind the posts.
		SetKeyOutputForTest(
		    [this] { return std::make_unique<RecordingKeyInjector>(trace_); },
		    [this](int ms) {
			    trace_.add("[" + std::to_string(ms) + "]");
			    std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
		    });
	}
	void TearDown() override
	{
		StopSendCodeThread();
		ResetKeyOutputForTest();
		g_settings.resetForTest();
	}

	KeyTrace trace_;
};

TEST_F(KeyboardOutputTest, ListsPostedJustBeforeTheEndAreTypedBeforeItReturns)
{
	g_settings.SendCharTime = 1;
	for (int round = 0; round < 20; ++round) {
		ASSERT_EQ(StartSendCodeThread(), 0);
		ASSERT_TRUE(PostSendCodeList(List({u"A1", u"B2"})));
		ASSERT_TRUE(PostSendCodeList(List({})));
		ASSERT_TRUE(PostSendCodeList(List({u"中文ü"})));
		StopSendCodeThread();
		ASSERT_EQ(trace_.take(), "A[1]1[1],[1]B[1]2[1]\n[1][60]"
		                         "\n[1][60]"
		                         "中[1]文[1]ü[1]\n[1][60]")
		    << "round " << round;
	}
	EXPECT_EQ(trace_.events().find("FAULT"), std::string::npos) << trace_.events();
}

TEST_F(KeyboardOutputTest, NoThreadNoPost)
{
	EXPECT_FALSE(PostSendCodeList(List({u"A"})));
	StopSendCodeThread(); // nothing to end
	ASSERT_EQ(StartSendCodeThread(), 0);
	StopSendCodeThread();
	EXPECT_FALSE(PostSendCodeList(List({u"B"})));
	StopSendCodeThread();
	EXPECT_EQ(trace_.take(), "");
	EXPECT_EQ(trace_.events(), "create;destroy;");
}

TEST_F(KeyboardOutputTest, SecondStartKeepsTheOneThreadThatTheNextEndStops)
{
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"A"})));
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"B"})));
	StopSendCodeThread();
	EXPECT_EQ(trace_.events(), "create;destroy;");
	EXPECT_EQ(trace_.take(), "A\n[60]B\n[60]");
	EXPECT_FALSE(PostSendCodeList(List({u"C"})));
}

// Posts race the end request: every list accepted is typed, none refused is.
TEST_F(KeyboardOutputTest, EveryAcceptedListIsTypedEvenWhenPostsRaceTheEnd)
{
	g_settings.SendIntervalType = 0;
	SetKeyOutputForTest([this] { return std::make_unique<RecordingKeyInjector>(trace_); },
	                    [](int) {});
	for (int round = 0; round < 10; ++round) {
		ASSERT_EQ(StartSendCodeThread(), 0);
		std::atomic<int> accepted[2] = {0, 0};
		auto poster = [&](char16_t name, std::atomic<int> &count) {
			// Until the end request closes the queue.
			while (PostSendCodeList(List({std::u16string(1, name)})))
				++count;
		};
		std::thread first(poster, u'x', std::ref(accepted[0]));
		std::thread second(poster, u'y', std::ref(accepted[1]));
		std::this_thread::sleep_for(1ms); // let some posts in first
		StopSendCodeThread();
		first.join();
		second.join();
		const std::string typed = trace_.take();
		EXPECT_EQ(std::count(typed.begin(), typed.end(), 'x'), accepted[0].load());
		EXPECT_EQ(std::count(typed.begin(), typed.end(), 'y'), accepted[1].load());
		EXPECT_EQ(std::count(typed.begin(), typed.end(), '\n'),
		          accepted[0].load() + accepted[1].load());
	}
}

TEST_F(KeyboardOutputTest, InjectorGetsAnIdleCallOnceTypingHasPaused)
{
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"A"})));
	ASSERT_TRUE(trace_.waitForEvent("idle", 10s)) << trace_.events();
	EXPECT_EQ(trace_.take(), "A\n[60]");
	StopSendCodeThread();
	EXPECT_EQ(trace_.events(), "create;idle;destroy;");
}

TEST_F(KeyboardOutputTest, EndCutsTheLongestPauseShortAndStillTypesEveryQueuedCode)
{
	g_settings.SendIntervalType = 0;
	g_settings.SendCharTime = 2147483647;
	// Real sleeps: the first character starts a pause of almost 25 days.
	SetKeyOutputForTest([this] { return std::make_unique<RecordingKeyInjector>(trace_); },
	                    nullptr);
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(List({u"AB", u"C"})));
	ASSERT_TRUE(PostSendCodeList(List({u"D"})));

	auto ended = std::make_shared<std::atomic<bool>>(false);
	std::thread([ended] {
		StopSendCodeThread();
		*ended = true;
	}).detach();
	const auto deadline = std::chrono::steady_clock::now() + 30s;
	while (!*ended && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(1ms);
	if (!*ended) {
		ADD_FAILURE() << "the end request still waits on the pause after 30 s";
		std::_Exit(1); // the output thread can never be joined
	}
	EXPECT_EQ(trace_.take(), "AB\nC\nD\n");
}

TEST_F(KeyboardOutputTest, HostThatExitsWithoutClosingExitsCleanly)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			StartSendCodeThread();
			PostSendCodeList(List({u"A"}));
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vimbrel::test
