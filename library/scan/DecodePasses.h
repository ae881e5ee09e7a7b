// The three decode passes of the barcode thread and the reset of store grouping.
#pragma once

#include "GreyFrameHandOff.h"

namespace vimbrel
{

// Each pass decodes the latest grey image of frame once (none yet: a pass without records) and
// works on the shared scan state of ScanState.h under g_scanMutex.
void DecodePassNormal(GreyFrameHandOff &frame);   // batches
void DecodePassSameCode(GreyFrameHandOff &frame); // batches plus the time window across them
void DecodePassStore(GreyFrameHandOff &frame);    // store mode's packaging groups

// One tick's work: when ScanOn and ScanMode allow decoding, the pass that StoreMode and
// SameCodeCheckType select, read afresh.
void RunScanTick(GreyFrameHandOff &frame);

// Ends the batch that a stop of the barcode thread cuts short (a close, an unplug) as a batch
// that left the view ends: its accepted codes are typed, not kept for the next open. Store
// mode's groups have their own end and are left alone. On the barcode thread, as its last work.
void EndBatchCutShort();

// Dec_SetScanProgress: store grouping restarts at stage; both callbacks are called before it
// returns. Never overlaps a pass.
void SetScanProgress(int stage);

// Whether the caller is inside SetScanProgress (a host callback on the host's thread): a pass
// then waits for the caller, so nothing there may wait for the barcode thread.
bool InScanProgressCallback();

} // namespace vimbrel
