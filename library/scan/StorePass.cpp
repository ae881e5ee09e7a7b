// Store mode: small codes, one middle code per SmallCodeCount of them, one big code per
// MiddleCodeCount middle codes.
#include <cstdint>
#include <memory>

#include "DecodePasses.h"
#include "PassSteps.h"
#include "ScanRules.h"
#include "ScanServices.h"
#include "ScanState.h"
#include "Settings.h"
#include "platform/TextCodec.h"

namespace vimbrel
{

using namespace pass;

namespace
{

// Stages beyond the big code climb back to the small codes.
int stageAfter(int stage)
{
	return stage >= 2 ? 0 : stage + 1;
}

int wrapToInt(int64_t value)
{
	return static_cast<int>(value);
}

void callStoreStatus(int stage, int smallCount, int middleCount)
{
	const StoreStatusCallBack callBack = g_settings.storeStatusCallBack;
	if (callBack)
		callBack(stage, smallCount, middleCount);
}

// The report when a group has just become full: the stage that follows and the small codes of
// the big group so far.
void fullGroupReport(int stage)
{
	const int64_t small = g_settings.SmallCodeCount;
	const int m = g_middleCount;
	switch (stage) {
	case 0:
		callStoreStatus(1, wrapToInt((m + int64_t{1}) * small), m);
		break;
	case 1:
		callStoreStatus(m < g_settings.MiddleCodeCount ? 0 : 2, wrapToInt(m * small), m);
		break;
	default:
		callStoreStatus(stageAfter(stage), wrapToInt(m * small), m);
		break;
	}
}

// The voice naming the stage that follows the full group, from the state when it plays.
const char16_t *stageVoice()
{
	const int stage = g_settings.ScanProgress;
	if (stage == 0)
		return u"/voice/middle.wav";
	if (stage == 1 && g_middleCount >= g_settings.MiddleCodeCount)
		return u"/voice/big.wav";
	return u"/voice/small.wav";
}

void endGroup()
{
	const int stage = g_settings.ScanProgress;
	int next = stageAfter(stage);
	if (stage == 1) {
		if (g_middleCount < g_settings.MiddleCodeCount) {
			next = 0;
		} else {
			next = 2;
			g_middleCount = 0;
		}
	}
	g_storeFull = false;
	g_settings.ScanProgress = next;
	g_stablePasses = 0;
	g_lastBatchSize = 0;
	g_batchCodes.clear();
	g_seenCodes.clear();
	CallDecodeCallBack(u"", 0, 0);
}

} // namespace

void DecodePassStore(GreyFrameHandOff &frame)
{
	std::lock_guard decodeLock(DecodeMutex());
	BarDecodeBlock *block = nullptr;
	const int n = DecodeLatest(frame, block);

	std::lock_guard lock(g_scanMutex);
	BeginPass(*block, n);
	bool took = false;
	for (int i = 0; i < n; ++i) {
		const tagBarResult &record = block->results[i];
		if (record.type == 0)
			continue;
		std::u16string code = RecordCode(record);
		const bool inBatch = InBatch(code);
		AddOverlay(record, code);
		if (inBatch || !CheckCodeRule(code))
			continue;

		// A stage-1 group holds its one middle code; codes seen while it is full are not
		// taken and do not count as middle codes.
		const int stage = g_settings.ScanProgress;
		int64_t limit = 1;
		if (stage == 0)
			limit = g_settings.SmallCodeCount;
		else if (stage == 1 && g_settings.MiddleCodeCount <= 0)
			limit = 0;
		if (static_cast<int64_t>(g_batchCodes.size()) >= limit)
			continue;
		if (stage == 1)
			++g_middleCount;

		took = true;
		g_seenCodes.push_back(code);
		g_batchCodes.push_back(code);
		g_passCodes.push_back(std::move(code));

		if (static_cast<int64_t>(g_batchCodes.size()) == limit) {
			g_storeFull = true;
			fullGroupReport(stage);
			break;
		}
		if (g_middleCount < g_settings.MiddleCodeCount) {
			const int64_t small = g_middleCount * int64_t{g_settings.SmallCodeCount} +
			                      static_cast<int64_t>(g_batchCodes.size());
			callStoreStatus(stage, wrapToInt(small), g_middleCount);
		}
	}
	PublishOverlay();

	WriteRecords();
	if (took) {
		for (const std::u16string &passCode : g_passCodes)
			CallDecodeCallBack(passCode, ListSize(g_batchCodes.size()),
			                   ListSize(g_seenCodes.size()));
		// Store mode types every pass's codes at once, not at the group end.
		if (g_settings.OutputToCursor == 1)
			CurrentScanServices().postCodes(std::make_unique<CodeList>(g_passCodes));
		g_newCodes = true;
	}

	if (CountVoiceStep() && g_storeFull)
		g_stageVoicePending = true;

	if (g_stageVoicePending && g_storeFull) {
		if (g_stageVoiceCount < 6)
			++g_stageVoiceCount;
		if (g_stageVoiceCount > 5) {
			g_stageVoiceCount = 0;
			g_stageVoicePending = false;
			if (g_settings.PlayVoice == 1) {
				const std::u16string path = LibraryPath(stageVoice());
				CurrentScanServices().playSound(Utf16ToUtf8(path));
			}
		}
	}

	MissedCodeReport();

	if (g_validCount > 0) {
		g_emptyPasses = 0;
		return;
	}
	if (g_emptyPasses < INT32_MAX)
		++g_emptyPasses;
	if (g_emptyPasses > 1 && g_storeFull)
		endGroup();
}

namespace
{

thread_local int t_inScanProgress = 0;

struct ScanProgressScope {
	ScanProgressScope() { ++t_inScanProgress; }
	~ScanProgressScope() { --t_inScanProgress; }
	ScanProgressScope(const ScanProgressScope &) = delete;
	ScanProgressScope &operator=(const ScanProgressScope &) = delete;
};

} // namespace

bool InScanProgressCallback()
{
	return t_inScanProgress > 0;
}

void SetScanProgress(int stage)
{
	std::lock_guard lock(g_scanMutex);
	const ScanProgressScope scope;
	g_storeFull = false;
	g_settings.ScanProgress = stage;
	g_middleCount = 0;
	g_batchCodes.clear();
	g_seenCodes.clear();
	callStoreStatus(stage, 0, 0);
	CallDecodeCallBack(u"", ListSize(g_batchCodes.size()), ListSize(g_seenCodes.size()));
}

} // namespace vimbrel
