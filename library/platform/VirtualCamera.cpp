// The virtual camera: pictures made at the frame's size in turn, turned bottom-up into
// preallocated buffers, paced by a clock of its own.
#include "VirtualCamera.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureFrames.h"
#include "LibraryLog.h"
#include "PictureDecoder.h"

namespace vimbrel {

namespace {

struct VirtualProperty {
	PropertyFamily family;
	int property;
	PropertyRange range;
	long initialFlags;
};

// A small UVC-like set; the other properties are missing, as on many cameras.
const VirtualProperty kProperties[] = {
	{PropertyFamily::VideoProcAmp, kVideoProcBrightness, {-64, 64, 1, 0, kPropertyFlagManual},
	 kPropertyFlagManual},
	{PropertyFamily::VideoProcAmp, kVideoProcContrast, {0, 95, 1, 32, kPropertyFlagManual},
	 kPropertyFlagManual},
	{PropertyFamily::VideoProcAmp, kVideoProcSaturation, {0, 100, 1, 64, kPropertyFlagManual},
	 kPropertyFlagManual},
	{PropertyFamily::VideoProcAmp, kVideoProcSharpness, {0, 7, 1, 3, kPropertyFlagManual},
	 kPropertyFlagManual},
	{PropertyFamily::VideoProcAmp,
	 kVideoProcWhiteBalance,
	 {2800, 6500, 1, 4600, kPropertyFlagAuto | kPropertyFlagManual},
	 kPropertyFlagAuto},
	{PropertyFamily::VideoProcAmp,
	 kVideoProcGain,
	 {0, 100, 1, 0, kPropertyFlagManual},
	 kPropertyFlagManual},
	{PropertyFamily::CameraControl,
	 kCameraControlExposure,
	 {-13, -1, 1, -6, kPropertyFlagAuto | kPropertyFlagManual},
	 kPropertyFlagAuto},
	{PropertyFamily::CameraControl,
	 kCameraControlFocus,
	 {0, 1023, 1, 68, kPropertyFlagAuto | kPropertyFlagManual},
	 kPropertyFlagAuto},
};
constexpr size_t kPropertyCount = std::size(kProperties);

constexpr int64_t kMaxFrameRate = 120;

const CaptureCapability kCapabilities[] = {
	{kFourccMjpg, 3264, 2448}, {kFourccMjpg, 1920, 1080}, {kFourccMjpg, 1280, 720},
	{kFourccMjpg, 640, 480},   {kFourccYuy2, 1280, 720},  {kFourccYuy2, 640, 480},
};

// One virtual camera: its plug state and its picture settings.
class CameraState
{
public:
	CameraState() { reset(); }

	void reset()
	{
		std::lock_guard lock(mutex_);
		plugged_ = true;
		for (size_t i = 0; i < kPropertyCount; ++i) {
			values_[i] = kProperties[i].range.defaultValue;
			flags_[i] = kProperties[i].initialFlags;
		}
	}

	bool plugged()
	{
		std::lock_guard lock(mutex_);
		return plugged_;
	}
	unsigned generation()
	{
		std::lock_guard lock(mutex_);
		return generation_;
	}
	// A device opened in an earlier generation has been unplugged since.
	bool present(unsigned generation)
	{
		std::lock_guard lock(mutex_);
		return plugged_ && generation == generation_;
	}
	void unplug()
	{
		std::lock_guard lock(mutex_);
		plugged_ = false;
		++generation_;
	}
	void plugIn()
	{
		std::lock_guard lock(mutex_);
		plugged_ = true;
	}

	// Values live with the camera, so every open instance sees the same settings.
	void get(size_t i, long &value, long &flags)
	{
		std::lock_guard lock(mutex_);
		value = values_[i];
		flags = flags_[i];
	}
	void set(size_t i, long value, long flags)
	{
		std::lock_guard lock(mutex_);
		values_[i] = value;
		flags_[i] = flags;
	}

