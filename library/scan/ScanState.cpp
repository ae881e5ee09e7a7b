// The shared scan state.
#include "ScanState.h"

namespace vimbrel
{

// Recursive so that the same thread can lock it again from inside a callback without deadlock.
std::recursive_mutex g_scanMutex;

std::vector<std::u16string> g_batchCodes;
std::vector<std::u16string> g_seenCodes;
std::vector<std::u16string> g_passCodes;
int g_emptyPasses = 0;
int g_lastBatchSize = 0;
int g_stablePasses = 0;
bool g_newCodes = false;
bool g_acceptedInBatch = false;
int g_validCount = 0;

bool g_storeFull = false;
int g_middleCount = 0;
bool g_stageVoicePending = false;
int g_stageVoiceCount = 0;

std::vector<TarvoInfo> g_sentCodes;

namespace
{

// This lock is separate from g_scanMutex, so CopyBarResults does not wait for a pass holding
// g_scanMutex.
std::mutex g_overlayMutex;
std::vector<BarOverlay> g_barResults; /* guarded by g_overlayMutex */

} // namespace

void ClearSentCodes()
{
	std::lock_guard lock(g_scanMutex);
	// Swapping with a temporary frees the storage, which clear would keep.
	std::vector<TarvoInfo>().swap(g_sentCodes);
}

void ClearBatchCodes()
{
	std::lock_guard lock(g_scanMutex);
	g_batchCodes.clear();
}

void CopyBarResults(std::vector<BarOverlay> &out)
{
	std::lock_guard lock(g_overlayMutex);
	// Copy assignment reuses out's capacity when it is large enough.
	out = g_barResults;
}

void PublishBarResults(std::vector<BarOverlay> &list)
{
	std::lock_guard lock(g_overlayMutex);
	g_barResults.swap(list);
}

void ResetScanStateForTest()
{
	std::lock_guard lock(g_scanMutex);
	g_batchCodes.clear();
	g_seenCodes.clear();
	g_passCodes.clear();
	g_emptyPasses = 0;
	g_lastBatchSize = 0;
	g_stablePasses = 0;
	g_newCodes = false;
	g_acceptedInBatch = false;
	g_validCount = 0;
	g_storeFull = false;
	g_middleCount = 0;
	g_stageVoicePending = false;
	g_stageVoiceCount = 0;
	g_sentCodes.clear();
	std::vector<BarOverlay> empty;
	// Goes through PublishBarResults so the overlay is emptied under its own mutex.
	PublishBarResults(empty);
}

} // namespace vimbrel
