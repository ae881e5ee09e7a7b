// Slot A's still capture.
#include "SlotAStillCapture.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "CameraSlot.h"
#include "LibraryLog.h"
#include "output/ImageCapture.h"
#include "platform/TextCodec.h"
#include "scan/BarcodeThread.h"
#include "scan/DecodePasses.h"
#include "scan/FramePipeline.h"

namespace vimbrel
{

namespace
{

// The frame the stream kept last, at the selected resolution; false when there is none.
bool CopyKeptFrame(CCameraSlot &slot, std::vector<uint8_t> &frame, int &width, int &height)
{
	if (!slot.m_captureRun || !slot.captureFilter)
		return false;
	{
		std::lock_guard lock(slot.listMutex);
		if (slot.selectedResolution < 0 ||
		    slot.selectedResolution >= static_cast<int>(slot.resolutionList.size()))
			return false;
		width = slot.resolutionList[static_cast<size_t>(slot.selectedResolution)].width;
		height = slot.resolutionList[static_cast<size_t>(slot.selectedResolution)].height;
	}
	std::vector<uint8_t> kept;
	const size_t size = slot.captureFilter->copyLastFrame(kept);
	if (size == 0 || width <= 0 || height <= 0)
		return false;
	// At most a frame's worth is copied; a shorter sample leaves the rest black.
	frame.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
	std::memcpy(frame.data(), kept.data(), std::min(frame.size(), size));
	return true;
}

} // namespace

int Capture_DS(const char *path)
{
	WriteLibraryLog("Capture_DS: start");
	CCameraSlot &slot = SlotA();
	if (!slot.m_captureRun)
		return -1;

	// A close on another thread must not free the stream while its frame is copied. On the
	// slot's own threads a close waits for this call to end instead, so no lock is taken.
	std::unique_lock<std::mutex> lock(slot.openCloseMutex, std::defer_lock);
	if (!InFrameCallback() && !BarcodeThread::onBarcodeThread() && !InScanProgressCallback())
		lock.lock();
	if (!slot.m_captureRun)
		return -1;

	const std::u16string widePath = Utf8ToUtf16(path ? path : "");
	std::vector<uint8_t> frame;
	int width = 0, height = 0;
	if (!CopyKeptFrame(slot, frame, width, height)) {
		WriteLibraryLog("lBufferSize<=0\r\n");
		return 0;
	}
	if (lock.owns_lock())
		lock.unlock();

	SaveCapture(slot, frame.data(), width, height, widePath);
	WriteLibraryLog("Capture_DS: end");
	return 0;
}

} // namespace vimbrel
