// Grey image of a camera frame, with a vector path per instruction set chosen at run time.
#include "scan/GrayFromBgrMean.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define VIMBREL_GREY_X86 1
#include <immintrin.h>
#endif

namespace vimbrel {

namespace {

// Converts count pixels; a kernel does whole vectors and leaves the rest to the scalar tail.
using GreyKernel = void (*)(const uint8_t *source, uint8_t *target, size_t count);
// Copies bytes; dst and src do not overlap.
using CopyKernel = void (*)(uint8_t *dst, const uint8_t *src, size_t bytes);

// Pixels per block of the fused pass: their 12 KB of colour bytes stay in the first-level cache
// between the grey conversion and the copy. A multiple of every vector width, so every block
// but the last starts the copy on the same alignment as the one before.
constexpr size_t kFusedBlockPixels = 4096;

void GreyScalar(const uint8_t *source, uint8_t *target, size_t count)
{
	for (size_t i = 0; i < count; ++i) {
		const unsigned sum = source[3 * i] + source[3 * i + 1] + source[3 * i + 2];
		target[i] = static_cast<uint8_t>(sum / 3);
	}
}

void CopyPlain(uint8_t *dst, const uint8_t *src, size_t bytes)
{
	std::memcpy(dst, src, bytes);
}

#ifdef VIMBREL_GREY_X86

// Every vector path works on groups of 4 pixels loaded as 16 bytes, 4 bytes apart in the 16-byte
// register: [b g r 0] per pixel, so that one multiply-add of unsigned bytes by 1 gives (b + g, r)
// and one multiply-add of words by 1 gives b + g + r as a 32-bit lane. The pixels of a group lie
// in bytes 0..11 of the load, or 4..15 for the last group of a block so that nothing past the
// block is read. For sums up to 765, (sum * 0xAAAB) >> 17 is exactly sum / 3.
constexpr short kThirdMultiplier = static_cast<short>(0xAAAB);

__attribute__((target("ssse3"))) inline __m128i GroupShuffle()
{
	return _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
}

__attribute__((target("ssse3"))) inline __m128i GroupShuffleHigh()
{
	return _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
}

// b + g + r of the 4 pixels of one group, as 32-bit lanes.
__attribute__((target("ssse3"), always_inline)) inline __m128i
GroupSums(const uint8_t *group, __m128i control, __m128i ones8, __m128i ones16)
{
	const __m128i bytes =
		_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(group)), control);
	return _mm_madd_epi16(_mm_maddubs_epi16(bytes, ones8), ones16);
}

__attribute__((target("ssse3"))) void GreySsse3(const uint8_t *source, uint8_t *target,
						 size_t count)
{
	const __m128i shuffle = GroupShuffle();
	const __m128i shuffleHigh = GroupShuffleHigh();
	const __m128i ones8 = _mm_set1_epi8(1);
	const __m128i ones16 = _mm_set1_epi16(1);
	const __m128i third = _mm_set1_epi16(kThirdMultiplier);
	const size_t vectorCount = count - count % 16;
	for (size_t i = 0; i < vectorCount; i += 16) {
		const uint8_t *p = source + 3 * i;
		__m128i low = _mm_packs_epi32(GroupSums(p, shuffle, ones8, ones16),
					       GroupSums(p + 12, shuffle, ones8, ones16));
		__m128i high = _mm_packs_epi32(GroupSums(p + 24, shuffle, ones8, ones16),
						GroupSums(p + 32, shuffleHigh, ones8, ones16));
		low = _mm_srli_epi16(_mm_mulhi_epu16(low, third), 1);
		high = _mm_srli_epi16(_mm_mulhi_epu16(high, third), 1);
		_mm_storeu_si128(reinterpret_cast<__m128i *>(target + i), _mm_packus_epi16(low, high));
	}
	GreyScalar(source + 3 * vectorCount, target + vectorCount, count - vectorCount);
}

