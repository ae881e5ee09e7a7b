// Camera slots B and C: open, close and capture through the capture layer, and the capture
// threads of the second capture path.
#pragma once

#include "Vimbrel.h"

namespace vimbrel
{

class CCameraSlot;

// Opens slot B or C: 0; -200 no camera of the type; -201 no video format (or formatIndex
// outside the slot's format list); -202 no resolution; -204 the capture did not open.
// A camera of type 0 is streamed like any other: scanning stays with slot A.
int OpenCamera(CCameraSlot &slot, int type, int formatIndex, int width, int height, HWND window);
// Closes slot B or C; always 0. Slot A's barcode thread, output thread and time-window history
// are left alone. From the slot's own frame callback the close takes effect when the callback
// returns: the capture thread ends and releases the slot itself.
int CloseCamera(CCameraSlot &slot);
// Saves the slot's current frame to path: 0 (also when nothing was written), -1 slot not open.
int Capture(CCameraSlot &slot, const char *path);

// Capture threads: slot B's, slot C's, and the scanning capture thread on slot A's objects.
void CaptureProcB();
void CaptureProcC();
void CaptureProcA();

// Stops the threads of slots B and C and releases their cameras without the close's pauses
// (unloading without a close).
void StopSlotForUnload(CCameraSlot &slot);

} // namespace vimbrel
