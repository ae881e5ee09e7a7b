// The triple-buffered grey image of slot A.
#include "GreyFrameHandOff.h"

#include <cstring>
#include <utility>

namespace vimbrel
{

uint8_t *GreyFrameHandOff::beginFrame(int width, int height)
{
	if (width <= 0 || height <= 0)
		return nullptr;
	GreyImage &image = slots_[writeIndex_];
	const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
	if (image.pixels.size() < size)
		image.pixels.resize(size);
	image.width = width;
	image.height = height;
	return image.pixels.data();
}

void GreyFrameHandOff::publishFrame()
{
	std::lock_guard lock(mutex_);
	std::swap(writeIndex_, latestIndex_);
	fresh_ = true;
}

void GreyFrameHandOff::putFrame(const uint8_t *grey, int width, int height)
{
	uint8_t *target = beginFrame(width, height);
	if (!target || !grey)
		return;
	std::memcpy(target, grey,
	            static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
	publishFrame();
}

GreyImage *GreyFrameHandOff::acquireLatest()
{
	{
		std::lock_guard lock(mutex_);
		if (fresh_) {
			std::swap(readIndex_, latestIndex_);
			fresh_ = false;
		}
	}
	GreyImage &image = slots_[readIndex_];
	return image.width > 0 && image.height > 0 ? &image : nullptr;
}

void GreyFrameHandOff::reserve(int width, int height)
{
	if (width <= 0 || height <= 0)
		return;
	const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
	std::lock_guard lock(mutex_);
	for (GreyImage &image : slots_)
		if (image.pixels.size() < size)
			image.pixels.resize(size);
}

void GreyFrameHandOff::reset()
{
	std::lock_guard lock(mutex_);
	for (GreyImage &image : slots_) {
		std::vector<uint8_t>().swap(image.pixels);
		image.width = 0;
		image.height = 0;
	}
	fresh_ = false;
}

} // namespace vimbrel
