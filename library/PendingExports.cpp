// Exports whose bodies come with the device watch and the PDF functions; until
// then they do nothing and answer as for a failure.
#include "Settings.h"
#include "Vimbrel.h"

using namespace vimbrel;

VIMBREL_API int QV_SetCheckCameraCallBack(CheckCameraCallBack cb)
{
	g_settings.checkCameraCallBack = cb;
	return 0;
}

VIMBREL_API int Dec_SetCheckCameraCallBack(CheckCameraCallBack cb)
{
	return QV_SetCheckCameraCallBack(cb);
}

VIMBREL_API int Bar_SetCheckCameraCallBack(CheckCameraCallBack cb)
{
	return QV_SetCheckCameraCallBack(cb);
}
