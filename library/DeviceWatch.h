// The device watch: tells the host through the camera-status callback that the scanner's camera
// arrived (1) or was removed (0).
#pragma once

#include "Vimbrel.h"
#include "platform/DeviceEvents.h"

namespace vimbrel {

// Stores the callback; a non-null one starts the watch thread when none runs, null ends it and
// waits for it. Always 0.
int SetCheckCameraCallBack(CheckCameraCallBack cb);
// The device-change handler: an arrival or removal of a device interface whose name carries a
// type-0 identifier (the 17 characters after the first "#", compared case-sensitively) calls
// the callback once with 1 or 0. Returns 0.
int OnUsbDeviceChange(int event, const DeviceChange &data);

} // namespace vimbrel
