// The three camera slots and their frame-callback cells.
#include "CameraSlot.h"

namespace vimbrel
{

std::atomic<VideoSRGBCallBack> g_videoSRGBCallBack[3];
std::atomic<VideoSJpegCallBack> g_videoSJpegCallBack[3];

namespace
{

CCameraSlot *Slots()
{
	// An array is built in index order and destroyed in the reverse order.
	static CCameraSlot slots[3];
	return slots;
}

} // namespace

// COM and GDI+ start-up have no counterpart here; the fields start at their initial values.
CCameraSlot::CCameraSlot() = default;

// A host closes every slot before unloading. Should it not, the stream, the capture thread and
// the barcode thread are stopped here before the fields they use go away.
CCameraSlot::~CCameraSlot()
{
	m_captureRun = 0;
	if (captureThread.joinable())
		captureThread.join();
	if (captureFilter)
		captureFilter->stop();
	if (barcodeThread)
		barcodeThread->stop();
}

CCameraSlot &SlotA()
{
	return Slots()[0];
}

CCameraSlot &SlotB()
{
	return Slots()[1];
}

CCameraSlot &SlotC()
{
	return Slots()[2];
}

} // namespace vimbrel
