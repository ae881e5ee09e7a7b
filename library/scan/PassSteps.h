// Steps that the decode passes share (internal to library/scan).
#pragma once

#include <mutex>
#include <string>

#include "GreyFrameHandOff.h"
#include "Zeda.h"

namespace vimbrel::pass
{

// Serialises passes: the engine block and the overlay staging list belong to the pass holding it.
std::mutex &DecodeMutex();

// Decodes the latest frame into the pass block; number of records (0 to ZEDA_MAX_RESULTS).
// Call with DecodeMutex held.
int DecodeLatest(GreyFrameHandOff &frame, BarDecodeBlock *&block);

// Starts the list work of a pass over n records: valid count, g_passCodes and the overlay.
void BeginPass(const BarDecodeBlock &block, int n);
// The record's text as UTF-16 after the "?2" rule.
std::u16string RecordCode(const tagBarResult &record);
// Keeps what the overlay needs of the record when its code has at least 4 characters.
void AddOverlay(const tagBarResult &record, const std::u16string &code);
// Makes the pass's overlay list the one the drawing side sees.
void PublishOverlay();
bool InBatch(const std::u16string &code);

// WriteScanRecord for each code of the pass when SaveRecord is 1.
void WriteRecords();
void CallDecodeCallBack(const std::u16string &code, int count, int seen);
// Count voice; true at the pass where its condition is met (whether or not a voice played).
bool CountVoiceStep();
// Missed-code report when the seen list is longer than the batch.
void MissedCodeReport();
// Empty-pass counting and the batch end of the batch and time-window passes.
void BatchEndStep(bool emptySeenCodes);
// The batch end itself: the accepted codes posted for typing, the lists emptied, the host told.
void EndBatch(bool emptySeenCodes);
// The library folder + relative (for example "/voice").
std::u16string LibraryPath(const std::u16string &relative);
int ListSize(std::size_t size);

} // namespace vimbrel::pass
