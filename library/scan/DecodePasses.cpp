// The batch pass and the time-window pass.
#include "DecodePasses.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "PassSteps.h"
#include "ScanRules.h"
#include "ScanServices.h"
#include "ScanState.h"
#include "Settings.h"

namespace vimbrel
{

using namespace pass;

namespace
{

// The time-window history is cut back by half once it passes this size.
constexpr std::size_t kSentCodesLimit = 600;
constexpr std::size_t kSentCodesDropped = 300;

// For each code accepted in this pass, count is the batch size. seen is also the batch size in the
// same-code pass, and the number of codes seen otherwise.
void reportPassCodes(bool seenIsBatch)
{
	for (const std::u16string &code : g_passCodes) {
		const int count = ListSize(g_batchCodes.size());
		const int seen = seenIsBatch ? count : ListSize(g_seenCodes.size());
		CallDecodeCallBack(code, count, seen);
	}
}

} // namespace

void DecodePassNormal(GreyFrameHandOff &frame)
{
	// The decode lock is taken before g_scanMutex, so the scan state stays free while the image
	// decodes.
	std::lock_guard decodeLock(DecodeMutex());
	BarDecodeBlock *block = nullptr;
	const int n = DecodeLatest(frame, block);

	std::lock_guard lock(g_scanMutex);
	BeginPass(*block, n);
	bool accepted = false;
	for (int i = 0; i < n; ++i) {
		const tagBarResult &record = block->results[i];
		// Records of type 0 carry no code and are skipped, without an overlay.
		if (record.type == 0)
			continue;
		std::u16string code = RecordCode(record);
		// InBatch is read before the code is added, so a code read twice in one pass enters the
		// batch once. Both reads still get an overlay.
		const bool inBatch = InBatch(code);
		AddOverlay(record, code);
		if (inBatch)
			continue;
		// A code the rule rejects never enters the batch, so it is added here again on every pass
		// that decodes it.
		g_seenCodes.push_back(code);
		if (CheckCodeRule(code)) {
			g_acceptedInBatch = true;
			accepted = true;
			g_batchCodes.push_back(code);
			g_passCodes.push_back(std::move(code));
		}
	}
	PublishOverlay();

	// Records are written first, then the callbacks, the count voice, the missed-code report and
	// the batch end, in that order.
	WriteRecords();
	if (accepted) {
		reportPassCodes(false);
		g_newCodes = true;
	}
	CountVoiceStep();
	MissedCodeReport();
	BatchEndStep(true);
}

void DecodePassSameCode(GreyFrameHandOff &frame)
{
	std::lock_guard decodeLock(DecodeMutex());
	BarDecodeBlock *block = nullptr;
	const int n = DecodeLatest(frame, block);

	std::lock_guard lock(g_scanMutex);
	// Entries are appended at the back, so the 300 erased from the front are the oldest.
	if (g_sentCodes.size() > kSentCodesLimit)
		g_sentCodes.erase(g_sentCodes.begin(), g_sentCodes.begin() + kSentCodesDropped);

	BeginPass(*block, n);
	bool accepted = false;
	for (int i = 0; i < n; ++i) {
		const tagBarResult &record = block->results[i];
		if (record.type == 0)
			continue;
		std::u16string code = RecordCode(record);

		bool skip = false;
		auto sent =
		    std::find_if(g_sentCodes.begin(), g_sentCodes.end(),
		                 [&](const TarvoInfo &entry) { return entry.code == code; });
		if (sent != g_sentCodes.end()) {
			// The age is a signed 32-bit count of seconds; a clock set back makes it
			// negative.
			const auto age =
			    static_cast<int32_t>(CurrentScanServices().now() - sent->time);
			if (age < g_settings.SameCodeTime)
				skip = true;
			else
				g_sentCodes.erase(sent);
		}
		// A code already in the batch is skipped even after its window has passed.
		if (InBatch(code))
			skip = true;
		AddOverlay(record, code);

		if (!skip && CheckCodeRule(code)) {
			g_acceptedInBatch = true;
			accepted = true;
			g_sentCodes.push_back(TarvoInfo{CurrentScanServices().now(), code});
			g_batchCodes.push_back(code);
			g_passCodes.push_back(std::move(code));
		}
	}
	PublishOverlay();

	WriteRecords();
	if (accepted) {
		reportPassCodes(true);
		g_newCodes = true;
	}
	CountVoiceStep();
	BatchEndStep(false);
}

void EndBatchCutShort()
{
	// Store mode leaves without taking the lock.
	if (g_settings.StoreMode == 1)
		return;
	std::lock_guard lock(g_scanMutex);
	if (!g_acceptedInBatch)
		return;
	EndBatch(g_settings.SameCodeCheckType == 0);
}

void RunScanTick(GreyFrameHandOff &frame)
{
	if (g_settings.ScanOn != 1 || g_settings.ScanMode != 0)
		return;
	if (g_settings.StoreMode == 1)
		DecodePassStore(frame);
	else if (g_settings.SameCodeCheckType == 0)
		DecodePassNormal(frame);
	else
		DecodePassSameCode(frame);
}

} // namespace vimbrel
