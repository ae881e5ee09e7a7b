// Small image files whose headers claim huge pictures, and a cap on the memory a test process
// may map, for tests of pictures that do not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vimbrel::test {

// A well-formed PNG of a few dozen bytes whose header claims width x height colour pixels.
std::string PngClaiming(uint32_t width, uint32_t height);
// A small real JPEG whose frame header is changed to claim width x height pixels; empty when
// it cannot be made.
std::string JpegClaiming(uint16_t width, uint16_t height);

// The memory the process has resident now, in bytes; 0 when it cannot be read.
size_t ResidentBytes();
// The memory the process holds now for itself, in bytes: what is resident, or under
// ThreadSanitizer, whose shadow memory grows with every byte touched, the heap its allocator
// has handed out.
size_t HeldBytes();

// Lets the process map only headroom bytes beyond what it has mapped now; for a child process,
// as the sanitizers' allocators end the process when memory runs out.
bool LimitAddressSpace(size_t headroom);

} // namespace vimbrel::test
