// Places for the slot operations that come with the camera properties; until then they answer
// as for a slot that is not open.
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

} // namespace vimbrel
