// Slot A, the scanning camera: its open and close, and the start and stop of its stream.
#pragma once

#include "Vimbrel.h"

namespace vimbrel
{

// Opens slot A for the camera type in the format at formatIndex of slot A's format list; the
// preview goes to window (0: none). 0; -200 no camera of the type; -201 no format; -202 no
// resolution; 204 the capture could not be set up.
int OpenCamera_DS(int type, int formatIndex, HWND window);
// Closes slot A; always 0.
int CloseCamera_DS();
// Starts and stops slot A's stream: 1, or 0 when it failed or there is none.
int StartPreview();
int StopPreview();

// The scanner open: the camera's MJPG format when it has one, else its first; 0, -100, -101, -104.
int OpenScannerDevice(HWND window);

} // namespace vimbrel
