// Places for the slot operations that come with the preview, the camera properties and the
// image capture; until then they answer as for a slot that is not open and save nothing.
#include "CameraSlot.h"
#include "SlotOperations.h"

namespace vimbrel
{

int GetVideoProcParms(CCameraSlot &, long, long *, long *, long *, long *, long *)
{
	return -1;
}

int SetVideoProcParms(CCameraSlot &, long, long, long)
{
	return -1;
}

int GetCameraCotrolParms(CCameraSlot &, long, long *, long *, long *, long *, long *)
{
	return -1;
}

int SetCameraCotrolParms(CCameraSlot &, long, long, long)
{
	return -1;
}

int ShowCameraSettingWindow(CCameraSlot &)
{
	return -1;
}

void SetCutType(CCameraSlot &slot, int type)
{
	slot.CutType = type;
}

int Capture_DS(const char *)
{
	return -1;
}

void SaveWholeImage(CCameraSlot &, const uint8_t *, int, int, std::u16string)
{
}

void SaveDeskewImage(CCameraSlot &, const uint8_t *, int, int, std::u16string)
{
}

void SaveCustomImage(CCameraSlot &, const uint8_t *, int, int, std::u16string)
{
}

} // namespace vimbrel
