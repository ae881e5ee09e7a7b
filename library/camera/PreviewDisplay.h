// The preview of a camera slot in the host's window.
//
// The drawing itself is not built yet: these are the places where the opens, the closes and the
// frame pipelines call it, and they do nothing so far.
#pragma once

#include <opencv2/core.hpp>

namespace vimbrel
{

class CCameraSlot;

// Draws one frame (8-bit 3-channel, sharing the caller's pixels) into the slot's window.
void DrawFrame(CCameraSlot &slot, cv::Mat image);
// Makes and frees the slot's two drawing surfaces for its window.
void CreateDisplaySurfaces(CCameraSlot &slot);
void DeleteDisplaySurfaces(CCameraSlot &slot);
// Paints the slot's window light grey, so that the last picture disappears at a close.
void PaintWindowGrey(CCameraSlot &slot);

} // namespace vimbrel
