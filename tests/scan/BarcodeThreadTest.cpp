// The barcode thread: start, stop in a pass and in a pause, settings changed while it runs,
// store resets and overlay reads from other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "LibraryLog.h"
#include "ScanScenario.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "scan/BarcodeThread.h"
#include "scan/ScanState.h"

namespace vimbrel::test
{
namespace
{

using Events = std::vector<std::string>;

// Polls the condition for up to ten seconds.
bool WaitFor(const std::function<bool()> &condition)
{
	// The condition is tested before the deadline, so one that already holds returns true at once;
	// otherwise it is polled every millisecond until it holds or ten seconds pass.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

// A one-shot gate the test opens.
class Gate
{
public:
	// The gate stays open once opened and wakes every waiter, so a wait that starts later also
	// returns true at once.
	void open()
	{
		std::lock_guard lock(mutex_);
		open_ = true;
		changed_.notify_all();
	}
	bool wait()
	{
		std::unique_lock lock(mutex_);
		// False only when ten seconds pass with the gate still shut; the predicate keeps a
		// spurious wakeup from counting as opened.
		return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool open_ = false;
};

class BarcodeThreadTest : public ::testing::Test
{
protected:
	// Each read first drains the scenario's new events into events_, so earlier events are kept
	// and every call sees all events so far; the mutex serialises the drain and the read.
	bool sawEvent(const std::string &event)
	{
		std::lock_guard lock(eventsMutex_);
		append();
		return std::find(events_.begin(), events_.end(), event) != events_.end();
	}
	Events events()
	{
		std::lock_guard lock(eventsMutex_);
		append();
		return events_;
	}
	std::string log() { return ReadFile(home.documents() + "/Tessaro.txt"); }

	ScopedHome home;
	ScanScenario s;

private:
	void append()
	{
		Events fresh = s.takeEvents();
		events_.insert(events_.end(), fresh.begin(), fresh.end());
	}
	std::mutex eventsMutex_;
	Events events_;
};

TEST_F(BarcodeThreadTest, AStopDuringAPassLetsThePassFinishAndLogsTheExit)
{
	// The third decode call signals inPass and then blocks until release, so the stop request
	// below arrives while a pass is under way.
	Gate inPass, release;
	s.onDecode = [&](int call) {
		if (call == 3) {
			inPass.open();
			release.wait();
		}
	};
	s.viewNothing();
	BarcodeThread thread(s.frame);
	ASSERT_EQ(thread.start(), 0);
	ASSERT_TRUE(inPass.wait());
	s.viewCodes({C('A')});
	thread.requestStop();
	release.open();
	EXPECT_TRUE(thread.waitForExit());

	// Exactly three engine calls: the held pass finishes and reports code A, but no fourth pass
	// starts after the stop.
	EXPECT_EQ(s.engineCalls(), 3);
	EXPECT_TRUE(sawEvent("AAAAA 1 1"));
	EXPECT_NE(log().find("Exit RegBarcodeProc!\r\n"), std::string::npos);
	// Once the thread has ended, a second wait has nothing to wait for and returns false.
	EXPECT_FALSE(thread.waitForExit());
}

TEST_F(BarcodeThreadTest, AStopDuringAPauseEndsAtOnceWithoutTheLogLine)
{
	// With scanning off and speed 0, stop ends the thread without any engine call and without the
	// exit line in the log.
	g_settings.ScanOn = 0;
	g_settings.ScanSpeed = 0; // the thread spends its time in 200 ms pauses
	BarcodeThread thread(s.frame);
	ASSERT_EQ(thread.start(), 0);
	EXPECT_TRUE(thread.hasThread());
	thread.stop();
	EXPECT_FALSE(thread.hasThread());
	EXPECT_EQ(s.engineCalls(), 0);
	EXPECT_EQ(log().find("Exit RegBarcodeProc!"), std::string::npos);
}

TEST_F(BarcodeThreadTest, StartEmptiesTheBatchAndKeepsOneThreadAcrossRepeatedStarts)
{
	{
		// Batch and seen list are filled under g_scanMutex, the lock the scan thread uses, before
		// start runs.
		std::lock_guard lock(g_scanMutex);
		g_batchCodes = {u"AAAAA"};
		g_seenCodes = {u"AAAAA"};
	}
	s.viewCodes({C('A')});
	BarcodeThread thread(s.frame);
	ASSERT_EQ(thread.start(), 0);
	// The second start is expected to return 0 while the first thread is still running.
	ASSERT_EQ(thread.start(), 0);
	// A was emptied from the batch, so it is accepted anew (the seen list was left alone).
	EXPECT_TRUE(WaitFor([&] { return sawEvent("AAAAA 1 2"); }));
	thread.stop();
	EXPECT_FALSE(thread.waitForExit());

	// Started again after a stop: scanning goes on.
	const int calls = s.engineCalls();
	ASSERT_EQ(thread.start(), 0);
	// More than calls + 2 needs at least three further engine calls, so the loop is running again,
	// not just a pass left over.
	EXPECT_TRUE(WaitFor([&] { return s.engineCalls() > calls + 2; }));
}

TEST_F(BarcodeThreadTest, SettingsChangedWhileRunningTakeEffectAtTheNextTick)
{
	g_settings.ScanSpeed = 2;
	s.viewCodes({C('A')});
	BarcodeThread thread(s.frame);
	ASSERT_EQ(thread.start(), 0);
	ASSERT_TRUE(WaitFor([&] { return sawEvent("AAAAA 1 1"); }));

	Dec_SetStoreMode(1);
	Dec_SetScanProgress(0);
	s.viewCodes({C('A'), C('B')});
	EXPECT_TRUE(WaitFor([&] { return sawEvent("store 0 2 0"); }));

	QV_SetScanMode(1);
	// A pass may be under way; once it is over the engine is no longer called.
	int calls = s.engineCalls();
	// The count must stay the same between two polls and across the 100 ms sleep; calls keeps the
	// latest count, so the check after scan mode 0 compares against the count when the engine went
	// quiet.
	ASSERT_TRUE(WaitFor([&] {
		const int now = s.engineCalls();
		const bool still = now == calls;
		calls = now;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		return still && s.engineCalls() == now;
	}));
	QV_SetScanMode(0);
	EXPECT_TRUE(WaitFor([&] { return s.engineCalls() > calls; }));
	thread.stop();
}

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_calls{0};

void enterCallback()
{
	// fetch_add returns the count before this entry, so non-zero means another callback is inside
	// at the same time; the yield widens that window.
	if (g_inside.fetch_add(1) != 0)
		++g_overlaps;
	++g_calls;
	std::this_thread::yield();
	g_inside.fetch_sub(1);
}

void countingDecode(const char *, int, int)
{
	enterCallback();
}
void countingStore(int, int, int)
{
	enterCallback();
}

TEST_F(BarcodeThreadTest, SetScanProgressFromAnotherThreadNeverOverlapsAPass)
{
	g_settings.StoreMode = 1;
	g_settings.ScanSpeed = 2;
	g_settings.SmallCodeCount = 3;
	g_settings.decodeCallBack = countingDecode;
	g_settings.storeStatusCallBack = countingStore;
	s.viewCodes(CodesOf("ABCDE"));

	BarcodeThread thread(s.frame);
	ASSERT_EQ(thread.start(), 0);
	// Dec_SetScanProgress is called every 3 ms, up to 200 times or until 25 engine calls, racing
	// the scan thread's own decode and store callbacks.
	std::thread host([&] {
		for (int i = 0; i < 200 && s.engineCalls() < 25; ++i) {
			Dec_SetScanProgress(i % 3);
			std::this_thread::sleep_for(std::chrono::milliseconds(3));
		}
	});
	host.join();
	thread.stop();

	EXPECT_EQ(g_overlaps, 0);
	EXPECT_GT(g_calls, 50);
	std::lock_guard lock(g_scanMutex);
	// The batch must stay at or below 3, the SmallCodeCount set above, and match the seen list in
	// size.
	EXPECT_LE(g_batchCodes.size(), 3u);
	EXPECT_EQ(g_batchCodes.size(), g_seenCodes.size());
}

TEST_F(BarcodeThreadTest, TheOverlayIsAlwaysReadWhole)
{
	const std::vector<std::string> two = CodesOf("AB");
	const std::vector<std::string> five = CodesOf("CDEFG");
	// Odd calls show two codes and even calls five, so a whole copy has either 2 or 5 entries.
	s.onDecode = [&](int call) { s.viewCodes(call % 2 ? two : five); };
	g_settings.ScanSpeed = 2;

	BarcodeThread thread(s.frame);
	ASSERT_EQ(thread.start(), 0);
	int torn = 0;
	std::vector<BarOverlay> overlay;
	while (s.engineCalls() < 12) {
		CopyBarResults(overlay);
		if (overlay.empty())
			continue;
		// Any size but 2 compares against the five codes: a copy of 3 entries expects 5 and counts
		// as torn. Empty copies are skipped, and text is compared by widening each char to
		// char16_t.
		const std::vector<std::string> &expected = overlay.size() == 2 ? two : five;
		if (overlay.size() != expected.size()) {
			++torn;
			continue;
		}
		for (std::size_t i = 0; i < overlay.size(); ++i)
			torn += overlay[i].text !=
			        std::u16string(expected[i].begin(), expected[i].end());
	}
	thread.stop();
	EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace vimbrel::test
