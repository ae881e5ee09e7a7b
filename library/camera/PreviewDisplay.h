// The preview of a camera slot in the host's window.
#pragma once

#include <opencv2/core.hpp>

#include "Vimbrel.h"

namespace vimbrel
{

class CCameraSlot;

// Draws one frame (8-bit 3-channel, first row the bottom of the picture, sharing the caller's
// pixels) into the slot's window: stretched to the client size rounded down to multiples of 4,
// with the outlines of the current codes (or of the document region); light grey while the slot
// is not open. Runs on the slot's frame thread.
void DrawFrame(CCameraSlot &slot, cv::Mat image);
// Makes and frees the slot's drawing surfaces for its window.
void CreateDisplaySurfaces(CCameraSlot &slot);
void DeleteDisplaySurfaces(CCameraSlot &slot);
// Paints the slot's window light grey, so that the last picture disappears at a close.
void PaintWindowGrey(CCameraSlot &slot);
// Moves slot A's preview to the window, or switches it off for 0.
void ChangeShow(HWND window);
// Sets the rotation (0 to 3, anything else 0) of an open slot and rebuilds its surfaces for the
// display size that follows from it; a closed slot is left as it is.
void SetRotate(CCameraSlot &slot, int rotate);

} // namespace vimbrel
