// Image files that claim more than they hold, and an address-space cap.
#include "OversizedImages.h"

#include <fstream>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#if defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vimbrel::test {

namespace {

std::string BigEndian32(uint32_t value)
{
	// High byte first, each cast keeping the low eight bits: 0x00000500 gives the bytes 00 00 05
	// 00.
	return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
	        static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A PNG chunk with its CRC.
std::string PngChunk(const std::string &type, const std::string &data)
{
	// The stored length counts only the data, while the CRC covers type and data, starting from
	// all ones and inverted at the end.
	const std::string body = type + data;
	uint32_t crc = 0xffffffff;
	for (const char byte : body) {
		crc ^= static_cast<uint8_t>(byte);
		for (int bit = 0; bit < 8; ++bit)
			crc = (crc & 1) ? 0xedb88320 ^ (crc >> 1) : crc >> 1;
	}
	return BigEndian32(static_cast<uint32_t>(data.size())) + body + BigEndian32(~crc);
}

} // namespace

std::string PngClaiming(uint32_t width, uint32_t height)
{
	// 8-bit RGB, no interlace.
	const std::string header =
	    BigEndian32(width) + BigEndian32(height) + "\x08\x02" + std::string(3, '\0');
	// Only the IHDR fields depend on the arguments, so the file keeps the same small size whatever
	// dimensions it claims.
	const std::string emptyZlibStream("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
	return std::string("\x89PNG\r\n\x1a\n") + PngChunk("IHDR", header) +
	       PngChunk("IDAT", emptyZlibStream) + PngChunk("IEND", "");
}

std::string JpegClaiming(uint16_t width, uint16_t height)
{
	std::vector<uint8_t> bytes;
	if (!cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(128)), bytes))
		return {};
	std::string jpeg(bytes.begin(), bytes.end());
	// Only the first occurrence of these two bytes is rewritten; a failed encoding or no such
	// marker gives the empty string.
	const size_t frame = jpeg.find("\xff\xc0");
	if (frame == std::string::npos)
		return {};
	// Marker, length, precision, then height and width.
	jpeg[frame + 5] = static_cast<char>(height >> 8);
	jpeg[frame + 6] = static_cast<char>(height);
	jpeg[frame + 7] = static_cast<char>(width >> 8);
	jpeg[frame + 8] = static_cast<char>(width);
	return jpeg;
}

size_t ResidentBytes()
{
	std::ifstream statm("/proc/self/statm");
	size_t pages = 0, resident = 0;
	// The second statm field counts resident pages: 5000 pages of 4096 bytes give 20,480,000
	// bytes, and an unreadable file leaves 0.
	statm >> pages >> resident;
	return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t HeldBytes()
{
#if defined(__SANITIZE_THREAD__)
	return __sanitizer_get_current_allocated_bytes();
#else
	return ResidentBytes();
#endif
}

bool LimitAddressSpace(size_t headroom)
{
	std::ifstream statm("/proc/self/statm");
	size_t pages = 0;
	statm >> pages;
	rlimit limit{};
	// The first statm field counts mapped pages: 50,000 pages of 4096 bytes plus 1,000,000 bytes
	// of headroom cap the process at 205,800,000 bytes.
	limit.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + headroom;
	// Soft and hard limits are equal, so the process cannot raise the cap again; an unreadable
	// statm returns false without setting any limit.
	limit.rlim_max = limit.rlim_cur;
	return pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace vimbrel::test
