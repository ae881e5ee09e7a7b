// Video capture service: device listing, formats, a frame stream and camera properties.
//
// Shaped after the capture operations the camera code needs: devices are addressed by their
// position in the listing, every device can be opened more than once (one instance streams, the
// others read properties), and frames are handed on as bottom-up 24-bit BGR, width x 3 bytes a
// row. Implementations: V4L2 for real cameras (V4l2Capture.h) and a virtual camera fed from image
// files (VirtualCamera.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vimbrel {

// Results of the service; the values are what the camera code logs with "%d".
enum class CaptureStatus : int {
	Ok = 0,
	NoDevice = 1,      // the listing ran but found nothing, or no device at that position
	Failed = -1,       // the operation could not be carried out
	NotSupported = -2, // the device lacks the format, property or window asked for
	DeviceLost = -3,   // the device was unplugged
	InvalidArgument = -4,
};

inline int StatusCode(CaptureStatus status)
{
	return static_cast<int>(status);
}

// A FOURCC: four ASCII characters, the first in the lowest byte.
constexpr uint32_t MakeFourcc(char a, char b, char c, char d)
{
	return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
	       static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
	       static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
	       static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kFourccMjpg = MakeFourcc('M', 'J', 'P', 'G');
// Packed 4:2:2 Y0 U Y1 V, as V4L2 'YUYV'; named as Windows names it.
constexpr uint32_t kFourccYuy2 = MakeFourcc('Y', 'U', 'Y', '2');
std::string FourccText(uint32_t fourcc);

struct CaptureDeviceInfo {
	// Carries "vid_xxxx&pid_xxxx" in lower-case hex for USB cameras, as a Windows device path.
	std::string displayName;
	std::string friendlyName;
};

// One stream capability: one format at one size. A camera that takes any size of a range
// offers the range as one capability per common size inside it, each carrying the range, which
// setFormatSize() accepts; a step of 0 means the capability's own size only.
struct CaptureCapability {
	uint32_t subtype = 0; // FOURCC
	int width = 0;
	int height = 0;
	int minWidth = 0;
	int maxWidth = 0;
	int stepWidth = 0;
	int minHeight = 0;
	int maxHeight = 0;
	int stepHeight = 0;
};

// Whether the capability streams at that size: its own, or one on the steps of its range.
bool OffersSize(const CaptureCapability &cap, int width, int height);

// The two property families, numbered as the Windows interfaces number their properties.
enum class PropertyFamily { VideoProcAmp, CameraControl };

enum VideoProcProperty : int {
	kVideoProcBrightness = 0,
	kVideoProcContrast = 1,
	kVideoProcHue = 2,
	kVideoProcSaturation = 3,
	kVideoProcSharpness = 4,
	kVideoProcGamma = 5,
	kVideoProcColorEnable = 6,
	kVideoProcWhiteBalance = 7,
	kVideoProcBacklightCompensation = 8,
	kVideoProcGain = 9,
};

enum CameraControlProperty : int {
	kCameraControlPan = 0,
	kCameraControlTilt = 1,
	kCameraControlRoll = 2,
	kCameraControlZoom = 3,
	kCameraControlExposure = 4,
	kCameraControlIris = 5,
	kCameraControlFocus = 6,
};

// Property flags: the device adjusts the value itself, or it holds the value it was given.
constexpr long kPropertyFlagAuto = 0x1;
constexpr long kPropertyFlagManual = 0x2;

struct PropertyRange {
	long min = 0;
	long max = 0;
	long step = 0;
	long defaultValue = 0;
	long flags = 0; // the flags the property can take
};

// Called on the streaming thread for every sample: a frame of width x height x 3 bytes, or
// (nullptr, 0) for a sample without data. The bytes are valid only during the call.
using FrameCallback = std::function<void(const uint8_t *frame, size_t length)>;

class SettingsWindowEnd;

// One opened instance of a device.
class CaptureDevice
{
public:
	virtual ~CaptureDevice() = default; // stops the stream first

	virtual const CaptureDeviceInfo &info() const = 0;

	// In the device's order, one per (format, size).
	virtual CaptureStatus capabilities(std::vector<CaptureCapability> &caps) = 0;
	// Index into capabilities(); takes effect at the next start.
	virtual CaptureStatus setFormat(int capabilityIndex) = 0;
	// The capability's format at a size it offers (OffersSize); InvalidArgument for another.
	virtual CaptureStatus setFormatSize(int capabilityIndex, int width, int height);
	// Offers a time per frame in 100 ns units for the format set; frameTime then holds what
	// the device granted, 0 when it cannot tell. NotSupported when the device does not let
	// its rate be chosen (frameTime then holds its current one).
	virtual CaptureStatus setFrameTime(int64_t &frameTime);

	// Starts the streaming thread, which calls callback for every sample until stop().
	virtual CaptureStatus start(FrameCallback callback) = 0;
	// When it returns, no frame callback is running and none follows. Calling it from inside
	// the callback is refused (Failed), since it would wait for itself.
	virtual CaptureStatus stop() = 0;
	// Copies the last frame handed on (kept after stop); returns its size, 0 when none.
	virtual size_t copyLastFrame(std::vector<uint8_t> &frame) = 0;

	// Whether the device has any property of the family.
	virtual bool hasProperties(PropertyFamily family) = 0;
	virtual CaptureStatus propertyRange(PropertyFamily family, int property,
					    PropertyRange &range) = 0;
	virtual CaptureStatus property(PropertyFamily family, int property, long &value,
				       long &flags) = 0;
	virtual CaptureStatus setProperty(PropertyFamily family, int property, long value,
					  long flags) = 0;

	// The device node a settings program can open; empty when there is none.
	virtual std::string nodePath() const { return {}; }

	// Shows the device's settings window (modal; returns when the window closes, or soon after
	// end is requested): through the installed hook, else the settings program on the device
	// node. NotSupported when the device has none or the program is missing.
	CaptureStatus showSettingsWindow(uintptr_t ownerWindow, int x, int y,
					 SettingsWindowEnd *end = nullptr);
};

// Lists the video-input devices and opens them by their position in that list.
class CaptureSystem
{
public:
	virtual ~CaptureSystem() = default;
	// Failed when the listing cannot start, NoDevice when it finds nothing.
	virtual CaptureStatus listDevices(std::vector<CaptureDeviceInfo> &devices) = 0;
	// Lists again and opens the device at that position; NoDevice beyond the end.
	virtual CaptureStatus openDevice(int position, std::unique_ptr<CaptureDevice> &device) = 0;
};

// The process's capture service: the virtual cameras first when VIMBREL_VIRTUAL_CAMERA names
// images or folders of images (read at every listing), then the V4L2 cameras.
CaptureSystem &GetCaptureSystem();
// Tests put a fake in place (nullptr restores the real one). Not for use while devices are open.
void SetCaptureSystemForTest(CaptureSystem *system);

// The camera settings window; installed by the code that can show one.
using SettingsWindowHook =
	std::function<CaptureStatus(CaptureDevice &device, uintptr_t ownerWindow, int x, int y)>;
void SetSettingsWindowHook(SettingsWindowHook hook);

} // namespace vimbrel
