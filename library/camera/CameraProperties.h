// A camera slot's picture settings and camera controls, and the camera's settings window.
#pragma once

namespace vimbrel
{

class CCameraSlot;

// Range, default, value and flags of a picture setting, read through a second instance of the
// slot's camera: 0; -1 slot not open; -100 the camera or the setting could not be read. An
// output is written only by the step that reads it; null outputs are left out.
int GetVideoProcParms(CCameraSlot &slot, long property, long *min, long *max, long *defaultValue,
                      long *value, long *flags);
// 0; -1 not open; -2 no picture settings; -3 the camera refused the value.
int SetVideoProcParms(CCameraSlot &slot, long property, long value, long flags);
// 0; -1 not open; -2 no camera controls; -3 no range; -4 no value.
int GetCameraCotrolParms(CCameraSlot &slot, long property, long *min, long *max,
                         long *defaultValue, long *value, long *flags);
// 0; -1 not open; -2 no camera controls; -3 the camera refused the value.
int SetCameraCotrolParms(CCameraSlot &slot, long property, long value, long flags);
// Shows the camera's settings window and returns when the user has closed it or the slot was
// closed; it holds no lock meanwhile: 0; -1 not open;
// -100 the camera has no settings window.
int ShowCameraSettingWindow(CCameraSlot &slot);
// The close of the slot ends the settings windows that are up; with openCloseMutex held.
void EndSettingsWindows(CCameraSlot &slot);

} // namespace vimbrel
