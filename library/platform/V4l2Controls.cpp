// The controls of an opened V4L2 capture node as the two property families: each property's
// control and the control of its automatic mode.
#include "V4l2Device.h"

#include <iterator>

namespace vimbrel {

struct ControlMap {
	uint32_t valueId; // 0: no V4L2 control
	uint32_t autoId;  // 0: no automatic mode
};

namespace {

// Indexed by the property numbers of Capture.h.
constexpr ControlMap kVideoProcControls[] = {
	{V4L2_CID_BRIGHTNESS, 0},
	{V4L2_CID_CONTRAST, 0},
	{V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
	{V4L2_CID_SATURATION, 0},
	{V4L2_CID_SHARPNESS, 0},
	{V4L2_CID_GAMMA, 0},
	{V4L2_CID_COLORFX, 0}, // colour enable: 1 = no effect, 0 = black and white
	{V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
	{V4L2_CID_BACKLIGHT_COMPENSATION, 0},
	{V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
};

constexpr ControlMap kCameraControls[] = {
	{V4L2_CID_PAN_ABSOLUTE, 0},
	{V4L2_CID_TILT_ABSOLUTE, 0},
	{0, 0}, // roll: V4L2 has no such control
	{V4L2_CID_ZOOM_ABSOLUTE, 0},
	{V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO},
	{V4L2_CID_IRIS_ABSOLUTE, 0},
	{V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
};

const ControlMap *findControl(PropertyFamily family, int property)
{
	if (family == PropertyFamily::VideoProcAmp) {
		if (property < 0 || property >= static_cast<int>(std::size(kVideoProcControls)))
			return nullptr;
		return &kVideoProcControls[property];
	}
	if (property < 0 || property >= static_cast<int>(std::size(kCameraControls)))
		return nullptr;
	return &kCameraControls[property];
}

} // namespace

bool V4l2Device::hasProperties(PropertyFamily family)
{
	const int count = family == PropertyFamily::VideoProcAmp
				  ? static_cast<int>(std::size(kVideoProcControls))
				  : static_cast<int>(std::size(kCameraControls));
	PropertyRange range;
	for (int p = 0; p < count; ++p)
		if (propertyRange(family, p, range) == CaptureStatus::Ok)
			return true;
	return false;
}

CaptureStatus V4l2Device::propertyRange(PropertyFamily family, int property,
					PropertyRange &range)
{
	const ControlMap *map = findControl(family, property);
	if (!map || !map->valueId)
		return CaptureStatus::NotSupported;
	v4l2_queryctrl query{};
	const CaptureStatus s = queryControl(map->valueId, query);
	if (s != CaptureStatus::Ok)
		return s;
	if (map->valueId == V4L2_CID_COLORFX) {
		range = {0, 1, 1, query.default_value == V4L2_COLORFX_NONE ? 1 : 0,
			 kPropertyFlagManual};
		return CaptureStatus::Ok;
	}
	range.min = query.minimum;
	range.max = query.maximum;
	range.step = query.step;
	range.defaultValue = query.default_value;
	range.flags = kPropertyFlagManual | (autoValue(*map, true) >= 0 ? kPropertyFlagAuto : 0);
	return CaptureStatus::Ok;
}

CaptureStatus V4l2Device::property(PropertyFamily family, int property, long &value,
				   long &flags)
{
	const ControlMap *map = findControl(family, property);
	if (!map || !map->valueId)
		return CaptureStatus::NotSupported;
	v4l2_control control{map->valueId, 0};
	if (ops_->ioctl(fd_, VIDIOC_G_CTRL, &control) < 0)
		return errorStatus();
	bool automatic = false;
	if (map->autoId) {
		v4l2_control autoControl{map->autoId, 0};
		if (ops_->ioctl(fd_, VIDIOC_G_CTRL, &autoControl) == 0)
			automatic = autoControl.value != autoValue(*map, false);
	}
	value = map->valueId == V4L2_CID_COLORFX ? (control.value == V4L2_COLORFX_NONE)
						 : control.value;
	flags = automatic ? kPropertyFlagAuto : kPropertyFlagManual;
	return CaptureStatus::Ok;
}

CaptureStatus V4l2Device::setProperty(PropertyFamily family, int property, long value,
				      long flags)
{
	const ControlMap *map = findControl(family, property);
	if (!map || !map->valueId)
		return CaptureStatus::NotSupported;
	v4l2_queryctrl query{};
	const CaptureStatus s = queryControl(map->valueId, query);
	if (s != CaptureStatus::Ok)
		return s;
	if (flags & kPropertyFlagAuto) {
		const int on = autoValue(*map, true);
		if (on < 0)
			return CaptureStatus::NotSupported;
		v4l2_control autoControl{map->autoId, on};
		return ops_->ioctl(fd_, VIDIOC_S_CTRL, &autoControl) < 0 ? errorStatus()
									  : CaptureStatus::Ok;
	}
	// A value the control cannot take changes nothing, its automatic mode included.
	if (map->valueId == V4L2_CID_COLORFX) {
		if (value != 0 && value != 1)
			return CaptureStatus::InvalidArgument;
		value = value ? V4L2_COLORFX_NONE : V4L2_COLORFX_BW;
	}
	if (value < query.minimum || value > query.maximum)
		return CaptureStatus::InvalidArgument;
	// Manual: leave the automatic mode first, or the driver refuses the value.
	const int off = autoValue(*map, false);
	v4l2_control previous{map->autoId, off};
	bool known = false; // the mode before: put back when the driver refuses the value
	if (off >= 0) {
		known = ops_->ioctl(fd_, VIDIOC_G_CTRL, &previous) == 0;
		// A mode that cannot be read is switched off all the same.
		v4l2_control autoControl{map->autoId, off};
		if ((!known || previous.value != off) &&
		    ops_->ioctl(fd_, VIDIOC_S_CTRL, &autoControl) < 0)
			return errorStatus();
	}
	v4l2_control control{map->valueId, static_cast<int32_t>(value)};
	if (ops_->ioctl(fd_, VIDIOC_S_CTRL, &control) < 0) {
		const CaptureStatus refused = errorStatus();
		// Refused by the driver: the automatic mode comes back as it was, where that is known.
		if (known && previous.value != off)
			ops_->ioctl(fd_, VIDIOC_S_CTRL, &previous);
		return refused;
	}
	return CaptureStatus::Ok;
}

CaptureStatus V4l2Device::queryControl(uint32_t id, v4l2_queryctrl &query)
{
	query = {};
	query.id = id;
	if (ops_->ioctl(fd_, VIDIOC_QUERYCTRL, &query) < 0)
		return isLostError(errno) ? CaptureStatus::DeviceLost
					  : CaptureStatus::NotSupported;
	if (query.flags & V4L2_CTRL_FLAG_DISABLED)
		return CaptureStatus::NotSupported;
	return CaptureStatus::Ok;
}

// The value of the property's automatic-mode control that turns it on or off; -1 when the
// device has no automatic mode for it.
int V4l2Device::autoValue(const ControlMap &map, bool on)
{
	if (!map.autoId)
		return -1;
	v4l2_queryctrl query{};
	if (queryControl(map.autoId, query) != CaptureStatus::Ok)
		return -1;
	if (map.autoId != V4L2_CID_EXPOSURE_AUTO)
		return on ? 1 : 0;
	if (!on)
		return V4L2_EXPOSURE_MANUAL;
	// UVC cameras offer aperture priority as their automatic exposure.
	for (int mode : {V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_AUTO}) {
		v4l2_querymenu menu{};
		menu.id = map.autoId;
		menu.index = static_cast<uint32_t>(mode);
		if (ops_->ioctl(fd_, VIDIOC_QUERYMENU, &menu) == 0)
			return mode;
	}
	return -1;
}

} // namespace vimbrel
