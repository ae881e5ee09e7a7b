// The virtual camera: images decoded at stream start, scaled and turned bottom-up per frame
// into preallocated buffers, paced by a clock of its own.
#include "VirtualCamera.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureFrames.h"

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

const CaptureCapability kCapabilities[] = {
	{kFourccMjpg, 3264, 2448}, {kFourccMjpg, 1920, 1080}, {kFourccMjpg, 1280, 720},
	{kFourccMjpg, 640, 480},   {kFourccYuy2, 1280, 720},  {kFourccYuy2, 640, 480},
};

// The process's one virtual camera.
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
		frameRate_ = VirtualCamera::kDefaultFrameRate;
		failReads_ = 0;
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
	bool plugged_ = true;        /* guarded by mutex_ */
	unsigned generation_ = 0;    /* guarded by mutex_ */
	long values_[kPropertyCount]; /* guarded by mutex_ */
	long flags_[kPropertyCount];  /* guarded by mutex_ */
};

CameraState &state()
{
	static CameraState s;
	return s;
}

std::string sourcePath()
{
	const char *value = std::getenv(VirtualCamera::kEnvironmentVariable);
	return value ? value : "";
}

// The images of a file or a folder, in name order; unreadable files are passed over.
std::vector<cv::Mat> loadImages(const std::string &path)
{
	namespace fs = std::filesystem;
	std::vector<std::string> files;
	std::error_code ec;
	if (fs::is_directory(path, ec)) {
		for (const fs::directory_entry &e : fs::directory_iterator(path, ec))
			if (e.is_regular_file(ec))
				files.push_back(e.path().string());
		std::sort(files.begin(), files.end());
	} else {
		files.push_back(path);
	}
	std::vector<cv::Mat> images;
	for (const std::string &file : files) {
		try {
			cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
			if (!image.empty())
				images.push_back(std::move(image));
		} catch (const cv::Exception &) {
			// a file OpenCV cannot read is not an image of the camera
		}
	}
	return images;
}

class VirtualDevice : public CaptureDevice
{
public:
	VirtualDevice(std::string path, unsigned generation)
		: path_(std::move(path)), generation_(generation), info_(VirtualCamera::deviceInfo())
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
		if (!state().present(generation_))
			return CaptureStatus::DeviceLost;
		if (thread_.joinable())
			return CaptureStatus::Failed;
		capability_ = capabilityIndex;
		return CaptureStatus::Ok;
	}

	CaptureStatus start(FrameCallback callback) override
	{
		if (thread_.joinable())
			return CaptureStatus::Failed;
		if (!state().present(generation_))
			return CaptureStatus::DeviceLost;
		images_ = loadImages(path_);
		if (images_.empty())
			return CaptureStatus::Failed;
		const CaptureCapability &cap = kCapabilities[capability_];
		frames_.allocate(static_cast<size_t>(cap.width) * cap.height * 3);
		scaled_.create(cap.height, cap.width, CV_8UC3);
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
		images_.clear();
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
			state().get(i, value, flags);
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
			state().get(i, current, currentFlags);
			state().set(i, current, kPropertyFlagAuto);
			return CaptureStatus::Ok;
		}
		if (value < range.min || value > range.max)
			return CaptureStatus::InvalidArgument;
		state().set(i, value, kPropertyFlagManual);
		return CaptureStatus::Ok;
	}

private:
	CaptureStatus find(PropertyFamily family, int property, size_t &index)
	{
		if (!state().present(generation_))
			return CaptureStatus::DeviceLost;
		for (index = 0; index < kPropertyCount; ++index)
			if (kProperties[index].family == family &&
			    kProperties[index].property == property)
				return CaptureStatus::Ok;
		return CaptureStatus::NotSupported;
	}

	// Scales the image into the frame size and turns it bottom row first, into dst.
	void render(const cv::Mat &image, uint8_t *dst)
	{
		cv::Mat frame(scaled_.rows, scaled_.cols, CV_8UC3, dst);
		if (image.size() == scaled_.size()) {
			cv::flip(image, frame, 0);
			return;
		}
		cv::resize(image, scaled_, scaled_.size(), 0, 0, cv::INTER_LINEAR);
		cv::flip(scaled_, frame, 0);
	}

	// Brightness, contrast and gain act on the picture as a camera's would: value x gain x
	// contrast + brightness, in place.
	void adjust(uint8_t *dst)
	{
		double contrast = 1.0, gain = 1.0, brightness = 0.0;
		state().pictureControls(contrast, gain, brightness);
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
		size_t index = 0;
		for (;;) {
			{
				std::unique_lock lock(mutex_);
				if (wake_.wait_until(lock, next, [this] { return stopRequested_; }))
					return;
			}
			const double rate = std::max(0.1, state().frameRate_.load());
			next += std::chrono::duration_cast<Clock::duration>(
				std::chrono::duration<double>(1.0 / rate));
			// A late frame does not make the next ones come faster.
			if (next < Clock::now())
				next = Clock::now();
			// A vanished image path is a pulled-out camera: this instance stays lost.
			if (!pathGone_ && access(path_.c_str(), F_OK) != 0)
				pathGone_ = true;
			if (pathGone_ || !state().present(generation_) || state().takeFailure()) {
				callback_(nullptr, 0);
				continue;
			}
			uint8_t *dst = frames_.writeBuffer();
			try {
				render(images_[index], dst);
			} catch (const cv::Exception &) {
				callback_(nullptr, 0);
				continue;
			}
			index = (index + 1) % images_.size();
			adjust(dst);
			frames_.publish();
			callback_(dst, frames_.frameSize());
		}
	}

	const std::string path_;
	const unsigned generation_;
	const CaptureDeviceInfo info_;
	int capability_ = 0;

	// Made before the streaming thread starts and released after it has ended.
	std::vector<cv::Mat> images_;
	cv::Mat scaled_;
	FrameCallback callback_;
	CaptureFrames frames_;

	std::thread thread_;
	std::atomic<std::thread::id> streamThread_{}; // set by the streaming thread itself
	std::mutex mutex_;
	std::condition_variable wake_;
	bool stopRequested_ = false; /* guarded by mutex_ */
	bool pathGone_ = false;      // streaming thread only
};

} // namespace

bool VirtualCamera::listed()
{
	const std::string path = sourcePath();
	std::error_code ec;
	return !path.empty() && std::filesystem::exists(path, ec) && state().plugged();
}

std::vector<std::string> VirtualCamera::imagePaths()
{
	std::string path = sourcePath();
	if (path.empty())
		return {};
	return {std::move(path)};
}

CaptureDeviceInfo VirtualCamera::deviceInfo()
{
	std::string ids = VIMBREL_CAMERA_TYPE0_ID1;
	for (char &c : ids)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return {"\\\\?\\usb#" + ids + "#virtual#video-virtual", "Vimbrel Virtual Camera"};
}

CaptureStatus VirtualCamera::open(std::unique_ptr<CaptureDevice> &device)
{
	device.reset();
	if (!listed())
		return CaptureStatus::NoDevice;
	device = std::make_unique<VirtualDevice>(sourcePath(), state().generation());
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

void VirtualCamera::unplug()
{
	state().unplug();
}

void VirtualCamera::plugIn()
{
	state().plugIn();
}

void VirtualCamera::reset()
{
	state().reset();
}

} // namespace vimbrel
