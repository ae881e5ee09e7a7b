// Scanner cameras: the camera-type identifiers, the device, format and resolution lists of a
// slot, and the names of video subtypes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CameraSlot.h"

namespace vimbrel
{

// USB identifiers "VID_XXXX&PID_XXXX" of camera types 0 (two entries), 1 and 2 (one each).
struct CameraTypeIds {
	const char16_t *ids[2];
	int count;
};
extern const CameraTypeIds g_cameraTypeIds[3];

// Rebuilds the slot's device list from the capture service; the number of scanner cameras.
int GetCameraCount(CCameraSlot &slot);
// Friendly name of the first camera of the type in slot A's list: 0, -100 or -101.
int GetCameraName(int type, char *name);
// The listing position of the camera of the type in the slot's list, or -100: the slot's own
// while it is open, else the first that no other slot streams, else the first.
int CameraTypeToDeviceIndex(CCameraSlot &slot, int type);
// Opens the device at that listing position; the platform status (negative: no listing at all).
// device stays null when nothing is there or the open fails.
int BindCaptureFilter(int position, std::unique_ptr<CaptureDevice> &device);
// Rebuilds the slot's format list for the camera of the type; its length, 0 on failure.
int GetCamVideoFormatCount(CCameraSlot &slot, int type);
// FOURCC name of a listed format into name (7 bytes at least): 0 or -101.
int GetVideoFormatName(CCameraSlot &slot, int formatIndex, char *name);
// Rebuilds the slot's resolution list for one listed format; its length, -100 on failure.
int GetResolutionCount(CCameraSlot &slot, int type, int formatIndex);
// The entry of width x height; else, where a listed size range takes width x height, a new
// entry of that size, so the camera opens at the size asked for; else the first entry of the
// greatest width (entry 0 when none is wider than 0).
int ChooseResolution(std::vector<CamResolutionInfo> &list, int width, int height);
// Size of the selected resolution: 0, or -1 without a valid selection.
int GetActualPreviewWidthHeight(CCameraSlot &slot, int &width, int &height);
// The subtype's FOURCC name; any subtype not in the table is "MJPG".
std::u16string SubtypeToFourccName(uint32_t subtype);

} // namespace vimbrel
