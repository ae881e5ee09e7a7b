// Grey conversion of the frame pipeline.
#include "GrayFromBgrMean.h"

#include <cstddef>

namespace vimbrel
{

int GrayFromBgrMean(const uint8_t *source, int width, int height, uint8_t *target)
{
	const std::size_t count =
	    static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
	for (std::size_t i = 0; i < count; ++i, source += 3)
		target[i] = static_cast<uint8_t>((source[0] + source[1] + source[2]) / 3);
	return 1;
}

} // namespace vimbrel
