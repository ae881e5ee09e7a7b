// Store mode: groups by packaging level, their reports, voices, typing and group ends.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScanScenario.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "scan/ScanState.h"

namespace vimbrel::test
{
namespace
{

using Events = std::vector<std::string>;

// Builds the event text that the expectations compare against, in the order stage, small count,
// middle count; for example, Store(1, 10, 0) gives "store 1 10 0".
std::string Store(int stage, int small, int middle)
{
	return "store " + std::to_string(stage) + " " + std::to_string(small) + " " +
	       std::to_string(middle);
}

// Keeps the matching events in their order. rfind with position 0 matches only at the start, so
// Only(events, "- ") keeps "- 0 0" but never "post G0000".
Events Only(const Events &events, const std::string &prefix)
{
	Events kept;
	for (const std::string &event : events)
		if (event.rfind(prefix, 0) == 0)
			kept.push_back(event);
	return kept;
}

// Distinct five-character codes: "G" + group + item.
std::string Code(int group, int item)
{
	// Takes the last two decimal digits of n, so n = 7 gives "07" and n = 123 gives "23". Codes
	// are distinct only while group and item stay within 0 to 99; Code(1, 2) is "G0102".
	auto twoDigits = [](int n) {
		return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10);
	};
	return "G" + twoDigits(group) + twoDigits(item);
}

class StorePass : public ::testing::Test
{
protected:
	// Every test starts in store mode at progress 0. takeEvents clears what the setup call
	// reported, so a test's first expectation sees only its own events.
	StorePass()
	{
		g_settings.StoreMode = 1;
		Dec_SetScanProgress(0);
		s.takeEvents();
	}

	// Brings the group's codes into view one more per pass, holds them for `hold` passes and
	// takes them away for two passes.
	Events runGroup(int group, int size, int hold = 7)
	{
		Events events;
		std::vector<std::string> inView;
		// Pass i has codes 0 to i in view, so a group of 10 takes ten passes, with one to ten
		// codes showing.
		for (int i = 0; i < size; ++i) {
			inView.push_back(Code(group, i));
			s.viewCodes(inView);
			append(events, s.tick());
		}
		// The default of 7 is just long enough for the stage voice, which comes on the seventh
		// pass after the one that fills a group.
		append(events, s.ticks(hold));
		// Two empty passes are what a full group needs to end, whatever the scan speed.
		s.viewNothing();
		append(events, s.ticks(2));
		return events;
	}

	static void append(Events &to, const Events &from)
	{
		to.insert(to.end(), from.begin(), from.end());
	}