	// The picture controls as factors: contrast 32 and gain 0 leave the picture as it is;
	// brightness adds twice its value.
	void pictureControls(double &contrast, double &gain, double &brightness)
	{
		std::lock_guard lock(mutex_);
		for (size_t i = 0; i < kPropertyCount; ++i) {
			if (kProperties[i].family != PropertyFamily::VideoProcAmp)
				continue;
			const double v = static_cast<double>(values_[i]);
			if (kProperties[i].property == kVideoProcContrast)
				contrast = v / 32.0;
			else if (kProperties[i].property == kVideoProcGain)
				gain = 1.0 + v / 50.0;
			else if (kProperties[i].property == kVideoProcBrightness)
				brightness = 2.0 * v;
		}
	}

private:
	std::mutex mutex_;
	bool plugged_ = true;         /* guarded by mutex_ */
	unsigned generation_ = 0;     /* guarded by mutex_ */
	long values_[kPropertyCount]; /* guarded by mutex_ */
	long flags_[kPropertyCount];  /* guarded by mutex_ */
};

// The process's virtual cameras, by their position in the list of paths, and the controls
// tests apply to all of them at once.
class CameraStates
{
public:
	void reset()
	{
		std::lock_guard lock(mutex_);
		for (const std::shared_ptr<CameraState> &camera : cameras_)
			camera->reset();
		frameRate_ = VirtualCamera::kDefaultFrameRate;
		failReads_ = 0;
	}

	// Made at first use and kept for the process; open devices share it, so that a stream
	// still running while the library is unloaded never reads a freed state.
	std::shared_ptr<CameraState> camera(int index)
	{
		std::lock_guard lock(mutex_);
		const size_t i = static_cast<size_t>(std::max(index, 0));
		while (cameras_.size() <= i)
			cameras_.push_back(std::make_shared<CameraState>());
		return cameras_[i];
	}

	// The first count cameras and any further one made so far.
	template<typename Action>
	void forEach(size_t count, Action action)
	{
		std::lock_guard lock(mutex_);
		while (cameras_.size() < count)
			cameras_.push_back(std::make_shared<CameraState>());
		for (const std::shared_ptr<CameraState> &camera : cameras_)
			action(*camera);
	}

	std::atomic<double> frameRate_{VirtualCamera::kDefaultFrameRate};
	std::atomic<int> failReads_{0};

	// Takes one pending read failure, if any.
	bool takeFailure()
	{
		int n = failReads_.load();
		while (n > 0)
			if (failReads_.compare_exchange_weak(n, n - 1))
				return true;
		return false;
	}

private:
	std::mutex mutex_;
	std::vector<std::shared_ptr<CameraState>> cameras_; /* guarded by mutex_ */
};

CameraStates &state()
{
	static CameraStates s;
	return s;
}

// The picture files of a file or a folder, in name order.
std::vector<std::string> listPictures(const std::string &path)
{
	namespace fs = std::filesystem;
	std::vector<std::string> files;
	std::error_code ec;
	if (fs::is_directory(path, ec)) {
		// Stepped with an error code: a folder changing meanwhile throws from a plain loop.
		for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
			std::error_code fileError;
			if (it->is_regular_file(fileError))
				files.push_back(it->path().string());
		}
		std::sort(files.begin(), files.end());
	} else {
		files.push_back(path);
	}
	return files;
}

class VirtualDevice : public CaptureDevice
{
public:
	VirtualDevice(std::string path, std::shared_ptr<CameraState> camera, CaptureDeviceInfo info)
		: path_(std::move(path)), camera_(std::move(camera)), generation_(camera_->generation()),
		  info_(std::move(info))
	{
	}

	~VirtualDevice() override { stop(); }

	const CaptureDeviceInfo &info() const override { return info_; }

