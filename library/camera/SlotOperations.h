// Camera properties of a slot; the per-slot exports and the scanner family call them.
#pragma once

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

} // namespace vimbrel