	ScanScenario s;
};

TEST_F(StorePass, AWholeBigGroupReportsEachLevel)
{
	// There are four rounds of a ten-code group followed by a one-code group, plus a last one-code
	// group: nine groups, matching the nine entries of stagesAfter and stageVoices.
	std::vector<int> groupSizes;
	for (int middle = 0; middle < 4; ++middle) {
		groupSizes.push_back(10);
		groupSizes.push_back(1);
	}
	groupSizes.push_back(1);

	Events expected;
	for (int middle = 0; middle < 4; ++middle) {
		// Within round middle, each code reports its running small count; with middle = 2, the
		// codes give store 0 21 through store 0 29, then store 1 30 2.
		for (int k = 1; k < 10; ++k)
			expected.push_back(Store(0, middle * 10 + k, middle));
		expected.push_back(Store(1, middle * 10 + 10, middle));
		// The single-code group carries the middle count up by one and reports stage 0. After the
		// fourth round it reports 2 instead, giving "store 2 40 4".
		expected.push_back(Store(middle == 3 ? 2 : 0, (middle + 1) * 10, middle + 1));
	}
	// After that big step both counts start again at zero.
	expected.push_back(Store(0, 0, 0));

	const std::vector<int> stagesAfter = {1, 0, 1, 0, 1, 0, 1, 2, 0};
	const std::vector<std::string> stageVoices = {
	    "middle", "small", "middle", "small", "middle", "small", "middle", "big", "small"};
	Events stores;
	for (std::size_t g = 0; g < groupSizes.size(); ++g) {
		SCOPED_TRACE(g);
		const Events events = runGroup(static_cast<int>(g), groupSizes[g]);
		append(stores, Only(events, "store"));
		// Each group must speak its size and then its stage, and nothing else.
		EXPECT_EQ(Only(events, "voice"),
		          (Events{"voice voice/" + std::to_string(groupSizes[g]) + ".wav",
		                  "voice voice/" + stageVoices[g] + ".wav"}));
		// A group must end exactly once, with "- 0 0" as its very last event.
		EXPECT_EQ(events.back(), "- 0 0");
		EXPECT_EQ(std::count(events.begin(), events.end(), "- 0 0"), 1);
		EXPECT_EQ(g_settings.ScanProgress, stagesAfter[g]);
	}
	EXPECT_EQ(stores, expected);
}

TEST_F(StorePass, EveryPassTypesItsOwnCodesAndTheStageVoiceFollowsTheCountVoiceFivePassesLater)
{
	s.viewCodes({Code(0, 0), Code(0, 1), Code(0, 2)});
	// One pass handles three codes in order: a store report for each code, then each code with its
	// counts, then a single post for all three.
	EXPECT_EQ(s.tick(), (Events{Store(0, 1, 0), Store(0, 2, 0), Store(0, 3, 0), "G0000 3 3",
	                            "G0001 3 3", "G0002 3 3", "post G0000 G0001 G0002"}));
	std::vector<std::string> inView;
	for (int i = 0; i < 10; ++i)
		inView.push_back(Code(0, i));
	s.viewCodes({inView.begin(), inView.begin() + 6});
	// Only the three newly seen codes are posted; the three already taken are not posted again.
	EXPECT_EQ(Only(s.tick(), "post"), Events{"post G0003 G0004 G0005"});
	s.viewCodes(inView);
	// The tenth code fills the small level, so it reports stage 1.
	EXPECT_EQ(s.tick(), (Events{Store(0, 7, 0), Store(0, 8, 0), Store(0, 9, 0), Store(1, 10, 0),
	                            "G0006 10 10", "G0007 10 10", "G0008 10 10", "G0009 10 10",
	                            "post G0006 G0007 G0008 G0009"}));
	EXPECT_EQ(s.tick(), Events{});
	// The count voice comes on the second pass after the filling one, and the stage voice five
	// passes later.
	EXPECT_EQ(s.tick(), Events{"voice voice/10.wav"});
	EXPECT_EQ(s.ticks(4), Events{});
	EXPECT_EQ(s.tick(), Events{"voice voice/middle.wav"});
}

TEST_F(StorePass, AFullGroupTakesNoMoreCodesAndStaysOpenWhileOneIsInView)
{
	// With a small count of 2 the group is full at two codes, so the first pass leaves the third
	// code untaken.
	g_settings.SmallCodeCount = 2;
	s.viewCodes({Code(0, 0), Code(0, 1), Code(0, 2)});
	EXPECT_EQ(s.tick(), (Events{Store(0, 1, 0), Store(1, 2, 0), "G0000 2 2", "G0001 2 2",
	                            "post G0000 G0001"}));
	s.viewCodes({Code(0, 2)});
	// While a code stays in view, the full group neither takes it nor ends, and the progress stays
	// at 0.
	Events events = s.ticks(10);
	EXPECT_TRUE(Only(events, "G0002").empty());
	EXPECT_TRUE(Only(events, "post").empty());
	EXPECT_TRUE(Only(events, "- ").empty());
	EXPECT_EQ(g_settings.ScanProgress, 0);
	s.viewNothing();
	// The group ends on the second empty pass and moves the progress on to 1.
	EXPECT_EQ(s.ticks(2), Events{"- 0 0"});
	EXPECT_EQ(g_settings.ScanProgress, 1);
}

TEST_F(StorePass, AFullGroupEndsAtTheSecondEmptyPassWhateverTheScanSpeedAndOnlyOnce)
{
	for (int speed : {0, 1, 9}) {
		SCOPED_TRACE(speed);
		g_settings.ScanSpeed = speed;
		g_settings.PlayVoice = 0;
		// At stage 2 a single code fills the group, as the single-code groups of the first test
		// show.
		Dec_SetScanProgress(2);
		s.takeEvents();
		// Code(speed, 0) gives each round a code of its own.
		s.viewCodes({Code(speed, 0)});
		s.tick();
		s.viewNothing();
		EXPECT_EQ(s.tick(), Events{});
		EXPECT_EQ(s.tick(), Events{"- 0 0"});
		// After ending, the group stays quiet; no second "- 0 0" follows.
		EXPECT_EQ(s.ticks(5), Events{});
	}
}

TEST_F(StorePass, AGroupThatIsNotFullNeverEnds)
{
	// Seven codes under the default counts do not fill the group, so no number of empty passes
	// ends it.
	for (int i = 0; i < 7; ++i) {
		s.viewCodes({Code(0, i)});
		s.tick();
	}
	s.viewNothing();
	EXPECT_EQ(Only(s.ticks(20), "- "), Events{});
	s.viewCodes({Code(0, 7)});
	// The eighth code carries on the count at 8 rather than starting afresh.
	EXPECT_EQ(s.tick(), (Events{Store(0, 8, 0), "G0007 8 8", "post G0007"}));
}

TEST_F(StorePass, CodesSeenWhileAMiddleGroupIsFullAreNotCountedAsMiddleCodes)
{
	Dec_SetScanProgress(1);
	s.takeEvents();
	s.viewCodes({Code(1, 0), Code(1, 1)});
	// At stage 1 the first code fills the group; the second code in view is not taken.
	EXPECT_EQ(s.tick(), (Events{Store(0, 10, 1), "G0100 1 1", "post G0100"}));
	s.viewCodes({Code(1, 0), Code(1, 2), Code(1, 3), Code(1, 4), Code(1, 5)});
	// Codes seen while the group is full give no store report and leave the middle count at 1.
	EXPECT_EQ(Only(s.ticks(3), "store"), Events{});
	{
		// g_middleCount is shared with the scan state, so it is read under g_scanMutex.
		std::lock_guard lock(g_scanMutex);
		EXPECT_EQ(g_middleCount, 1);
	}
	s.viewNothing();
	EXPECT_EQ(Only(s.ticks(2), "- "), Events{"- 0 0"});
	EXPECT_EQ(g_settings.ScanProgress, 0);
}

TEST_F(StorePass, StagesOutsideTheTableTakeOneCodeAndClimbBackToZero)
{
	// stage is the value set; reported is the stage that shows in the store event; after is
	// ScanProgress once the group ends.
	struct Case {
		int stage;
		int reported;
		int after;
	};
	g_settings.PlayVoice = 0;
	int group = 0;
	for (const Case &c : {Case{5, 0, 0}, Case{-2, -1, -1}, Case{2, 0, 0}}) {
		SCOPED_TRACE(c.stage);
		Dec_SetScanProgress(c.stage);
		s.takeEvents();
		s.viewCodes({Code(group, 0), Code(group, 1)});
		++group;
		// Two codes are in view, but only one store event is expected, with both counts at zero.
		EXPECT_EQ(Only(s.tick(), "store"), Events{Store(c.reported, 0, 0)});
		s.viewNothing();
		s.ticks(2);
		EXPECT_EQ(g_settings.ScanProgress, c.after);
	}
}

TEST_F(StorePass, NoCodeIsTakenWithoutPositiveCounts)
{
	// A small count of 0 at stage 0, and a middle count of 0 at stage 1, both give no events at
	// all.
	g_settings.SmallCodeCount = 0;
	s.viewCodes({Code(0, 0)});
	EXPECT_EQ(s.ticks(3), Events{});
	g_settings.MiddleCodeCount = 0;
	Dec_SetScanProgress(1);
	s.takeEvents();
	EXPECT_EQ(s.ticks(3), Events{});
}

TEST_F(StorePass, SetScanProgressReportsOnTheCallersThreadBeforeItReturns)
{
	s.viewCodes({Code(0, 0), Code(0, 1)});
	s.tick();
	Dec_SetScanProgress(1);
	// The report and the group end arrive during the call itself, and the shared lists and flags
	// are already cleared when it returns.
	EXPECT_EQ(s.takeEvents(), (Events{Store(1, 0, 0), "- 0 0"}));
	EXPECT_EQ(g_settings.ScanProgress, 1);
	std::lock_guard lock(g_scanMutex);
	EXPECT_TRUE(g_batchCodes.empty());
	EXPECT_TRUE(g_seenCodes.empty());
	EXPECT_FALSE(g_storeFull);
	EXPECT_EQ(g_middleCount, 0);
}

TEST_F(StorePass, AMissedCodeReportFollowsABatchListEmptiedFromOutside)
{
	s.viewCodes({Code(0, 0), Code(0, 1), Code(0, 2)});
	s.tick();
	ClearBatchCodes(); // as the open of slot A does
	s.viewNothing();
	// Once the batch list has been emptied, the next empty pass reports "- 0 3" instead of "- 0
	// 0".
	EXPECT_EQ(Only(s.tick(), "- "), Events{"- 0 3"});
}

} // namespace
} // namespace vimbrel::test
