// What the capture layer's tests share.
#include "CaptureLayerSupport.h"

#include <cstring>

namespace vimbrel::test
{

namespace
{

// Wraps a device opened from the fake system and forwards every call to it. Format attempts,
// successful starts and stops are logged in the owning NotingCaptureSystem, tagged with the
// position the device was opened at. Formats whose subtype is in system.refused are turned down
// here, so the inner device never sees them.
class NotingDevice : public CaptureDevice
{
public:
	// The position is kept as text because every note appends it. system_ is a reference, so the
	// NotingCaptureSystem must outlive every device it hands out.
	NotingDevice(std::unique_ptr<CaptureDevice> inner, int position,
		     NotingCaptureSystem &system)
	    : inner_(std::move(inner)), position_(std::to_string(position)), system_(system)
	{
	}
	// Stops on destruction, so a device dropped while streaming still logs its "stop N".
	~NotingDevice() override { stop(); }

	const CaptureDeviceInfo &info() const override { return inner_->info(); }
	CaptureStatus capabilities(std::vector<CaptureCapability> &caps) override
	{
		return inner_->capabilities(caps);
	}
	// Reads the capabilities again only to name the format in the note. The note is written before
	// the refusal check, so a refused attempt still shows in the log; the negotiation tests count
	// on this to see the fallbacks. An index past the list throws out_of_range from at().
	CaptureStatus setFormat(int index) override
	{
		std::vector<CaptureCapability> caps;
		inner_->capabilities(caps);
		const CaptureCapability &cap = caps.at(static_cast<size_t>(index));
		system_.note("format " + position_ + " " + std::to_string(cap.width) + "x" +
			     std::to_string(cap.height) + " " + FourccText(cap.subtype));
		if (system_.refused.count(cap.subtype))
			return CaptureStatus::NotSupported;
		return inner_->setFormat(index);
	}
	// When the asked size equals the capability's own, this defers to setFormat, so each attempt
	// is noted once. Otherwise it notes the asked size with the capability's subtype: index 0 =
	// MJPG 640x480 asked at 1280x720 gives "format 0 1280x720 MJPG".
	CaptureStatus setFormatSize(int index, int width, int height) override
	{
		std::vector<CaptureCapability> caps;
		inner_->capabilities(caps);
		const CaptureCapability &cap = caps.at(static_cast<size_t>(index));
		if (width == cap.width && height == cap.height)
			return setFormat(index);
		system_.note("format " + position_ + " " + std::to_string(width) + "x" +
		             std::to_string(height) + " " + FourccText(cap.subtype));
		if (system_.refused.count(cap.subtype))
			return CaptureStatus::NotSupported;
		return inner_->setFormatSize(index, width, height);
	}
	CaptureStatus setFrameTime(int64_t &frameTime) override
	{
		return inner_->setFrameTime(frameTime);
	}
	// Only an Ok start is noted and marks the device started, so a failed start leaves neither a
	// "start" nor a later "stop".
	CaptureStatus start(FrameCallback callback) override
	{
		const CaptureStatus s = inner_->start(std::move(callback));
		if (s == CaptureStatus::Ok) {
			started_ = true;
			system_.note("start " + position_);
		}
		return s;
	}
	// started_ is cleared before the note, so an explicit stop followed by the destructor's logs
	// "stop N" once. The inner stop is still called each time.
	CaptureStatus stop() override
	{
		if (started_) {
			started_ = false;
			system_.note("stop " + position_);
		}
		return inner_->stop();
	}
	size_t copyLastFrame(std::vector<uint8_t> &frame) override
	{
		return inner_->copyLastFrame(frame);
	}
	bool hasProperties(PropertyFamily family) override { return inner_->hasProperties(family); }
	CaptureStatus propertyRange(PropertyFamily family, int property,
				    PropertyRange &range) override
	{
		return inner_->propertyRange(family, property, range);
	}
	CaptureStatus property(PropertyFamily family, int property, long &value,
			       long &flags) override
	{
		return inner_->property(family, property, value, flags);
	}
	CaptureStatus setProperty(PropertyFamily family, int property, long value,
				  long flags) override
	{
		return inner_->setProperty(family, property, value, flags);
	}

private:
	std::unique_ptr<CaptureDevice> inner_;
	std::string position_;
	NotingCaptureSystem &system_;
	bool started_ = false;
};

} // namespace

// Listing is passed through unlogged; only opens are noted.
CaptureStatus NotingCaptureSystem::listDevices(std::vector<CaptureDeviceInfo> &devices)
{
	return inner_.listDevices(devices);
}

// On failure the inner status comes back with device untouched and nothing noted. Only a
// successful open logs "open N" and is wrapped.
CaptureStatus NotingCaptureSystem::openDevice(int position, std::unique_ptr<CaptureDevice> &device)
{
	std::unique_ptr<CaptureDevice> inner;
	const CaptureStatus s = inner_.openDevice(position, inner);
	if (s != CaptureStatus::Ok)
		return s;
	note("open " + std::to_string(position));
	device = std::make_unique<NotingDevice>(std::move(inner), position, *this);
	return s;
}

// Devices note from whatever thread drives them, which can be a reader or streaming thread, so
// every access to events_ takes the lock.
void NotingCaptureSystem::note(const std::string &event)
{
	std::lock_guard lock(mutex_);
	events_.push_back(event);
}

// Returns a copy taken under the lock, so callers can walk it while other threads keep noting.
std::vector<std::string> NotingCaptureSystem::events()
{
	std::lock_guard lock(mutex_);
	return events_;
}

// rfind(prefix, 0) == 0 is a starts-with test. An empty prefix matches every event.
std::vector<std::string> NotingCaptureSystem::events(const std::string &prefix)
{
	std::vector<std::string> matching;
	for (const std::string &e : events())
		if (e.rfind(prefix, 0) == 0)
			matching.push_back(e);
	return matching;
}

void NotingCaptureSystem::clear()
{
	std::lock_guard lock(mutex_);
	events_.clear();
}

// Three bytes a pixel with rows in sample order, each byte truncated to uint8. Example: width 2,
// seed 5 gives row 0 = 5..10 and row 1 = 12..17. Each row starts 7 higher, so a flipped or shifted
// image fails the compare.
std::vector<uint8_t> RowCodedFrame(int width, int height, int seed)
{
	const size_t row = static_cast<size_t>(width) * 3;
	std::vector<uint8_t> frame(row * static_cast<size_t>(height));
	for (size_t r = 0; r < static_cast<size_t>(height); ++r)
		for (size_t c = 0; c < row; ++c)
			frame[r * row + c] = static_cast<uint8_t>(seed + 7 * r + c);
	return frame;
}

::testing::AssertionResult IsFrame(const cv::Mat &image, int width, int height, int seed)
{
	// Shape and type are checked first so the row compare below never reads past a smaller image.
	if (image.cols != width || image.rows != height || image.type() != CV_8UC3)
		return ::testing::AssertionFailure()
		       << "image " << image.cols << "x" << image.rows << " type " << image.type()
		       << ", wanted " << width << "x" << height << " 8UC3";
	const std::vector<uint8_t> frame = RowCodedFrame(width, height, seed);
	const size_t row = static_cast<size_t>(width) * 3;
	for (int y = 0; y < height; ++y) {
		// Image row y must match sample row height-1-y: with height 24, image row 0 is sample row
		// 23.
		const uint8_t *wanted = frame.data() + static_cast<size_t>(height - 1 - y) * row;
		// Compares row by row through ptr(y), so an image with padded rows still compares on its
		// pixels only.
		if (std::memcmp(image.ptr(y), wanted, row) != 0)
			return ::testing::AssertionFailure()
			       << "image row " << y << " is not sample row " << height - 1 - y
			       << " of frame " << seed;
	}
	return ::testing::AssertionSuccess();
}

} // namespace vimbrel::test
