// Slot operations whose bodies live with the preview, the camera properties and the image
// capture; the per-slot exports and slots B and C call them.
#pragma once

#include <cstdint>
#include <string>

namespace vimbrel
{

class CCameraSlot;

// Camera properties of the slot's open camera.
int GetVideoProcParms(CCameraSlot &slot, long property, long *min, long *max, long *defaultValue,
		      long *value, long *flags);
int SetVideoProcParms(CCameraSlot &slot, long property, long value, long flags);
int GetCameraCotrolParms(CCameraSlot &slot, long property, long *min, long *max,
			 long *defaultValue, long *value, long *flags);
int SetCameraCotrolParms(CCameraSlot &slot, long property, long value, long flags);
int ShowCameraSettingWindow(CCameraSlot &slot);

// Image capture: the cut type of the slot's captures, slot A's capture and the savers.
void SetCutType(CCameraSlot &slot, int type);
int Capture_DS(const char *path);
void SaveWholeImage(CCameraSlot &slot, const uint8_t *pixels, int width, int height,
		    std::u16string path);
void SaveDeskewImage(CCameraSlot &slot, const uint8_t *pixels, int width, int height,
		     std::u16string path);
void SaveCustomImage(CCameraSlot &slot, const uint8_t *pixels, int width, int height,
		     std::u16string path);

} // namespace vimbrel
