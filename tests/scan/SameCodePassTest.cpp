// The time-window pass: a code accepted once is skipped for SameCodeTime seconds across batches.
#include <gtest/gtest.h>

#include "ScanScenario.h"
#include "Settings.h"
#include "platform/TextCodec.h"
#include "scan/ScanState.h"

namespace vimbrel::test
{
namespace
{

using Events = std::vector<std::string>;

class SameCodePass : public ::testing::Test
{
protected:
	// The member s is built before this body runs, so the scenario's reset comes first and these
	// values override it; with PlayVoice at 0 the expected lists below hold no voice events.
	SameCodePass()
	{
		g_settings.SameCodeCheckType = 1;
		g_settings.PlayVoice = 0;
		g_settings.ScanSpeed = 0; // a batch ends at the second empty pass
	}

	// Shows the codes for one pass, then ends the batch.
	Events showThenLeave(const std::vector<std::string> &codes)
	{
		// One pass with the codes in view, then two empty passes, which under ScanSpeed 0 end the
		// batch; the returned events cover all three passes, so an accepted code shows its report,
		// its post and the batch's closing "- 0 0".
		s.viewCodes(codes);
		Events events = s.tick();
		s.viewNothing();
		Events end = s.ticks(2);
		events.insert(events.end(), end.begin(), end.end());
		return events;
	}

	// Looks up the stamp of a code's entry in the sent history under g_scanMutex; -1 when no entry
	// holds the code.
	int64_t sentTimeOf(const std::u16string &code)
	{
		std::lock_guard lock(g_scanMutex);
		for (const TarvoInfo &entry : g_sentCodes)
			if (entry.code == code)
				return entry.time;
		return -1;
	}

	ScanScenario s;
};

TEST_F(SameCodePass, ACodeComesBackOnlyAfterTheWindow)
{
	// At t0+10 the code is still inside the window and only the empty batch end is reported; at
	// t0+20 it is accepted again and its entry is restamped with the new time.
	const int64_t t0 = s.clock;
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"AAAAA 1 1", "post AAAAA", "- 0 0"}));
	s.clock = t0 + 10;
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"- 0 0"}));
	s.clock = t0 + 20;
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"AAAAA 1 1", "post AAAAA", "- 0 0"}));
	EXPECT_EQ(sentTimeOf(u"AAAAA"), t0 + 20);
}

TEST_F(SameCodePass, ACodeLongInViewLosesItsEntryButStaysSkippedUntilItsBatchEnds)
{
	const int64_t t0 = s.clock;
	s.viewCodes({C('A')});
	EXPECT_EQ(s.tick(), Events{"AAAAA 1 1"});
	// At t0+16 the entry has aged out of the history, yet the code, still in view in the same
	// batch, is not reported a second time.
	s.clock = t0 + 16;
	EXPECT_EQ(s.tick(), Events{});
	EXPECT_EQ(sentTimeOf(u"AAAAA"), -1);
	s.viewNothing();
	// The post comes only when the batch ends; at t0+17 the code is new to both the history and
	// the new batch.
	EXPECT_EQ(s.ticks(2), (Events{"post AAAAA", "- 0 0"}));
	s.clock = t0 + 17;
	s.viewCodes({C('A')});
	EXPECT_EQ(s.tick(), Events{"AAAAA 1 1"});
}

TEST_F(SameCodePass, WithoutAWindowCodesCountOncePerBatchOnly)
{
	// A zero or negative SameCodeTime leaves only the per-batch check: a duplicate within one pass
	// is reported once, and the next batch accepts the code again.
	for (int window : {0, -5}) {
		SCOPED_TRACE(window);
		g_settings.SameCodeTime = window;
		EXPECT_EQ(showThenLeave({C('A'), C('A')}),
		          (Events{"AAAAA 1 1", "post AAAAA", "- 0 0"}));
		EXPECT_EQ(showThenLeave({C('A')}), (Events{"AAAAA 1 1", "post AAAAA", "- 0 0"}));
	}
}

TEST_F(SameCodePass, AClockSetBackKeepsTheCodeSkippedUntilItCatchesUp)
{
	const int64_t t0 = s.clock;
	showThenLeave({C('A')});
	// An hour behind gives a negative age, which still counts as inside the window; acceptance
	// returns at t0+15, not at t0+14.
	s.clock = t0 - 3600;
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"- 0 0"}));
	s.clock = t0 + 14;
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"- 0 0"}));
	s.clock = t0 + 15;
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"AAAAA 1 1", "post AAAAA", "- 0 0"}));
}

TEST_F(SameCodePass, TheAgeIsASigned32BitCount)
{
	// An entry stamped 2^32 seconds ago has the age 0: still inside the window.
	const int64_t t0 = s.clock;
	{
		std::lock_guard lock(g_scanMutex);
		g_sentCodes.push_back(TarvoInfo{t0 - (int64_t{1} << 32), u"AAAAA"});
	}
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"- 0 0"}));
}

TEST_F(SameCodePass, AHistoryOfMoreThan600EntriesKeepsItsNewest301)
{
	const int64_t t0 = s.clock;
	{
		std::lock_guard lock(g_scanMutex);
		// 601 entries, one over 600, all stamped t0, each "E" plus four copies of character
		// 0x4E00+i; keeping the newest 301 leaves indices 300 to 600.
		for (int i = 0; i < 601; ++i)
			g_sentCodes.push_back(
			    TarvoInfo{t0, u"E" + std::u16string(4, char16_t(0x4E00 + i))});
	}
	const std::string oldestKept = "E" + Utf16ToUtf8(std::u16string(4, char16_t(0x4E00 + 300)));
	const std::string newestDropped =
	    "E" + Utf16ToUtf8(std::u16string(4, char16_t(0x4E00 + 299)));
	s.viewCodes({oldestKept, newestDropped});
	// Only index 299 is accepted, so the trim ran before the check; its new entry makes 301 + 1 =
	// 302.
	EXPECT_EQ(s.tick(), Events{newestDropped + " 1 1"});
	std::lock_guard lock(g_scanMutex);
	EXPECT_EQ(g_sentCodes.size(), 302u);
}

TEST_F(SameCodePass, ReportsCarryEqualCountsAndRefusedTextsGiveNoMissedCodeReport)
{
	s.viewCodes({C('A'), "WRONG-LENGTH", C('B')});
	// WRONG-LENGTH fails the five-character rule and counts in neither count nor seen, so both
	// accepted codes carry 2 2; the next pass of the same batch reports nothing.
	EXPECT_EQ(s.tick(), (Events{"AAAAA 2 2", "BBBBB 2 2"}));
	EXPECT_EQ(s.tick(), Events{});
}

TEST_F(SameCodePass, TheHistoryOutlivesASwitchToTheBatchPassUntilItIsCleared)
{
	// Under type 0 the history is not consulted, yet the first entry survives: back under type 1
	// the code is skipped until ClearSentCodes empties the history.
	showThenLeave({C('A')});
	g_settings.SameCodeCheckType = 0;
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"AAAAA 1 1", "post AAAAA", "- 0 0"}));
	g_settings.SameCodeCheckType = 1;
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"- 0 0"}));
	ClearSentCodes();
	EXPECT_EQ(showThenLeave({C('A')}), (Events{"AAAAA 1 1", "post AAAAA", "- 0 0"}));
}

} // namespace
} // namespace vimbrel::test