	CaptureStatus capabilities(std::vector<CaptureCapability> &caps) override
	{
		caps.assign(std::begin(kCapabilities), std::end(kCapabilities));
		return CaptureStatus::Ok;
	}

	CaptureStatus setFormat(int capabilityIndex) override
	{
		if (capabilityIndex < 0 || capabilityIndex >= static_cast<int>(std::size(kCapabilities)))
			return CaptureStatus::InvalidArgument;
		if (lost())
			return CaptureStatus::DeviceLost;
		if (thread_.joinable())
			return CaptureStatus::Failed;
		capability_ = capabilityIndex;
		return CaptureStatus::Ok;
	}

	// Any rate up to kMaxFrameRate is granted; it replaces the camera's own for this instance.
	CaptureStatus setFrameTime(int64_t &frameTime) override
	{
		const bool gone = lost();
		if (gone || frameTime <= 0) {
			frameTime = gone ? 0 : frameTime_.load();
			return gone ? CaptureStatus::DeviceLost : CaptureStatus::InvalidArgument;
		}
		frameTime = std::max<int64_t>(frameTime, 10000000 / kMaxFrameRate);
		frameTime_ = frameTime;
		return CaptureStatus::Ok;
	}

	CaptureStatus start(FrameCallback callback) override
	{
		if (thread_.joinable())
			return CaptureStatus::Failed;
		if (lost())
			return CaptureStatus::DeviceLost;
		const CaptureCapability &cap = kCapabilities[capability_];
		try {
			files_ = listPictures(path_);
			frames_.allocate(static_cast<size_t>(cap.width) * cap.height * 3);
			scaled_.create(cap.height, cap.width, CV_8UC3);
		} catch (const std::exception &) {
			releasePictures();
			return CaptureStatus::Failed;
		}
		if (!showPicture(0)) {
			releasePictures();
			return CaptureStatus::Failed;
		}
		havePicture_ = true;
		callback_ = std::move(callback);
		{
			std::lock_guard lock(mutex_);
			stopRequested_ = false;
		}
		thread_ = std::thread([this] { run(); });
		return CaptureStatus::Ok;
	}

	CaptureStatus stop() override
	{
		// From inside a callback: thread_ may still be in the middle of its assignment.
		if (std::this_thread::get_id() == streamThread_.load())
			return CaptureStatus::Failed;
		if (!thread_.joinable())
			return CaptureStatus::Ok;
		{
			std::lock_guard lock(mutex_);
			stopRequested_ = true;
		}
		wake_.notify_all();
		thread_.join();
		streamThread_ = std::thread::id();
		callback_ = nullptr;
		releasePictures();
		return CaptureStatus::Ok;
	}

	size_t copyLastFrame(std::vector<uint8_t> &frame) override
	{
		return frames_.copyLast(frame);
	}

	bool hasProperties(PropertyFamily family) override
	{
		return std::any_of(std::begin(kProperties), std::end(kProperties),
				   [family](const VirtualProperty &p) { return p.family == family; });
	}

	CaptureStatus propertyRange(PropertyFamily family, int property,
				    PropertyRange &range) override
	{
		size_t i;
		const CaptureStatus s = find(family, property, i);
		if (s == CaptureStatus::Ok)
			range = kProperties[i].range;
		return s;
	}

	CaptureStatus property(PropertyFamily family, int property, long &value,
			       long &flags) override
	{
		size_t i;
		const CaptureStatus s = find(family, property, i);
		if (s == CaptureStatus::Ok)
			camera_->get(i, value, flags);
		return s;
	}