// Two groups at once, one per 128-bit lane.
__attribute__((target("avx2"), always_inline)) inline __m256i
GroupSums2(const uint8_t *lowGroup, const uint8_t *highGroup, __m256i control, __m256i ones8,
	   __m256i ones16)
{
	const __m256i bytes = _mm256_inserti128_si256(
		_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lowGroup))),
		_mm_loadu_si128(reinterpret_cast<const __m128i *>(highGroup)), 1);
	return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, control), ones8),
				 ones16);
}

// 32 pixels per step: lane 0 of the four registers holds pixels 0..15 in groups of 4, lane 1
// pixels 16..31, so the in-lane packs put all 32 results in order without a lane permute.
__attribute__((target("avx2"))) void GreyAvx2(const uint8_t *source, uint8_t *target, size_t count)
{
	const __m128i shuffle = GroupShuffle();
	const __m256i control = _mm256_setr_m128i(shuffle, shuffle);
	const __m256i controlLast = _mm256_setr_m128i(shuffle, GroupShuffleHigh());
	const __m256i ones8 = _mm256_set1_epi8(1);
	const __m256i ones16 = _mm256_set1_epi16(1);
	const __m256i third = _mm256_set1_epi16(kThirdMultiplier);
	const size_t vectorCount = count - count % 32;
	for (size_t i = 0; i < vectorCount; i += 32) {
		const uint8_t *p = source + 3 * i;
		__m256i first = _mm256_packs_epi32(GroupSums2(p, p + 48, control, ones8, ones16),
						   GroupSums2(p + 12, p + 60, control, ones8, ones16));
		__m256i second =
			_mm256_packs_epi32(GroupSums2(p + 24, p + 72, control, ones8, ones16),
					   GroupSums2(p + 36, p + 80, controlLast, ones8, ones16));
		first = _mm256_srli_epi16(_mm256_mulhi_epu16(first, third), 1);
		second = _mm256_srli_epi16(_mm256_mulhi_epu16(second, third), 1);
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(target + i),
				    _mm256_packus_epi16(first, second));
	}
	GreyScalar(source + 3 * vectorCount, target + vectorCount, count - vectorCount);
}

// Copies with stores that bypass the cache (the caller fences once at the end), as a large memcpy
// does: a frame-sized copy would only push the rest of the working set out of the cache.
__attribute__((target("sse2"))) void CopyStreamSse2(uint8_t *dst, const uint8_t *src, size_t bytes)
{
	const size_t head = std::min(bytes, (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16);
	std::memcpy(dst, src, head);
	size_t i = head;
	for (; i + 64 <= bytes; i += 64)
		for (size_t k = 0; k < 64; k += 16)
			_mm_stream_si128(reinterpret_cast<__m128i *>(dst + i + k),
					 _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + k)));
	std::memcpy(dst + i, src + i, bytes - i);
}

__attribute__((target("avx2"))) void CopyStreamAvx2(uint8_t *dst, const uint8_t *src, size_t bytes)
{
	const size_t head = std::min(bytes, (32 - reinterpret_cast<uintptr_t>(dst) % 32) % 32);
	std::memcpy(dst, src, head);
	size_t i = head;
	for (; i + 128 <= bytes; i += 128)
		for (size_t k = 0; k < 128; k += 32)
			_mm256_stream_si256(
				reinterpret_cast<__m256i *>(dst + i + k),
				_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + k)));
	std::memcpy(dst + i, src + i, bytes - i);
}

#endif

struct GreyPath {
	GreyKernel grey;
	CopyKernel copy;
	bool streams; // copy uses non-temporal stores and needs a fence
};

GreyPath PathFor(GreyIsa isa)
{
	switch (isa) {
#ifdef VIMBREL_GREY_X86
	case GreyIsa::Avx2:
		return {GreyAvx2, CopyStreamAvx2, true};
	case GreyIsa::Ssse3:
		return {GreySsse3, CopyStreamSse2, true};
#endif
	default:
		return {GreyScalar, CopyPlain, false};
	}
}

