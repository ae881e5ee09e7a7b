// The barcode thread.
#include "BarcodeThread.h"

#include <chrono>
#include <system_error>

#include "DecodePasses.h"
#include "LibraryLog.h"
#include "ScanState.h"
#include "Settings.h"

namespace vimbrel
{

namespace
{

// Set only inside the thread made by start(), so onBarcodeThread() is true there and false on
// every other thread.
thread_local bool t_onBarcodeThread = false;

// ScanSpeed 0, 1 and 2 give pauses of 200, 90 and 40 ms; any other value gives 100 ms.
std::chrono::milliseconds pauseFor(int scanSpeed)
{
	switch (scanSpeed) {
	case 0:
		return std::chrono::milliseconds(200);
	case 1:
		return std::chrono::milliseconds(90);
	case 2:
		return std::chrono::milliseconds(40);
	default:
		return std::chrono::milliseconds(100);
	}
}

} // namespace

BarcodeThread::BarcodeThread(GreyFrameHandOff &frame) : frame_(frame)
{
}

BarcodeThread::~BarcodeThread()
{
	stop();
}

int BarcodeThread::start()
{
	// Held across the join and the creation, so two concurrent starts cannot both create a thread.
	std::lock_guard control(controlMutex_);
	{
		std::lock_guard lock(pauseMutex_);
		m_barcodeStop = false;
		m_barcodeRun = 1;
	}
	ClearBatchCodes();

	// A thread that has already ended (stopped but not yet waited for) is replaced.
	if (thread_.joinable() && ended_ && thread_.get_id() != std::this_thread::get_id())
		thread_.join();
	// A thread still running keeps looping with the flags just reset, so no second thread is made.
	if (thread_.joinable())
		return 0;

	// std::thread reports a failed creation with std::system_error.
	for (int attempt = 0; attempt < 2; ++attempt) {
		try {
			ended_ = false;
			thread_ = std::thread([this] {
				t_onBarcodeThread = true;
				RegBarcodeProc();
			});
			return 0;
		} catch (const std::system_error &) {
		}
	}
	return -1;
}

void BarcodeThread::requestStop()
{
	{
		std::lock_guard lock(pauseMutex_);
		m_barcodeStop = true;
		m_barcodeRun = 0;
	}
	pauseWake_.notify_all();
}

bool BarcodeThread::waitForExit()
{
	std::lock_guard control(controlMutex_);
	// A thread cannot join itself, as std::thread would throw.
	if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
		return false;
	thread_.join();
	return true;
}

void BarcodeThread::stop()
{
	requestStop();
	waitForExit();
}

bool BarcodeThread::hasThread()
{
	std::lock_guard control(controlMutex_);
	return thread_.joinable();
}

bool BarcodeThread::onBarcodeThread()
{
	return t_onBarcodeThread;
}

void BarcodeThread::pause(int scanSpeed)
{
	std::unique_lock lock(pauseMutex_);
	// The predicate ends the wait early once requestStop() clears the run flag, even if the stop
	// came before the wait began.
	pauseWake_.wait_for(lock, pauseFor(scanSpeed), [this] { return m_barcodeRun == 0; });
}

int BarcodeThread::RegBarcodeProc()
{
	while (m_barcodeRun != 0) {
		RunScanTick(frame_);
		// Checked after the tick, so a pass under way always completes before the thread ends.
		if (m_barcodeStop) {
			EndBatchCutShort();
			WriteLibraryLog(std::string_view("Exit RegBarcodeProc!"));
			m_barcodeStop = false;
			// ended_ lets the next start() join this finished thread and replace it.
			ended_ = true;
			return 0;
		}
		pause(g_settings.ScanSpeed);
	}
	EndBatchCutShort();
	ended_ = true;
	return 0;
}

} // namespace vimbrel