	CaptureStatus setProperty(PropertyFamily family, int property, long value,
				  long flags) override
	{
		size_t i;
		const CaptureStatus s = find(family, property, i);
		if (s != CaptureStatus::Ok)
			return s;
		const PropertyRange &range = kProperties[i].range;
		if (flags & kPropertyFlagAuto) {
			if (!(range.flags & kPropertyFlagAuto))
				return CaptureStatus::NotSupported;
			long current, currentFlags;
			camera_->get(i, current, currentFlags);
			camera_->set(i, current, kPropertyFlagAuto);
			return CaptureStatus::Ok;
		}
		if (value < range.min || value > range.max)
			return CaptureStatus::InvalidArgument;
		camera_->set(i, value, kPropertyFlagManual);
		return CaptureStatus::Ok;
	}

private:
	// Unplugged since the open, or its image path has vanished: this instance stays lost,
	// even when the camera comes back.
	bool lost()
	{
		if (!pathGone_ && access(path_.c_str(), F_OK) != 0)
			pathGone_ = true;
		return pathGone_ || !camera_->present(generation_);
	}

	CaptureStatus find(PropertyFamily family, int property, size_t &index)
	{
		if (lost())
			return CaptureStatus::DeviceLost;
		for (index = 0; index < kPropertyCount; ++index)
			if (kProperties[index].family == family &&
			    kProperties[index].property == property)
				return CaptureStatus::Ok;
		return CaptureStatus::NotSupported;
	}

	// Makes the first readable picture from files_[index] on, in a loop, the one shown; a
	// file that cannot be read is said once in the log and passed over from then on. False
	// when none is left.
	bool showPicture(size_t index)
	{
		while (!files_.empty()) {
			index %= files_.size();
			if (decoder_.render(files_[index], scaled_)) {
				shown_ = index;
				return true;
			}
			if (lost())
				return false; // the folder has gone, not the picture
			WriteLibraryLog("VirtualCamera -> cannot read " + files_[index]);
			files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
		}
		return false;
	}

	void releasePictures()
	{
		files_.clear();
		decoder_.release();
		scaled_.release();
	}

	// Brightness, contrast and gain act on the picture as a camera's would: value x gain x
	// contrast + brightness, in place.
	void adjust(uint8_t *dst)
	{
		double contrast = 1.0, gain = 1.0, brightness = 0.0;
		camera_->pictureControls(contrast, gain, brightness);
		if (contrast == 1.0 && gain == 1.0 && brightness == 0.0)
			return;
		cv::Mat frame(scaled_.rows, scaled_.cols, CV_8UC3, dst);
		frame.convertTo(frame, -1, contrast * gain, brightness);
	}

	void run()
	{
		streamThread_ = std::this_thread::get_id();
		using Clock = std::chrono::steady_clock;
		Clock::time_point next = Clock::now();
		for (;;) {
			{
				std::unique_lock lock(mutex_);
				if (wake_.wait_until(lock, next, [this] { return stopRequested_; }))
					return;
			}
			const int64_t frameTime = frameTime_;
			const double rate = frameTime > 0
			                        ? 1e7 / static_cast<double>(frameTime)
			                        : std::max(0.1, state().frameRate_.load());
			next += std::chrono::duration_cast<Clock::duration>(
				std::chrono::duration<double>(1.0 / rate));
			// A late frame does not make the next ones come faster.
			if (next < Clock::now())
				next = Clock::now();
			if (lost() || state().takeFailure()) {
				callback_(nullptr, 0);
				continue;
			}
			if (!havePicture_) {
				callback_(nullptr, 0); // every picture has become unreadable
				continue;
			}
			uint8_t *dst = frames_.writeBuffer();
			cv::Mat frame(scaled_.rows, scaled_.cols, CV_8UC3, dst);
			cv::flip(scaled_, frame, 0);
			adjust(dst);
			frames_.publish();
			callback_(dst, frames_.frameSize());
			// The next picture is made while this frame's time runs; a single one stays
			// until its file changes.
			havePicture_ = (files_.size() == 1 && decoder_.unchanged(files_[0])) ||
			               showPicture(shown_ + 1);
		}
	}

	const std::string path_;
	const std::shared_ptr<CameraState> camera_;
	const unsigned generation_;
	const CaptureDeviceInfo info_;
	int capability_ = 0;
	std::atomic<int64_t> frameTime_{0}; // asked for through setFrameTime; 0: the camera's own

