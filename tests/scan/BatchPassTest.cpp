// The batch pass as the host sees it: reports, missed-code reports, batch ends, typing, voice.
#include <gtest/gtest.h>

#include "ScanScenario.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "platform/TextCodec.h"
#include "scan/ScanRules.h"
#include "scan/ScanState.h"

namespace vimbrel::test
{
namespace
{

using Events = std::vector<std::string>;

// Each Case pairs a scan speed with the first pass that reports anything on an empty view. Speed 0
// reports from pass 2, speeds 1 and 2 from pass 4, and the out-of-range speeds 7 and -1 both
// report from pass 3.
TEST(BatchPass, EmptyViewEndsTheEmptyBatchAtTheThresholdOfEveryScanSpeed)
{
	struct Case {
		int scanSpeed;
		int firstReportingPass;
	};
	for (const Case &c : {Case{0, 2}, Case{1, 4}, Case{2, 4}, Case{7, 3}, Case{-1, 3}}) {
		SCOPED_TRACE(c.scanSpeed);
		ScanScenario s;
		g_settings.ScanSpeed = c.scanSpeed;
		// Passes before the threshold stay silent. From the threshold on, every pass ends the
		// empty batch again, as the next loop shows.
		for (int pass = 1; pass < c.firstReportingPass; ++pass)
			EXPECT_EQ(s.tick(), Events{}) << "pass " << pass;
		for (int pass = 0; pass < 3; ++pass)
			EXPECT_EQ(s.tick(), Events{"- 0 0"});
	}
}

// A report reads "text, then two counts"; the first count is the batch size after the pass, so all
// three codes read 3.
TEST(BatchPass, NewCodesAreReportedCountedVoicedAndTypedAtTheBatchEnd)
{
	ScanScenario s;
	s.viewCodes(CodesOf("ABC"));
	EXPECT_EQ(s.tick(), (Events{"AAAAA 3 3", "BBBBB 3 3", "CCCCC 3 3"}));
	// The pass after the reports is silent: the size has been unchanged for only one pass.
	EXPECT_EQ(s.tick(), Events{});
	// The batch size has stood still for two passes: the count voice says 3.
	EXPECT_EQ(s.tick(), Events{"voice voice/3.wav"});
	EXPECT_EQ(s.tick(), Events{});

	s.viewNothing();
	// The view has emptied, so three empty passes stay silent. The fourth types the batch joined
	// by spaces and then reports the empty batch.
	EXPECT_EQ(s.ticks(3), Events{});
	EXPECT_EQ(s.tick(), (Events{"post AAAAA BBBBB CCCCC", "- 0 0"}));
	// Every further empty pass ends the empty batch again, posting nothing.
	EXPECT_EQ(s.tick(), Events{"- 0 0"});
	EXPECT_EQ(s.tick(), Events{"- 0 0"});
}

// The count is fixed when the codes are reported, so the voice still says 3 after the view has
// emptied.
TEST(BatchPass, TheCountVoicePlaysTwoPassesLaterEvenWhenTheCodesHaveLeft)
{
	ScanScenario s;
	s.viewCodes(CodesOf("ABC"));
	s.tick();
	s.viewNothing();
	EXPECT_EQ(s.tick(), Events{});
	EXPECT_EQ(s.tick(), Events{"voice voice/3.wav"});
}

// "WRONG-LENGTH" does not match the code length, so it is refused. Each pass that sees it gives a
// "-" report, and the batch is not posted while it stays in view.
TEST(BatchPass, ARefusedTextGivesAMissedCodeReportAtEveryPassAndKeepsTheBatchOpen)
{
	ScanScenario s;
	s.viewCodes({C('A'), C('B'), "WRONG-LENGTH"});
	EXPECT_EQ(s.tick(), (Events{"AAAAA 2 3", "BBBBB 2 3", "- 2 3"}));
	s.viewCodes({"WRONG-LENGTH"});
	for (int pass = 0; pass < 8; ++pass) {
		Events events = s.tick();
		// The count voice for 2 falls somewhere in these passes; it is dropped so that only the
		// missed-code reports are compared.
		std::erase(events, "voice voice/2.wav");
		EXPECT_EQ(events, Events{"- 2 3"}) << "pass " << pass;
	}
	s.viewNothing();
	EXPECT_EQ(s.ticks(4), (Events{"post AAAAA BBBBB", "- 0 0"}));
}

// Two A's in one pass give one report and a batch of 1, but the overlay keeps one entry per
// decoded region.
TEST(BatchPass, ACodeIsCountedOnceAndItsRepeatsStillReachTheOverlay)
{
	ScanScenario s;
	s.viewCodes({C('A'), C('A')});
	EXPECT_EQ(s.tick(), Events{"AAAAA 1 1"});
	std::vector<BarOverlay> overlay;
	CopyBarResults(overlay);
	ASSERT_EQ(overlay.size(), 2u);
	EXPECT_EQ(overlay[1].text, u"AAAAA");

	// Already in the batch: neither reported nor seen again.
	s.viewCodes({C('A'), C('B')});
	EXPECT_EQ(s.tick(), Events{"BBBBB 2 2"});
	std::lock_guard lock(g_scanMutex);
	EXPECT_EQ(g_seenCodes, (std::vector<std::u16string>{u"AAAAA", u"BBBBB"}));
}

// CodeLength 3 makes "abc" acceptable. Seen{"", 0} is a region with no decoded text; it is neither
// reported nor counted.
TEST(BatchPass, ShortCodesAreTypedButNotDrawnAndUndecodedRegionsDoNotKeepABatchOpen)
{
	ScanScenario s;
	g_settings.CodeLength = 3;
	s.view({Seen{"abc"}, Seen{"", 0}});
	EXPECT_EQ(s.tick(), Events{"abc 1 1"});
	std::vector<BarOverlay> overlay;
	CopyBarResults(overlay);
	EXPECT_TRUE(overlay.empty());

	s.view({Seen{"", 0}});
	Events events = s.ticks(4);
	// A view holding only an undecoded region counts as empty, so the batch ends after the same
	// four passes as a blank view.
	EXPECT_EQ(events, (Events{"voice voice/1.wav", "post abc", "- 0 0"}));
}

// After the batch has been stable, a newly added code is voiced on the very next pass, not two
// passes later.
TEST(BatchPass, ACodeAfterAStablePeriodIsVoicedAtTheFirstUnchangedPass)
{
	ScanScenario s;
	s.viewCodes({C('A')});
	EXPECT_EQ(s.ticks(3), (Events{"AAAAA 1 1", "voice voice/1.wav"}));
	EXPECT_EQ(s.ticks(2), Events{});
	s.viewCodes(CodesOf("AB"));
	EXPECT_EQ(s.tick(), Events{"BBBBB 2 2"});
	EXPECT_EQ(s.tick(), Events{"voice voice/2.wav"});
}

// With SaveRecord on, record events come before the reports. Indices count only the codes new in
// that pass, so C gets index 0.
TEST(BatchPass, RecordsComeBeforeTheReportsWithIndicesFromZeroInEachPass)
{
	ScanScenario s;
	g_settings.SaveRecord = 1;
	s.viewCodes(CodesOf("AB"));
	EXPECT_EQ(s.tick(), (Events{"record AAAAA 0", "record BBBBB 1", "AAAAA 2 2", "BBBBB 2 2"}));
	s.viewCodes(CodesOf("ABC"));
	EXPECT_EQ(s.tick(), (Events{"record CCCCC 0", "CCCCC 3 3"}));
}

// Typing is switched off before the view empties. The batch still ends and is cleared, but nothing
// is posted.
TEST(BatchPass, NothingIsTypedWhenOutputToCursorIsOffAtTheBatchEnd)
{
	ScanScenario s;
	s.viewCodes({C('A')});
	s.tick();
	Dec_OutputToCursorPos(0);
	s.viewNothing();
	EXPECT_EQ(s.ticks(4), (Events{"voice voice/1.wav", "- 0 0"}));
	Dec_OutputToCursorPos(1);
	// The dropped codes are gone: seeing A again starts a new batch.
	s.viewCodes({C('A')});
	EXPECT_EQ(s.tick(), Events{"AAAAA 1 1"});
}

// With no voice and no callback, neither reports nor voice events appear, yet the batch is still
// typed at its end.
TEST(BatchPass, SilentWithoutVoiceAndWithoutCallbacksTheBatchStillWorks)
{
	ScanScenario s;
	g_settings.PlayVoice = 0;
	g_settings.decodeCallBack = nullptr;
	s.viewCodes(CodesOf("AB"));
	EXPECT_EQ(s.ticks(4), Events{});
	s.viewNothing();
	EXPECT_EQ(s.ticks(4), Events{"post AAAAA BBBBB"});
}

// ScanLenType 2: "xy?2" followed by 25 characters is cut to the first 20 after the tag. "ab?2"
// followed by 19 characters is accepted whole, 23 characters long.
TEST(BatchPass, TheTagRuleCutsTheCodeBeforeItIsJudged)
{
	ScanScenario s;
	g_settings.ScanLenType = 2;
	const std::string after = "0123456789ABCDEFGHIJKLMNO"; // 25 characters
	s.viewCodes({"xy?2" + after, "ab?2" + after.substr(0, 19)});
	EXPECT_EQ(s.tick(), (Events{"0123456789ABCDEFGHIJ 2 2", "ab?20123456789ABCDEFGHI 2 2"}));
}

// The byte 0xFF is not valid UTF-8, so it comes back as U+FFFD, written EF BF BD.
TEST(BatchPass, TextsPassAsUtf8AndBrokenBytesBecomeReplacementCharacters)
{
	ScanScenario s;
	s.viewCodes({"Ä€ß中z", "ab\xff"
	                       "cd"});
	EXPECT_EQ(s.tick(), (Events{"Ä€ß中z 2 2", "ab\xEF\xBF\xBD"
	                                          "cd 2 2"}));
}

// A negative engine count gives an empty pass; a huge count still yields A's report first.
TEST(BatchPass, AnEngineCountOutsideItsBlockIsBounded)
{
	ScanScenario s;
	s.viewCodes({C('A')});
	s.forceEngineResult(-3);
	EXPECT_EQ(s.tick(), Events{});
	s.forceEngineResult(100000);
	Events events = s.tick(); // at most the block's 100 records are read
	ASSERT_FALSE(events.empty());
	EXPECT_EQ(events.front(), "AAAAA 1 1");
}

// With no frame the engine is never called. At speed 0 the threshold is pass 2, so two passes give
// one empty-batch report.
TEST(BatchPass, NoFrameYetIsAnEmptyPassWithoutAnEngineCall)
{
	ScanScenario s;
	s.frame.reset();
	s.viewCodes({C('A')});
	g_settings.ScanSpeed = 0;
	EXPECT_EQ(s.ticks(2), Events{"- 0 0"});
	EXPECT_EQ(s.engineCalls(), 0);
}

// Outside store mode the batch empties at once, without a pass. The same codes are then new again
// and are reported afresh.
TEST(BatchPass, SetScanProgressEmptiesTheBatchOutsideStoreMode)
{
	ScanScenario s;
	s.viewCodes(CodesOf("AB"));
	s.tick();
	Dec_SetScanProgress(0);
	EXPECT_EQ(s.takeEvents(), (Events{"store 0 0 0", "- 0 0"}));
	EXPECT_EQ(s.tick(), (Events{"AAAAA 2 2", "BBBBB 2 2"}));
}

// Both scanning off and QV_SetScanMode(1) suppress whole passes, engine call included; mode 0
// restores them.
TEST(BatchPass, NoPassRunsWhileScanningIsOffOrTheFrameIsAnalysed)
{
	ScanScenario s;
	s.viewCodes({C('A')});
	Dec_StartScanBarcode(0, 1);
	EXPECT_EQ(s.ticks(5), Events{});
	Dec_StartScanBarcode(1, 1);
	QV_SetScanMode(1);
	EXPECT_EQ(s.ticks(5), Events{});
	EXPECT_EQ(s.engineCalls(), 0);
	QV_SetScanMode(0);
	EXPECT_EQ(s.tick(), Events{"AAAAA 1 1"});
}

// The overlay text is the raw UTF-16 of the engine's text, so CheckCodeRule judges the uncut
// string.
TEST(BatchPass, TheOverlayKeepsTheTextAsTheEngineGaveItBeforeTheCut)
{
	ScanScenario s;
	g_settings.ScanLenType = 2;
	const std::string raw = "http?2" + std::string(20, '7');
	s.viewCodes({raw});
	// The cut code is accepted, while the outline is judged on the whole text (red: it holds
	// "http").
	EXPECT_EQ(s.tick(), Events{std::string(20, '7') + " 1 1"});
	std::vector<BarOverlay> overlay;
	CopyBarResults(overlay);
	ASSERT_EQ(overlay.size(), 1u);
	EXPECT_EQ(overlay[0].text, Utf8ToUtf16(raw));
	EXPECT_FALSE(CheckCodeRule(overlay[0].text));
}

} // namespace
} // namespace vimbrel::test
