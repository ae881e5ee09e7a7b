// The scan lists and counters that the decode passes share, the time-window history and the
// overlay list of the last pass's results.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vimbrel
{

// One pass or one Dec_SetScanProgress at a time holds it for its whole work, callbacks included.
// Recursive so that a host callback may itself call Dec_SetScanProgress.
extern std::recursive_mutex g_scanMutex;

/* All of the following are guarded by g_scanMutex. */
extern std::vector<std::u16string> g_batchCodes; // codes of the current batch or group
extern std::vector<std::u16string> g_seenCodes;  // batch codes plus this pass's other texts
extern std::vector<std::u16string> g_passCodes;  // codes accepted in the current pass
extern int g_emptyPasses;
extern int g_lastBatchSize;
extern int g_stablePasses;
extern bool g_newCodes;
extern bool g_acceptedInBatch;
extern int g_validCount;

// Store mode.
extern bool g_storeFull;
extern int g_middleCount;
extern bool g_stageVoicePending;
extern int g_stageVoiceCount;

// One entry of the time-window history.
struct TarvoInfo {
	int64_t time = 0; // seconds since 1 January 1970 at acceptance
	std::u16string code;
};
extern std::vector<TarvoInfo> g_sentCodes; // oldest first

// Empties the time-window history; waits for a pass under way.
void ClearSentCodes();

// The open of slot A empties the batch list (and only it).
void ClearBatchCodes();

// What the overlay needs of one result, copied out of the engine's record.
struct BarOverlay {
	int centerX = 0;
	int centerY = 0;
	int x[4] = {};
	int y[4] = {};
	int type = 0;
	std::u16string text; // as the engine gave it, before the "?2" cut
};

// The results of the last finished pass (g_barResults); the drawing side only ever sees a whole
// list. Copies into out, reusing its storage.
void CopyBarResults(std::vector<BarOverlay> &out);
// Replaces the published list by list (swapped in; list receives the old storage).
void PublishBarResults(std::vector<BarOverlay> &list);

// Back to the state at load: lists empty, counters zero, history and overlay empty.
void ResetScanStateForTest();

} // namespace vimbrel
