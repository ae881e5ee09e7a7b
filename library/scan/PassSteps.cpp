// The steps the decode passes share.
#include "PassSteps.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "CountVoice.h"
#include "ScanRules.h"
#include "ScanServices.h"
#include "ScanState.h"
#include "Settings.h"
#include "platform/TextCodec.h"

namespace vimbrel::pass
{

namespace
{

// Both belong to the pass holding DecodeMutex (passes never overlap).
BarDecodeBlock g_block{};
// AddOverlay fills this list during a pass and PublishOverlay swaps it with the published list, so
// afterwards it holds the previous list's storage until BeginPass clears it.
std::vector<BarOverlay> g_overlayStaging;

// The empty passes after which a batch ends, by ScanSpeed.
int batchEndThreshold(int scanSpeed)
{
	// BatchEndStep compares with a strict greater-than, so ScanSpeed 0 ends a batch at the 2nd
	// consecutive empty pass, 1 or 2 at the 4th, and any other value at the 3rd.
	switch (scanSpeed) {
	case 0:
		return 1;
	case 1:
	case 2:
		return 3;
	default:
		return 2;
	}
}

} // namespace

std::mutex &DecodeMutex()
{
	static std::mutex mutex;
	return mutex;
}

int ListSize(std::size_t size)
{
	// Saturates rather than wrapping: a size above INT_MAX gives INT_MAX instead of a negative
	// count.
	return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

int DecodeLatest(GreyFrameHandOff &frame, BarDecodeBlock *&block)
{
	// The block is handed out even when no frame is ready, so the caller can still pass *block to
	// BeginPass with n = 0.
	block = &g_block;
	GreyImage *image = frame.acquireLatest();
	if (!image)
		return 0;
	g_block.width = image->width;
	g_block.height = image->height;
	g_block.image = image->pixels.data();
	// The engine reports none as 0 or less; the clamp turns a negative result into 0.
	const int n = CurrentScanServices().decode(g_block);
	// The block has room for ZEDA_MAX_RESULTS records; a larger count cannot be trusted.
	return std::clamp(n, 0, ZEDA_MAX_RESULTS);
}

void BeginPass(const BarDecodeBlock &block, int n)
{
	int valid = 0;
	// Only records with a non-zero type count; g_validCount later decides whether the pass counts
	// as empty.
	for (int i = 0; i < n; ++i) {
		if (block.results[i].type != 0)
			++valid;
	}
	g_validCount = valid;
	g_passCodes.clear();
	g_overlayStaging.clear();
}

std::u16string RecordCode(const tagBarResult &record)
{
	// A null text is decoded as an empty string.
	return CutCodeAfterTag(Utf8ToUtf16(record.text ? record.text : ""));
}

void AddOverlay(const tagBarResult &record, const std::u16string &code)
{
	// The length test uses the cut code, but the entry stores the uncut text.
	if (code.size() < 4)
		return;
	BarOverlay &entry = g_overlayStaging.emplace_back();
	entry.centerX = record.centerX;
	entry.centerY = record.centerY;
	entry.x[0] = record.x0;
	entry.y[0] = record.y0;
	entry.x[1] = record.x1;
	entry.y[1] = record.y1;
	entry.x[2] = record.x2;
	entry.y[2] = record.y2;
	entry.x[3] = record.x3;
	entry.y[3] = record.y3;
	entry.type = record.type;
	// The outline's colour is judged on the text as the engine gave it, before the "?2" cut.
	entry.text = Utf8ToUtf16(record.text ? record.text : "");
}

void PublishOverlay()
{
	PublishBarResults(g_overlayStaging);
}

bool InBatch(const std::u16string &code)
{
	// A linear search, so its cost grows with the batch.
	return std::find(g_batchCodes.begin(), g_batchCodes.end(), code) != g_batchCodes.end();
}

void WriteRecords()
{
	if (g_settings.SaveRecord != 1)
		return;
	// Index 0 begins a new record file, so each pass that accepted codes starts its own file.
	for (std::size_t i = 0; i < g_passCodes.size(); ++i)
		CurrentScanServices().writeRecord(g_passCodes[i], ListSize(i));
}

void CallDecodeCallBack(const std::u16string &code, int count, int seen)
{
	const DecodeCallBack callBack = g_settings.decodeCallBack;
	if (!callBack)
		return;
	const std::string text = Utf16ToUtf8(code);
	// The UTF-8 buffer stays alive until the callback returns.
	callBack(text.c_str(), count, seen);
}

bool CountVoiceStep()
{
	const int size = ListSize(g_batchCodes.size());
	// A changed size is only recorded. The counter is not reset here, so it counts unchanged
	// passes since the last firing or batch end, capped at 2. For example, after a reset, sizes 1,
	// 1, 2, 2 reach 2 at the fourth pass.
	if (size != g_lastBatchSize) {
		g_lastBatchSize = size;
		return false;
	}
	if (g_stablePasses < 2)
		++g_stablePasses;
	if (!g_newCodes || g_stablePasses != 2)
		return false;

	// Resetting both means the next firing needs new codes and two more unchanged passes.
	g_stablePasses = 0;
	g_newCodes = false;
	if (g_settings.PlayVoice == 1)
		PlayCountVoice(LibraryPath(u"/voice"), size);
	return true;
}

void MissedCodeReport()
{
	// Reports only when seen holds more than the batch. Copying the batch over seen makes the
	// report fire once.
	if (g_batchCodes.size() >= g_seenCodes.size())
		return;
	CallDecodeCallBack(u"", ListSize(g_batchCodes.size()), ListSize(g_seenCodes.size()));
	g_seenCodes = g_batchCodes;
}

void BatchEndStep(bool emptySeenCodes)
{
	if (g_validCount > 0) {
		g_emptyPasses = 0;
		return;
	}
	// Saturates so that a long idle run cannot overflow.
	if (g_emptyPasses < INT_MAX)
		++g_emptyPasses;
	if (g_emptyPasses <= batchEndThreshold(g_settings.ScanSpeed))
		return;
	EndBatch(emptySeenCodes);
}

void EndBatch(bool emptySeenCodes)
{
	g_stablePasses = 0;
	g_lastBatchSize = 0;
	// The posting happens only when something was accepted since the last batch end.
	if (g_acceptedInBatch) {
		g_acceptedInBatch = false;
		if (g_settings.OutputToCursor == 1)
			CurrentScanServices().postCodes(std::make_unique<CodeList>(g_batchCodes));
	}
	g_batchCodes.clear();
	if (emptySeenCodes)
		g_seenCodes.clear();
	// An empty code with zero counts tells the host that the batch ended.
	CallDecodeCallBack(u"", 0, 0);
}

std::u16string LibraryPath(const std::u16string &relative)
{
	// Plain concatenation, so relative must begin with its own separator.
	return CurrentScanServices().libraryFolder() + relative;
}

} // namespace vimbrel::pass
