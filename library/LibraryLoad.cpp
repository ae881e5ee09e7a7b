// The objects made at load and the stop of the library's threads at unload.
#include "LibraryLoad.h"

#include "DeviceWatch.h"
#include "camera/CameraSlot.h"
#include "camera/SlotBCCapture.h"
#include "platform/Folders.h"
#include "scan/FramePipeline.h"
#include "scan/KeyboardOutput.h"

namespace vimbrel
{

namespace
{

void StopLibraryThreads()
{
	SetCheckCameraCallBack(nullptr);
	CCameraSlot &a = SlotA();
	if (a.captureFilter)
		a.captureFilter->stop();
	if (a.barcodeThread)
		a.barcodeThread->stop();
	StopSlotForUnload(SlotB());
	StopSlotForUnload(SlotC());
	StopSendCodeThreadDroppingHeld();
}

} // namespace

void MakeLibraryObjects()
{
	// Found now: dladdr takes the loader's lock, which an unload holds while it waits for the
	// threads that log.
	LibraryFilePath();
	SampleGrabberCBA();
	SlotA();
	SlotB();
	SlotC();
}

void StopThreadsAtUnload()
{
	// Made after every object made at load, so it is destroyed before them: at the unload of
	// the library as at the end of the process. A program linking the library's code
	// statically makes them at first use, so they are made here first. A static object rather
	// than atexit: its destructor is tied to this library and leaves with it at unload.
	struct StopAtUnload {
		StopAtUnload() { MakeLibraryObjects(); }
		~StopAtUnload() { StopLibraryThreads(); }
	};
	static StopAtUnload stop;
}

} // namespace vimbrel
