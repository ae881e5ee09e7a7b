// The capture layer's camera manager.
#include "CaptureDeviceManager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vimbrel::capturelayer
{

namespace
{

// Packs four characters into one 32-bit code through MakeFourcc; the parameter is a reference to a
// five-element char array, so only a four-letter string literal with its terminator fits, and any
// other length fails to compile.
constexpr uint32_t Fourcc(const char (&code)[5])
{
	return MakeFourcc(code[0], code[1], code[2], code[3]);
}

// The capture service names the uncompressed RGB formats by their V4L2 codes.
uint32_t ToServiceSubtype(uint32_t subtype)
{
	// Only the four RGB subtypes are renamed for the capture service. Every other table entry is
	// already a FOURCC and goes through unchanged.
	switch (subtype) {
	case kSubtypeRgb24:
		return Fourcc("BGR3");
	case kSubtypeRgb32:
		return Fourcc("BGR4");
	case kSubtypeRgb555:
		return Fourcc("RGBO");
	case kSubtypeRgb565:
		return Fourcc("RGBP");
	default:
		return subtype;
	}
}

// Reverses ToServiceSubtype across the table by returning the first entry whose service code
// matches, so "BGR3" comes back as kSubtypeRgb24. A code that no entry produces is returned as it
// came in.
uint32_t FromServiceSubtype(uint32_t subtype)
{
	for (uint32_t entry : CaptureDeviceManager::subtypes)
		if (ToServiceSubtype(entry) == subtype)
			return entry;
	return subtype;
}

void Print(const char *text)
{
	// Each message is flushed at once, so it shows even while stdout is buffered.
	std::fputs(text, stdout);
	std::fflush(stdout);
}

bool ValidIndex(int index)
{
	// Bounds an index to the fixed record array only; it does not tell whether a camera is listed
	// at that position.
	return index >= 0 && index < CaptureDeviceManager::kDeviceCount;
}

} // namespace

// chooseFormat tries these entries front to back, so the RGB formats are tried before the YUV,
// MJPG and grey ones.
const std::array<uint32_t, CaptureDeviceManager::kDeviceCount> CaptureDeviceManager::subtypes = {
	kSubtypeRgb24,  kSubtypeRgb32,  kSubtypeRgb555, kSubtypeRgb565, Fourcc("YUY2"),
	Fourcc("YVYU"), Fourcc("YUYV"), Fourcc("IYUV"), Fourcc("UYVY"), Fourcc("YV12"),
	Fourcc("YVU9"), Fourcc("Y411"), Fourcc("Y41P"), Fourcc("Y211"), Fourcc("AYUV"),
	Fourcc("MJPG"), Fourcc("Y800"), Fourcc("Y8  "), Fourcc("GREY"), Fourcc("I420"),
};

CaptureDeviceManager::CaptureDeviceManager()
{
	// Every slot holds a record from construction on, so device() returns null only for an index
	// out of range.
	for (auto &record : devices_)
		record = std::make_shared<CaptureDevice>();
}

CaptureDeviceManager::~CaptureDeviceManager()
{
	for (int i = 0; i < kDeviceCount; ++i)
		resetDevice(i);
	// The window list is moved out under the lock and joined after the lock is released, so a
	// window thread is waited for without holding windowsMutex_.
	std::vector<SettingsWindow> windows;
	{
		std::lock_guard lock(windowsMutex_);
		windows.swap(windows_);
	}
	for (SettingsWindow &window : windows)
		window.thread.join();
}

std::shared_ptr<CaptureDevice> CaptureDeviceManager::device(int index) const
{
	if (!ValidIndex(index))
		return nullptr;
	// The pointer is copied under the lock, so the caller keeps its record alive even if
	// resetDevice swaps in a new one straight after.
	std::lock_guard lock(recordsMutex_);
	return devices_[static_cast<size_t>(index)];
}

int CaptureDeviceManager::countDevices()
{
	std::vector<CaptureDeviceInfo> listed;
	// The capture system is asked for a fresh listing on every call, and a failed listing counts
	// as zero cameras.
	if (GetCaptureSystem().listDevices(listed) != CaptureStatus::Ok)
		return 0;
	return static_cast<int>(listed.size());
}

CaptureStatus CaptureDeviceManager::getDevice(int index,
					      std::unique_ptr<vimbrel::CaptureDevice> &source,
					      std::string &name)
{
	if (index < 0)
		return CaptureStatus::NoDevice;
	// Each call opens a new instance. source and name are written only on success, so on failure
	// the caller's pointer is left as it was.
	std::unique_ptr<vimbrel::CaptureDevice> opened;
	const CaptureStatus s = GetCaptureSystem().openDevice(index, opened);
	if (s != CaptureStatus::Ok)
		return s;
	if (!opened)
		return CaptureStatus::Failed;
	name = opened->info().friendlyName.substr(0, 254);
	source = std::move(opened);
	return CaptureStatus::Ok;
}

bool CaptureDeviceManager::isDeviceReady(int index)
{
	// Also needs the index to be below devicesFound, which only performSetup refreshes; before any
	// set-up it is 0, so every index reads as not ready.
	if (index < 0 || index >= devicesFound || index >= kDeviceCount)
		return false;
	return device(index)->graphRunning;
}

bool CaptureDeviceManager::prepareDevice(int index)
{
	// Tests graphRunning directly rather than through isDeviceReady, and keeps the record's try
	// values, which are 640x480 MJPG on a fresh record.
	if (!ValidIndex(index) || device(index)->graphRunning)
		return false;
	return performSetup(index);
}

bool CaptureDeviceManager::prepareDevice(int index, int width, int height)
{
	if (!ValidIndex(index) || isDeviceReady(index))
		return false;
	setTryValues(index, width, height, kSubtypeRgb24);
	return performSetup(index);
}

bool CaptureDeviceManager::prepareDevice(int index, int width, int height, int fourcc)
{
	if (!ValidIndex(index) || isDeviceReady(index))
		return false;
	// A fourcc that is not in the table sets nothing, so the try values already in the record are
	// used.
	if (fourcc == -1) {
		setTryValues(index, width, height, kSubtypeRgb24);
	} else {
		for (uint32_t entry : subtypes) {
			// The cast compares by bit pattern, so a negative int carrying a FOURCC with its top
			// bit set still matches its table entry.
			if (entry == static_cast<uint32_t>(fourcc)) {
				setTryValues(index, width, height, entry);
				break;
			}
		}
	}
	return performSetup(index);
}

void CaptureDeviceManager::setTryValues(int index, int width, int height, uint32_t subtype)
{
	const std::shared_ptr<CaptureDevice> record = device(index);
	if (!record)
		return;
	// Only the wanted values change. They take effect at the next set-up, and a running stream is
	// left alone.
	record->wantWidth = width;
	record->wantHeight = height;
	record->wantSubtype = subtype;
}

void CaptureDeviceManager::setRequestedFrameRate(int index, int fps)
{
	if (!ValidIndex(index) || isDeviceReady(index))
		return;
	// Stored as a frame time in 100 ns units, for example 30 fps gives 10000000 / 30 = 333333. A
	// rate of 0 or less leaves any earlier request standing. negotiate reads it at set-up, so it
	// must be set first.
	if (fps > 0) {
		const std::shared_ptr<CaptureDevice> record = device(index);
		record->frameTime = 10000000 / fps;
		record->askedRate = fps;
	}
}

bool CaptureDeviceManager::performSetup(int index)
{
	// devicesFound is refreshed before the bound check. With 2 cameras listed, index 2 fails
	// because 2 > 2 - 1.
	devicesFound = countDevices();
	if (!ValidIndex(index) || index > devicesFound - 1)
		return false;
	const std::shared_ptr<CaptureDevice> record = device(index);
	if (record->graphRunning)
		return false;
	return buildGraph(index, *record) == CaptureStatus::Ok;
}

void CaptureDeviceManager::resetDevice(int index)
{
	if (!ValidIndex(index))
		return;
	// Swapping in a fresh record under the lock means new readers see it at once, while teardown
	// of the old one runs outside the lock. Try values and the frame rate go back to their
	// defaults, which is why callers set them again after a reset.
	std::shared_ptr<CaptureDevice> old = std::make_shared<CaptureDevice>();
	{
		std::lock_guard lock(recordsMutex_);
		devices_[static_cast<size_t>(index)].swap(old);
	}
	// A reader may still hold the old record: stopped here, freed by the last holder.
	old->tearDown();
}

CaptureStatus CaptureDeviceManager::buildGraph(int index, CaptureDevice &record)
{
	record.deviceIndex = index;
	// Set first, so that tearDown of this record stops any source opened below. A failure swaps
	// out the record through resetDevice, while performSetup's shared pointer keeps this one
	// alive.
	record.prepareBegun = true;

	CaptureStatus s = getDevice(index, record.source, record.sourceName);
	if (s != CaptureStatus::Ok) {
		resetDevice(index);
		return s;
	}
	negotiate(record);

	SampleGrabberCallback *callback = record.callback.get();
	// The lambda captures the raw callback and not the record. tearDown stops the source before
	// the record, and with it the callback, can be freed.
	s = record.source->start([callback](const uint8_t *frame, size_t length) {
		callback->SampleCB(0, frame, length);
	});
	if (s != CaptureStatus::Ok) {
		resetDevice(index);
		return s;
	}
	// Set only after the stream has started; readers check it before they ask for frames.
	record.graphRunning = true;
	return CaptureStatus::Ok;
}

namespace
{

// Selects the first capability of that format that offers the size, at that size; false when
// the camera has none or refuses it.
bool TrySizeAndSubtype(vimbrel::CaptureDevice &source, const std::vector<CaptureCapability> &caps,
		       int width, int height, uint32_t serviceSubtype)
{
	// i is the capability's position in the camera's list and is handed back to select that
	// format. Only the first matching capability is tried, and a refusal ends the search.
	for (size_t i = 0; i < caps.size(); ++i) {
		const CaptureCapability &cap = caps[i];
		if (cap.subtype == serviceSubtype && OffersSize(cap, width, height))
			return source.setFormatSize(static_cast<int>(i), width, height) ==
			       CaptureStatus::Ok;
	}
	return false;
}

struct ClosestSize {
	// A width of -1 means no size was found, which chooseFormat tests for.
	int width = -1;
	int height = -1;
	uint32_t subtype = 0;
};

// What a walk over min, min + step, ... max that starts from 999999 keeps as nearest to want:
// an exact value wins, and of two equally near ones the smaller stays. Worked out rather than
// walked, since a driver may report a range of millions of sizes.
long NearestOnSteps(long want, long min, long max, long step)
{
	constexpr long kStart = 999999;
	if (min > max || step <= 0)
		return kStart;
	// With min 160, max 1280, step 16 and want 650: last = 1280, below = 160 + 490 / 16 * 16 =
	// 640; 650 - 640 = 10 is more than 656 - 650 = 6, so 656 is kept. A want below min gives min,
	// and an empty or stepless range gives 999999, which then counts as far away.
	const long last = min + (max - min) / step * step;
	long nearest = min;
	if (want >= last) {
		nearest = last;
	} else if (want > min) {
		const long below = min + (want - min) / step * step;
		nearest = want - below <= below + step - want ? below : below + step;
	}
	return std::labs(want - nearest) < std::labs(want - kStart) || nearest == want ? nearest
	                                                                               : kStart;
}

// The size nearest to the wanted one by summed width and height difference, each capability
// walked over its sizes; an exact one ends the search, and of two equally near ones the first
// stays.
ClosestSize FindClosestSize(const std::vector<CaptureCapability> &caps, int wantWidth,
			    int wantHeight)
{
	ClosestSize best;
	// Starts at twice 9999999, so a capability replaces best only when its summed distance is
	// below that.
	long bestSum = 9999999L + 9999999L;
	for (const CaptureCapability &cap : caps) {
		// A capability whose width and height steps are both positive is treated as a range;
		// otherwise its single width and height are used.
		const bool range = cap.stepWidth > 0 && cap.stepHeight > 0;
		const long width =
		    range ? NearestOnSteps(wantWidth, cap.minWidth, cap.maxWidth, cap.stepWidth)
		          : cap.width;
		const long height =
		    range ? NearestOnSteps(wantHeight, cap.minHeight, cap.maxHeight, cap.stepHeight)
		          : cap.height;
		// An exact match returns at once with the capability's service subtype, which chooseFormat
		// converts back through FromServiceSubtype.
		if (width == wantWidth && height == wantHeight)
			return {wantWidth, wantHeight, cap.subtype};
		const long sum = std::labs(static_cast<long>(wantWidth) - width) +
		                 std::labs(static_cast<long>(wantHeight) - height);
		// A strict less-than keeps the first of two equally near sizes. For a wanted 640x480,
		// 320x240 sums to 560 and 800x600 to 280, so 800x600 wins.
		if (sum < bestSum) {
			bestSum = sum;
			best = {static_cast<int>(width), static_cast<int>(height), cap.subtype};
		}
	}
	return best;
}

void FixFrameSize(CaptureDevice &record, int width, int height)
{
	// Once fixed, the size holds for the record's whole life. The buffer is sized at 3 bytes per
	// pixel with rows of width x 3, so 640x480 gives 921600 bytes and rows of 1920.
	if (record.sizeFixed)
		return;
	record.width = width;
	record.height = height;
	record.frameBytes = width * height * 3;
	record.sizeFixed = true;
	record.callback->setupBuffer(record.frameBytes, width * 3);
}

} // namespace

void CaptureDeviceManager::negotiate(CaptureDevice &record)
{
	chooseFormat(record);
	// The frame time goes to the camera with the format; the rate reported is the one it
	// granted.
	if (record.frameTime > 0) {
		// A granted value outside 1..INT32_MAX leaves frameTime at -1, which getProperty reports
		// as rate 0.
		int64_t granted = record.frameTime;
		record.source->setFrameTime(granted);
		record.frameTime =
		    granted > 0 && granted <= INT32_MAX ? static_cast<int>(granted) : -1;
	}
}

void CaptureDeviceManager::chooseFormat(CaptureDevice &record)
{
	// The attempts run in this order: the wanted subtype at the wanted size, each table subtype at
	// the wanted size, the nearest size in any format, and last the first capability.
	std::vector<CaptureCapability> caps;
	record.source->capabilities(caps);
	vimbrel::CaptureDevice &source = *record.source;

	auto accepted = [&](int width, int height, uint32_t subtype) {
		FixFrameSize(record, width, height);
		record.subtype = subtype;
	};
	if (TrySizeAndSubtype(source, caps, record.wantWidth, record.wantHeight,
			      ToServiceSubtype(record.wantSubtype))) {
		accepted(record.wantWidth, record.wantHeight, record.wantSubtype);
		return;
	}
	for (uint32_t entry : subtypes) {
		if (TrySizeAndSubtype(source, caps, record.wantWidth, record.wantHeight,
				      ToServiceSubtype(entry))) {
			accepted(record.wantWidth, record.wantHeight, entry);
			return;
		}
	}
	const ClosestSize closest = FindClosestSize(caps, record.wantWidth, record.wantHeight);
	// closest.subtype is already a service code, so it is passed on without ToServiceSubtype.
	if (closest.width != -1 &&
	    TrySizeAndSubtype(source, caps, closest.width, closest.height, closest.subtype)) {
		accepted(closest.width, closest.height, FromServiceSubtype(closest.subtype));
		return;
	}
	// Nothing was accepted: the camera streams in its current format, its first one.
	if (caps.empty())
		FixFrameSize(record, 0, 0);
	else
		accepted(caps[0].width, caps[0].height, FromServiceSubtype(caps[0].subtype));
}

bool CaptureDeviceManager::GetPixels(int index, std::unique_ptr<uint8_t[]> &frame,
				     size_t frameBytes)
{
	// Uses devicesFound as the bound, as isDeviceReady does. The result is whatever takeFrame
	// reports.
	if (index < 0 || index >= devicesFound)
		return false;
	const std::shared_ptr<CaptureDevice> record = device(index);
	if (!record || !record->graphRunning)
		return false;
	return record->callback->takeFrame(frame, frameBytes,
					   std::chrono::milliseconds(kFrameWaitMs));
}

bool CaptureDeviceManager::readSetting(PropertyFamily family, int index, int property, long &min,
				       long &max, long &step, long &current, long &flags,
				       long &defaultValue)
{
	if (!isDeviceReady(index))
		return false;
	// A fresh instance of the camera, found again by its position, not the streaming one.
	std::unique_ptr<vimbrel::CaptureDevice> filter;
	std::string name;
	if (getDevice(index, filter, name) != CaptureStatus::Ok) {
		Print("setVideoSetting - getDevice Error\n");
		return false;
	}
	if (!filter->hasProperties(family)) {
		Print("setVideoSetting - QueryInterface Error\n");
		return false;
	}
	// The range outputs are written only when the range query succeeds; otherwise the caller's
	// values remain. The flags from the value query replace those from the range. When the value
	// cannot be read, current is -1 and the call still returns true.
	PropertyRange range;
	if (filter->propertyRange(family, property, range) == CaptureStatus::Ok) {
		min = range.min;
		max = range.max;
		step = range.step;
		defaultValue = range.defaultValue;
		flags = range.flags;
	}
	long value = 0;
	long valueFlags = 0;
	if (filter->property(family, property, value, valueFlags) == CaptureStatus::Ok) {
		current = value;
		flags = valueFlags;
	} else {
		current = -1;
	}
	return true;
}

bool CaptureDeviceManager::writeSetting(PropertyFamily family, int index, int property,
					long value)
{
	if (!isDeviceReady(index))
		return false;
	std::unique_ptr<vimbrel::CaptureDevice> filter;
	std::string name;
	if (getDevice(index, filter, name) != CaptureStatus::Ok) {
		// The getDevice message is printed only for VideoProcAmp, while the interface error prints
		// different text for each family.
		if (family == PropertyFamily::VideoProcAmp)
			Print("setVideoSetting - getDevice Error\n");
		return false;
	}
	if (!filter->hasProperties(family)) {
		Print(family == PropertyFamily::VideoProcAmp
			      ? "setVideoSetting - QueryInterface Error\n"
			      : "Error\n");
		return false;
	}
	// The camera's answer is not looked at: the change is reported as made.
	filter->setProperty(family, property, value, 0);
	return true;
}

bool CaptureDeviceManager::getVideoProcSetting(int index, int property, long &min, long &max,
					       long &step, long &current, long &flags,
					       long &defaultValue)
{
	// The four public setting calls differ only in the property family they pass on.
	return readSetting(PropertyFamily::VideoProcAmp, index, property, min, max, step, current,
			   flags, defaultValue);
}

bool CaptureDeviceManager::getCameraControlSetting(int index, int property, long &min,
						   long &max, long &step, long &current,
						   long &flags, long &defaultValue)
{
	return readSetting(PropertyFamily::CameraControl, index, property, min, max, step,
			   current, flags, defaultValue);
}

bool CaptureDeviceManager::setVideoProcSetting(int index, int property, long value)
{
	return writeSetting(PropertyFamily::VideoProcAmp, index, property, value);
}

bool CaptureDeviceManager::setCameraControlSetting(int index, int property, long value)
{
	return writeSetting(PropertyFamily::CameraControl, index, property, value);
}

void CaptureDeviceManager::joinClosedWindows()
{
	// Windows whose threads have finished are collected under the lock and joined after it is
	// released.
	std::vector<SettingsWindow> closed;
	{
		std::lock_guard lock(windowsMutex_);
		for (auto it = windows_.begin(); it != windows_.end();) {
			if (*it->closed) {
				closed.push_back(std::move(*it));
				it = windows_.erase(it);
			} else {
				++it;
			}
		}
	}
	for (SettingsWindow &window : closed)
		window.thread.join();
}

void CaptureDeviceManager::openSettingsWindow(int index)
{
	// Reaping first keeps the list from growing with every opening.
	joinClosedWindows();
	if (!isDeviceReady(index))
		return;
	// The window works on an instance of its own, so a close of the camera meanwhile does
	// not take it away.
	std::unique_ptr<vimbrel::CaptureDevice> filter;
	std::string name;
	if (getDevice(index, filter, name) != CaptureStatus::Ok)
		return;
	SettingsWindow window;
	window.closed = std::make_shared<std::atomic<bool>>(false);
	try {
		window.thread = std::thread(
			[filter = std::move(filter), closed = window.closed]() mutable {
				// The thread owns the instance and releases it before it sets closed, so the
				// instance is already gone when joinClosedWindows sees the flag.
				filter->showSettingsWindow(0, 0, 0);
				filter.reset();
				*closed = true;
			});
	} catch (const std::system_error &) {
		return; // no thread, no window; the caller is told nothing either way
	}
	// The window is added only after its thread has started.
	std::lock_guard lock(windowsMutex_);
	windows_.push_back(std::move(window));
}

CaptureDeviceManager &GetCaptureDeviceManager()
{
	// A function-local static is built on first use with thread-safe initialisation and destroyed
	// at exit, and its destructor joins the window threads.
	static CaptureDeviceManager manager;
	return manager;
}

} // namespace vimbrel::capturelayer