GreyIsa DetectIsa()
{
#ifdef VIMBREL_GREY_X86
	__builtin_cpu_init();
	if (__builtin_cpu_supports("avx2"))
		return GreyIsa::Avx2;
	if (__builtin_cpu_supports("ssse3"))
		return GreyIsa::Ssse3;
#endif
	return GreyIsa::Scalar;
}

bool ValidFrame(const uint8_t *source, int width, int height, const uint8_t *target)
{
	return source != nullptr && target != nullptr && width > 0 && height > 0;
}

size_t PixelCount(int width, int height)
{
	return static_cast<size_t>(width) * static_cast<size_t>(height);
}

int Convert(const GreyPath &path, const uint8_t *source, int width, int height, uint8_t *target)
{
	if (!ValidFrame(source, width, height, target))
		return 0;
	path.grey(source, target, PixelCount(width, height));
	return 1;
}

int ConvertAndCopy(const GreyPath &path, const uint8_t *source, int width, int height,
		   uint8_t *grey, uint8_t *displayCopy, size_t copyBytes)
{
	if (!ValidFrame(source, width, height, grey) || (copyBytes > 0 && displayCopy == nullptr))
		return 0;
	const size_t pixels = PixelCount(width, height);
	const size_t frameBytes = 3 * pixels;
	const size_t copyInFrame = std::min(copyBytes, frameBytes);
	for (size_t start = 0; start < pixels; start += kFusedBlockPixels) {
		const size_t count = std::min(kFusedBlockPixels, pixels - start);
		path.grey(source + 3 * start, grey + start, count);
		const size_t copyFrom = 3 * start;
		const size_t copyTo = std::min(3 * (start + count), copyInFrame);
		if (copyTo > copyFrom)
			path.copy(displayCopy + copyFrom, source + copyFrom, copyTo - copyFrom);
	}
	if (copyBytes > frameBytes)
		path.copy(displayCopy + frameBytes, source + frameBytes, copyBytes - frameBytes);
#ifdef VIMBREL_GREY_X86
	if (path.streams)
		_mm_sfence();
#endif
	return 1;
}

const GreyPath &ChosenPath()
{
	static const GreyPath path = PathFor(ChosenGreyIsa());
	return path;
}

} // namespace

bool GreyIsaSupported(GreyIsa isa)
{
	switch (isa) {
	case GreyIsa::Scalar:
		return true;
	case GreyIsa::Ssse3:
		return ChosenGreyIsa() == GreyIsa::Ssse3 || ChosenGreyIsa() == GreyIsa::Avx2;
	case GreyIsa::Avx2:
		return ChosenGreyIsa() == GreyIsa::Avx2;
	}
	return false;
}

GreyIsa ChosenGreyIsa()
{
	static const GreyIsa isa = DetectIsa();
	return isa;
}

int GrayFromBgrMean(const uint8_t *source, int width, int height, uint8_t *target)
{
	return Convert(ChosenPath(), source, width, height, target);
}

int GrayFromBgrMeanAndCopy(const uint8_t *source, int width, int height, uint8_t *grey,
			   uint8_t *displayCopy, size_t copyBytes)
{
	return ConvertAndCopy(ChosenPath(), source, width, height, grey, displayCopy, copyBytes);
}

int GrayFromBgrMeanUsing(GreyIsa isa, const uint8_t *source, int width, int height,
			 uint8_t *target)
{
	if (!GreyIsaSupported(isa))
		return 0;
	return Convert(PathFor(isa), source, width, height, target);
}

int GrayFromBgrMeanAndCopyUsing(GreyIsa isa, const uint8_t *source, int width, int height,
				uint8_t *grey, uint8_t *displayCopy, size_t copyBytes)
{
	if (!GreyIsaSupported(isa))
		return 0;
	return ConvertAndCopy(PathFor(isa), source, width, height, grey, displayCopy, copyBytes);
}

} // namespace vimbrel