	// Made before the streaming thread starts and released after it has ended.
	std::vector<std::string> files_; // the pictures shown in turn
	size_t shown_ = 0;               // the one in scaled_
	bool havePicture_ = false;       // scaled_ holds the next frame's picture
	PictureDecoder decoder_;
	cv::Mat scaled_; // the picture at the frame size, top row first
	FrameCallback callback_;
	CaptureFrames frames_;

	std::thread thread_;
	std::atomic<std::thread::id> streamThread_{}; // set by the streaming thread itself
	std::mutex mutex_;
	std::condition_variable wake_;
	bool stopRequested_ = false; /* guarded by mutex_ */
	std::atomic<bool> pathGone_{false};
};

} // namespace

bool VirtualCamera::listed()
{
	return !listedCameras().empty();
}

std::vector<std::string> VirtualCamera::imagePaths()
{
	const char *value = std::getenv(kEnvironmentVariable);
	std::vector<std::string> paths;
	if (!value || !*value)
		return paths;
	const std::string list = value;
	size_t start = 0;
	for (;;) {
		const size_t end = list.find(':', start);
		paths.push_back(list.substr(start, end - start));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return paths;
}

std::vector<int> VirtualCamera::listedCameras()
{
	std::vector<int> cameras;
	const std::vector<std::string> paths = imagePaths();
	for (size_t i = 0; i < paths.size(); ++i) {
		std::error_code ec;
		if (!paths[i].empty() && std::filesystem::exists(paths[i], ec) &&
		    state().camera(static_cast<int>(i))->plugged())
			cameras.push_back(static_cast<int>(i));
	}
	return cameras;
}

CaptureDeviceInfo VirtualCamera::deviceInfo(int camera)
{
	std::string ids = camera == 1 ? VIMBREL_CAMERA_TYPE0_ID2 : VIMBREL_CAMERA_TYPE0_ID1;
	for (char &c : ids)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	// The third camera on shares the first one's identifier; its serial tells it apart.
	const std::string serial = "virtual" + std::to_string(camera);
	std::string name = "Vimbrel Virtual Camera";
	if (camera > 0)
		name += " " + std::to_string(camera + 1);
	return {"\\\\?\\usb#" + ids + "#" + serial + "#video-virtual", name};
}

CaptureStatus VirtualCamera::open(std::unique_ptr<CaptureDevice> &device, int camera)
{
	device.reset();
	const std::vector<std::string> paths = imagePaths();
	std::error_code ec;
	if (camera < 0 || camera >= static_cast<int>(paths.size()) ||
	    !std::filesystem::exists(paths[static_cast<size_t>(camera)], ec))
		return CaptureStatus::NoDevice;
	std::shared_ptr<CameraState> cameraState = state().camera(camera);
	if (!cameraState->plugged())
		return CaptureStatus::NoDevice;
	device = std::make_unique<VirtualDevice>(paths[static_cast<size_t>(camera)], cameraState,
						 deviceInfo(camera));
	return CaptureStatus::Ok;
}

void VirtualCamera::setFrameRate(double framesPerSecond)
{
	state().frameRate_ = framesPerSecond;
}

void VirtualCamera::failReads(int count)
{
	state().failReads_ = count;
}

void VirtualCamera::unplug(int camera)
{
	if (camera >= 0)
		state().camera(camera)->unplug();
	else
		state().forEach(imagePaths().size(), [](CameraState &c) { c.unplug(); });
}

void VirtualCamera::plugIn(int camera)
{
	if (camera >= 0)
		state().camera(camera)->plugIn();
	else
		state().forEach(imagePaths().size(), [](CameraState &c) { c.plugIn(); });
}

void VirtualCamera::reset()
{
	state().reset();
}

} // namespace vimbrel
