// Camera enumeration and video formats over the capture service.
#include "CameraList.h"

#include <cstring>
#include <regex>
#include <vector>

#include "LibraryLog.h"
#include "platform/TextCodec.h"

namespace vimbrel
{

// The u"" prefix joins each identifier macro into a UTF-16 literal; count says how many entries of
// ids are real, so the null second entry of types 1 and 2 is never compared.
const CameraTypeIds g_cameraTypeIds[3] = {
    {{u"" VIMBREL_CAMERA_TYPE0_ID1, u"" VIMBREL_CAMERA_TYPE0_ID2}, 2},
    {{u"" VIMBREL_CAMERA_TYPE1_ID, nullptr}, 1},
    {{u"" VIMBREL_CAMERA_TYPE2_ID, nullptr}, 1},
};

namespace
{

// Names kept for the listing: at most 1023 bytes, cut at a character boundary.
constexpr size_t kMaxNameBytes = 1023;

// Built once on first use; it matches lower-case hex only, and the caller upper-cases group 1, so
// "vid_abcd&pid_0123" inside a display name becomes "VID_ABCD&PID_0123".
const std::regex &DevicePathPattern()
{
	static const std::regex pattern("(vid_[0-9a-f]{4}&pid_[0-9a-f]{4})",
	                                std::regex::ECMAScript);
	return pattern;
}

// Only the ASCII letters a-z change; every other code unit is kept as it is.
std::u16string UpperAscii(std::u16string text)
{
	for (char16_t &c : text)
		if (c >= u'a' && c <= u'z')
			c = static_cast<char16_t>(c - u'a' + u'A');
	return text;
}

// Byte 1023 is the first byte dropped; stepping back over continuation bytes (10xxxxxx) moves the
// cut onto a lead byte. So a three-byte character at bytes 1022-1024 stops at 1022, and resize
// drops it whole instead of splitting it.
std::string CutName(std::string name)
{
	if (name.size() <= kMaxNameBytes)
		return name;
	size_t end = kMaxNameBytes;
	while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
		--end;
	name.resize(end);
	return name;
}

// Types outside 0-2 match nothing; only the first count identifiers of the type are compared.
bool IsTypeId(int type, const std::u16string &vidpid)
{
	if (type < 0 || type > 2)
		return false;
	const CameraTypeIds &list = g_cameraTypeIds[type];
	for (int i = 0; i < list.count; ++i)
		if (vidpid == list.ids[i])
			return true;
	return false;
}

// A closed slot holds -1, and listing positions are never negative, so only open slots count.
bool HeldByAnotherSlot(const CCameraSlot &slot, int position)
{
	for (const CCameraSlot *other : {&SlotA(), &SlotB(), &SlotC()})
		if (other != &slot && other->heldDevice == position)
			return true;
	return false;
}

// An open slot keeps the camera it streams. Otherwise the first camera of the type that no
// other slot streams, so that two slots show two cameras; when every one is taken, the first.
int TypeToDeviceIndexLocked(CCameraSlot &slot, int type)
{
	// An open slot of the same type keeps its own camera; an open slot asking for another type
	// falls through to the search below.
	if (type < 0 || type > 2)
		return -100;
	const int held = slot.heldDevice;
	if (held >= 0 && slot.cameraType == type)
		return held;
	// It stays -100 when no listed camera has the type, so that is also the result.
	int first = -100;
	for (const ImgDeviceInfo &device : slot.deviceList) {
		if (!IsTypeId(type, device.vidpid))
			continue;
		if (!HeldByAnotherSlot(slot, device.index))
			return device.index;
		if (first < 0)
			first = device.index;
	}
	return first;
}

int GetCameraCountLocked(CCameraSlot &slot)
{
	// The caller holds listMutex. The list is emptied first, so a failed listing leaves it empty
	// and returns 0.
	WriteLibraryLog(std::string_view("GetCameraCount start"));
	slot.deviceList.clear();

	std::vector<CaptureDeviceInfo> devices;
	const CaptureStatus status = GetCaptureSystem().listDevices(devices);
	if (status == CaptureStatus::Failed) {
		WriteLibraryLog(std::string_view("GetCameraCount -> CoCreateInstance fail!!"));
	} else if (status != CaptureStatus::Ok || devices.empty()) {
		WriteLibraryLog(std::string_view("GetCameraCount -> CreateClassEnumerator fail!!"));
	} else {
		// position counts every listed device, scanner or not, so that it matches the capture
		// service's listing that openDevice takes. With a listing of [other camera, scanner], the
		// scanner gets index 1.
		int position = 0;
		for (const CaptureDeviceInfo &device : devices) {
			std::smatch match;
			std::u16string vidpid;
			if (std::regex_search(device.displayName, match, DevicePathPattern()))
				vidpid = UpperAscii(Utf8ToUtf16(match[1].str()));
			WriteLibraryLog(u" GetCameraCount->" + vidpid);
			// Only cameras whose identifier is one of type 0's are kept in the slot's list.
			if (IsTypeId(0, vidpid))
				slot.deviceList.push_back(
				    {vidpid, Utf8ToUtf16(CutName(device.friendlyName)), position});
			++position;
		}
	}

	const int count = static_cast<int>(slot.deviceList.size());
	WriteLibraryLog(std::string_view(" GetCameraCount end"));
	return count;
}

// Opens the camera of the type for a format query; null when the slot has none.
std::unique_ptr<CaptureDevice> OpenTypeLocked(CCameraSlot &slot, int type)
{
	// The cameras are listed on demand; the second check catches a listing that found none.
	if (slot.deviceList.empty())
		GetCameraCountLocked(slot);
	if (slot.deviceList.empty())
		return nullptr;
	const int position = TypeToDeviceIndexLocked(slot, type);
	if (position < 0)
		return nullptr;
	std::unique_ptr<CaptureDevice> device;
	// The status is not needed here: every failure leaves device null.
	BindCaptureFilter(position, device);
	return device;
}

} // namespace

int GetCameraCount(CCameraSlot &slot)
{
	// The public functions take listMutex; the Locked helpers expect it held.
	std::lock_guard lock(slot.listMutex);
	return GetCameraCountLocked(slot);
}

// It reads slot A's existing list without rebuilding it, so GetCameraCount must run first or the
// result is -100. A type with no matching camera still returns 0 and leaves name untouched. The
// copy includes the terminator, so name needs the text's size plus one.
int GetCameraName(int type, char *name)
{
	CCameraSlot &slot = SlotA();
	std::lock_guard lock(slot.listMutex);
	WriteLibraryLog(std::string_view("GetCameraName start"));
	const int n = static_cast<int>(slot.deviceList.size());
	if (n == 0)
		return -100;
	if (type >= n)
		return -101;
	for (const ImgDeviceInfo &device : slot.deviceList) {
		if (IsTypeId(type, device.vidpid)) {
			const std::string text = Utf16ToUtf8(device.name);
			if (name)
				std::memcpy(name, text.c_str(), text.size() + 1);
			break;
		}
	}
	WriteLibraryLog(std::string_view("GetCameraName end"));
	return 0;
}

int CameraTypeToDeviceIndex(CCameraSlot &slot, int type)
{
	std::lock_guard lock(slot.listMutex);
	return TypeToDeviceIndexLocked(slot, type);
}

int BindCaptureFilter(int position, std::unique_ptr<CaptureDevice> &device)
{
	// The old device is dropped first, so the caller never keeps a previous device. A negative
	// position returns 0 with device null.
	device.reset();
	if (position < 0)
		return 0;
	CaptureSystem &system = GetCaptureSystem();
	if (system.openDevice(position, device) == CaptureStatus::Ok && device)
		return 0;
	device.reset();
	// Negative only when the devices cannot be listed at all; a position beyond the listing
	// (1) or a device that does not open (0) leaves the device null for the next step to find.
	std::vector<CaptureDeviceInfo> devices;
	const CaptureStatus listed = system.listDevices(devices);
	if (listed != CaptureStatus::Ok)
		return StatusCode(listed);
	// For example, with two devices listed, position 2 gives 1.
	return position >= static_cast<int>(devices.size()) ? 1 : 0;
}

int GetCamVideoFormatCount(CCameraSlot &slot, int type)
{
	std::lock_guard lock(slot.listMutex);
	WriteLibraryLog(std::string_view("GetCamVideoFormatCount->start"));
	// The list is cleared before the camera opens, so a failure leaves it empty and
	// GetVideoFormatName then returns -101.
	slot.formatList.clear();
	std::vector<CaptureCapability> caps;
	std::unique_ptr<CaptureDevice> device = OpenTypeLocked(slot, type);
	if (!device || device->capabilities(caps) != CaptureStatus::Ok) {
		WriteLibraryLog(std::string_view("GetCamVideoFormatCount->end2"));
		return 0;
	}
	// Subtypes are kept in order of first appearance, without duplicates.
	for (const CaptureCapability &cap : caps) {
		bool known = false;
		for (uint32_t subtype : slot.formatList)
			known = known || subtype == cap.subtype;
		if (!known)
			slot.formatList.push_back(cap.subtype);
	}
	WriteLibraryLog(std::string_view("GetCamVideoFormatCount->end1"));
	return static_cast<int>(slot.formatList.size());
}

int GetVideoFormatName(CCameraSlot &slot, int formatIndex, char *name)
{
	std::lock_guard lock(slot.listMutex);
	WriteLibraryLog(std::string_view("GetVideoFormatName->start"));
	if (formatIndex < 0 || formatIndex >= static_cast<int>(slot.formatList.size()))
		return -101;
	const std::string text = Utf16ToUtf8(SubtypeToFourccName(slot.formatList[formatIndex]));
	if (name)
		std::memcpy(name, text.c_str(), text.size() + 1);
	WriteLibraryLog(std::string_view("GetVideoFormatName->end"));
	return 0;
}

int GetResolutionCount(CCameraSlot &slot, int type, int formatIndex)
{
	std::lock_guard lock(slot.listMutex);
	WriteLibraryLog(std::string_view("GetResolutionCount start"));
	slot.resolutionList.clear();
	// The cameras are listed first, whatever the format index.
	if (slot.deviceList.empty())
		GetCameraCountLocked(slot);
	std::unique_ptr<CaptureDevice> device;
	std::vector<CaptureCapability> caps;
	// formatIndex must index a format from GetCamVideoFormatCount. Otherwise the camera is not
	// opened and the result is -100, which also guards the formatList index below.
	const bool listed =
	    formatIndex >= 0 && formatIndex < static_cast<int>(slot.formatList.size());
	if (listed)
		device = OpenTypeLocked(slot, type);
	if (!device || device->capabilities(caps) != CaptureStatus::Ok) {
		WriteLibraryLog(std::string_view("GetResolutionCount end2"));
		return -100;
	}
	const uint32_t subtype = slot.formatList[formatIndex];
	// capsIndex is the position in caps of the first capability offering the size; later
	// capabilities of the same size are skipped.
	for (size_t i = 0; i < caps.size(); ++i) {
		if (caps[i].subtype != subtype)
			continue;
		bool known = false;
		for (const CamResolutionInfo &r : slot.resolutionList)
			known = known || (r.width == caps[i].width && r.height == caps[i].height);
		if (!known)
			slot.resolutionList.push_back(
			    {caps[i].width, caps[i].height, static_cast<int>(i), caps[i]});
	}
	WriteLibraryLog(std::string_view("GetResolutionCount end1"));
	return static_cast<int>(slot.resolutionList.size());
}

// With {640x480, 1280x720} and a request for 1024x768: no exact entry. If an entry's size range
// takes 1024x768, the size is appended as entry 2 with that entry's capability, and a later call
// finds it in the first pass. Otherwise entry 1 (width 1280) is chosen.
int ChooseResolution(std::vector<CamResolutionInfo> &list, int width, int height)
{
	for (size_t i = 0; i < list.size(); ++i)
		if (list[i].width == width && list[i].height == height)
			return static_cast<int>(i);
	for (const CamResolutionInfo &entry : list) {
		if (OffersSize(entry.offered, width, height)) {
			list.push_back({width, height, entry.capsIndex, entry.offered});
			return static_cast<int>(list.size() - 1);
		}
	}
	// best starts at 0, so entries of width 0 are never chosen; an empty list still yields 0.
	int chosen = 0;
	int best = 0;
	for (size_t i = 0; i < list.size(); ++i) {
		if (list[i].width > best) {
			best = list[i].width;
			chosen = static_cast<int>(i);
		}
	}
	return chosen;
}

int GetActualPreviewWidthHeight(CCameraSlot &slot, int &width, int &height)
{
	std::lock_guard lock(slot.listMutex);
	// The selection is checked against the current list, since GetResolutionCount rebuilds the
	// list without touching selectedResolution.
	if (slot.selectedResolution < 0 ||
	    slot.selectedResolution >= static_cast<int>(slot.resolutionList.size()))
		return -1;
	width = slot.resolutionList[slot.selectedResolution].width;
	height = slot.resolutionList[slot.selectedResolution].height;
	return 0;
}

std::u16string SubtypeToFourccName(uint32_t subtype)
{
	struct Entry {
		uint32_t subtype;
		const char16_t *name;
	};
	// FOURCC subtypes by their own four characters; the uncompressed RGB layouts by the V4L2
	// codes that carry them.
	static const Entry kNames[] = {
	    {MakeFourcc('M', 'J', 'P', 'G'), u"MJPG"},
	    {MakeFourcc('Y', 'U', 'Y', 'V'), u"YUYV"},
	    {MakeFourcc('Y', 'U', 'Y', '2'), u"YUY2"},
	    {MakeFourcc('C', 'L', 'P', 'L'), u"CLPL"},
	    {MakeFourcc('I', 'Y', 'U', 'V'), u"IYUV"},
	    {MakeFourcc('Y', 'V', 'U', '9'), u"YVU9"},
	    {MakeFourcc('Y', '4', '1', '1'), u"Y411"},
	    {MakeFourcc('Y', '4', '1', 'P'), u"Y41P"},
	    {MakeFourcc('Y', 'V', 'Y', 'U'), u"YVYU"},
	    {MakeFourcc('U', 'Y', 'V', 'Y'), u"UYVY"},
	    {MakeFourcc('C', 'P', 'L', 'A'), u"CPLA"},
	    {MakeFourcc('T', 'V', 'M', 'J'), u"TVMJ"},
	    {MakeFourcc('W', 'A', 'K', 'E'), u"WAKE"},
	    {MakeFourcc('C', 'F', 'C', 'C'), u"CFCC"},
	    {MakeFourcc('I', 'J', 'P', 'G'), u"IJPG"},
	    {MakeFourcc('P', 'l', 'u', 'm'), u"Plum"},
	    {MakeFourcc('H', '2', '6', '4'), u"H264"},
	    {MakeFourcc('D', 'V', 'S', 'D'), u"DVSD"},
	    {MakeFourcc('M', 'D', 'V', 'F'), u"MDVF"},
	    {MakeFourcc('P', 'A', 'L', '8'), u"RGB8"},
	    {MakeFourcc('R', 'G', 'B', 'P'), u"RGB565"},
	    {MakeFourcc('R', 'G', 'B', 'O'), u"RGB555"},
	    {MakeFourcc('B', 'G', 'R', '3'), u"RGB24"},
	    {MakeFourcc('R', 'G', 'B', '3'), u"RGB24"},
	    {MakeFourcc('B', 'G', 'R', '4'), u"RGB32"},
	    {MakeFourcc('X', 'R', '2', '4'), u"RGB32"},
	};
	// Two subtypes each map to "RGB24" and to "RGB32", and unknown ones give "MJPG", so a name may
	// not identify a single subtype. The longest name, "RGB565", needs 7 bytes with its
	// terminator.
	for (const Entry &entry : kNames)
		if (entry.subtype == subtype)
			return entry.name;
	return u"MJPG";
}

} // namespace vimbrel
