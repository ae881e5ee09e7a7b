// The barcode thread of camera slot A (RegBarcodeProc): one decode pass over the latest grey
// image per tick, then a pause set by ScanSpeed.
//
// Slot A owns one BarcodeThread next to its GreyFrameHandOff. The open of slot A for camera
// type 0 calls start(); the close calls requestStop(), then waitForExit() (logging around the
// wait as it needs). A pass under way is finished first; a thread in its pause ends at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "GreyFrameHandOff.h"

namespace vimbrel
{

class BarcodeThread
{
public:
	explicit BarcodeThread(GreyFrameHandOff &frame);
	// Stops and waits for a thread still running.
	~BarcodeThread();
	BarcodeThread(const BarcodeThread &) = delete;
	BarcodeThread &operator=(const BarcodeThread &) = delete;

	// Clears the stop request, sets the run flag, empties the batch list and creates the thread
	// when none exists (a failed creation is tried once more). 0, or -1 when no thread could
	// be created.
	int start();
	// Raises the stop request and clears the run flag; the thread ends after its pass or pause.
	void requestStop();
	// Waits until the thread has ended; false when there was none. Must not be called from
	// the barcode thread itself (a host callback): it then returns false without waiting.
	bool waitForExit();
	// requestStop() and waitForExit().
	void stop();

	bool hasThread();
	// Whether the caller is a barcode thread (a host callback); takes no lock.
	static bool onBarcodeThread();

private:
	int RegBarcodeProc();
	void pause(int scanSpeed);

	GreyFrameHandOff &frame_;
	std::atomic<int> m_barcodeRun{0};
	std::atomic<bool> m_barcodeStop{false};
	std::atomic<bool> ended_{false};

	std::mutex pauseMutex_; // lets a stop cut a pause short
	std::condition_variable pauseWake_;

	std::mutex controlMutex_;
	std::thread thread_; /* guarded by controlMutex_ */
};

} // namespace vimbrel
