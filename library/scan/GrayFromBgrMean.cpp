// Grey image of a camera frame, with a vector path per instruction set chosen at run time.
#include "scan/GrayFromBgrMean.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define VIMBREL_GREY_X86 1
#include <immintrin.h>
#endif

namespace vimbrel
{

namespace
{

// Converts count pixels and, when copy is not null, also copies their 3*count bytes there; a
// vector kernel does whole steps and leaves the rest to the scalar tail.
using GreyKernel = void (*)(const uint8_t *source, uint8_t *target, size_t count, uint8_t *copy);

void GreyScalar(const uint8_t *source, uint8_t *target, size_t count, uint8_t *copy)
{
	for (size_t i = 0; i < count; ++i) {
		const unsigned sum = source[3 * i] + source[3 * i + 1] + source[3 * i + 2];
		target[i] = static_cast<uint8_t>(sum / 3);
	}
	if (copy != nullptr)
		std::memcpy(copy, source, 3 * count);
}

#ifdef VIMBREL_GREY_X86

// The vector paths work on groups of 4 pixels placed in a 16-byte lane as [b g r 0] per pixel:
// a multiply-add of the unsigned bytes by 1 gives the words (b + g, r), a horizontal add of
// neighbouring words b + g + r, and for sums up to 765 the high half of sum * 0x5556 is exactly
// sum / 3 (exact for every sum below 32768).
constexpr short kThirdMultiplier = 0x5556;

__attribute__((target("ssse3"))) inline __m128i GroupShuffle()
{
	return _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
}

// (b + g, r) words of the 4 pixels at bytes offset..offset+11 of a 16-byte load.
__attribute__((target("ssse3"), always_inline)) inline __m128i
GroupPairs(const uint8_t *load, __m128i control, __m128i ones8)
{
	const __m128i bytes =
	    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(load)), control);
	return _mm_maddubs_epi16(bytes, ones8);
}

// 16 pixels (48 bytes) a step. The last group is loaded from byte 32 and taken from its bytes
// 4..15, so that nothing past the step is read.
template <bool Copy>
__attribute__((target("ssse3"))) void GreySsse3(const uint8_t *source, uint8_t *target,
                                                size_t count, uint8_t *copy)
{
	const __m128i control = GroupShuffle();
	const __m128i controlLast =
	    _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
	const __m128i ones8 = _mm_set1_epi8(1);
	const __m128i third = _mm_set1_epi16(kThirdMultiplier);
	const size_t vectorCount = count - count % 16;
	for (size_t i = 0; i < vectorCount; i += 16) {
		const uint8_t *p = source + 3 * i;
		const __m128i low = _mm_hadd_epi16(GroupPairs(p, control, ones8),
		                                   GroupPairs(p + 12, control, ones8));
		const __m128i high = _mm_hadd_epi16(GroupPairs(p + 24, control, ones8),
		                                    GroupPairs(p + 32, controlLast, ones8));
		_mm_storeu_si128(
		    reinterpret_cast<__m128i *>(target + i),
		    _mm_packus_epi16(_mm_mulhi_epu16(low, third), _mm_mulhi_epu16(high, third)));
		if constexpr (Copy) {
			for (int k = 0; k < 48; k += 16)
				_mm_storeu_si128(
				    reinterpret_cast<__m128i *>(copy + 3 * i + k),
				    _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)));
		}
	}
	GreyScalar(source + 3 * vectorCount, target + vectorCount, count - vectorCount,
	           Copy ? copy + 3 * vectorCount : nullptr);
}

// (b + g, r) words of 8 pixels from a 32-byte load: a dword permute puts bytes 0..15 in lane 0
// and bytes 12..27 in lane 1 (spread), or bytes 8..23 and 20..31 (spreadLast, the last 8 pixels
// of a step loaded from 8 bytes earlier), then each lane as in GroupPairs.
__attribute__((target("avx2"), always_inline)) inline __m256i
LanePairs(const uint8_t *load, __m256i spread, __m256i control, __m256i ones8)
{
	const __m256i bytes = _mm256_permutevar8x32_epi32(
	    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(load)), spread);
	return _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, control), ones8);
}

// 32 pixels (96 bytes) a step. Register k holds pixels 8k..8k+3 in lane 0 and 8k+4..8k+7 in
// lane 1; the in-lane adds and pack leave groups of 4 results out of order, which one dword
// permute puts right.
template <bool Copy>
__attribute__((target("avx2"))) void GreyAvx2(const uint8_t *source, uint8_t *target, size_t count,
                                              uint8_t *copy)
{
	const __m128i shuffle = GroupShuffle();
	const __m256i control = _mm256_setr_m128i(shuffle, shuffle);
	const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
	const __m256i spreadLast = _mm256_setr_epi32(2, 3, 4, 5, 5, 6, 7, 7);
	const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
	const __m256i ones8 = _mm256_set1_epi8(1);
	const __m256i third = _mm256_set1_epi16(kThirdMultiplier);
	const size_t vectorCount = count - count % 32;
	for (size_t i = 0; i < vectorCount; i += 32) {
		const uint8_t *p = source + 3 * i;
		const __m256i first = _mm256_hadd_epi16(LanePairs(p, spread, control, ones8),
		                                        LanePairs(p + 24, spread, control, ones8));
		const __m256i second =
		    _mm256_hadd_epi16(LanePairs(p + 48, spread, control, ones8),
		                      LanePairs(p + 64, spreadLast, control, ones8));
		const __m256i grey = _mm256_packus_epi16(_mm256_mulhi_epu16(first, third),
		                                         _mm256_mulhi_epu16(second, third));
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(target + i),
		                    _mm256_permutevar8x32_epi32(grey, order));
		if constexpr (Copy) {
			for (int k = 0; k < 96; k += 32)
				_mm256_storeu_si256(
				    reinterpret_cast<__m256i *>(copy + 3 * i + k),
				    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k)));
		}
	}
	GreyScalar(source + 3 * vectorCount, target + vectorCount, count - vectorCount,
	           Copy ? copy + 3 * vectorCount : nullptr);
}

// The copy rides along with the conversion: the frame is read from memory once and the bytes
// are stored from the registers that loaded them. Plain stores measured faster here than
// stores that bypass the cache.
template <void (*Kernel)(const uint8_t *, uint8_t *, size_t, uint8_t *),
          void (*CopyingKernel)(const uint8_t *, uint8_t *, size_t, uint8_t *)>
void Dispatch(const uint8_t *source, uint8_t *target, size_t count, uint8_t *copy)
{
	if (copy == nullptr)
		Kernel(source, target, count, nullptr);
	else
		CopyingKernel(source, target, count, copy);
}

#endif

GreyKernel KernelFor(GreyIsa isa)
{
	switch (isa) {
#ifdef VIMBREL_GREY_X86
	case GreyIsa::Avx2:
		return Dispatch<GreyAvx2<false>, GreyAvx2<true>>;
	case GreyIsa::Ssse3:
		return Dispatch<GreySsse3<false>, GreySsse3<true>>;
#endif
	default:
		return GreyScalar;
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

int Convert(GreyKernel kernel, const uint8_t *source, int width, int height, uint8_t *target)
{
	if (!ValidFrame(source, width, height, target))
		return 0;
	kernel(source, target, PixelCount(width, height), nullptr);
	return 1;
}

int ConvertAndCopy(GreyKernel kernel, const uint8_t *source, int width, int height, uint8_t *grey,
                   uint8_t *displayCopy, size_t copyBytes)
{
	if (!ValidFrame(source, width, height, grey) || (copyBytes > 0 && displayCopy == nullptr))
		return 0;
	const size_t pixels = PixelCount(width, height);
	// The pixels whose bytes are all copied go through the copying kernel; the remaining
	// pixels and any bytes of the copy beyond them are done on their own.
	const size_t copiedPixels = std::min(pixels, copyBytes / 3);
	if (copiedPixels > 0)
		kernel(source, grey, copiedPixels, displayCopy);
	kernel(source + 3 * copiedPixels, grey + copiedPixels, pixels - copiedPixels, nullptr);
	if (copyBytes > 3 * copiedPixels)
		std::memcpy(displayCopy + 3 * copiedPixels, source + 3 * copiedPixels,
		            copyBytes - 3 * copiedPixels);
	return 1;
}

GreyKernel ChosenKernel()
{
	static const GreyKernel kernel = KernelFor(ChosenGreyIsa());
	return kernel;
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
	return Convert(ChosenKernel(), source, width, height, target);
}

int GrayFromBgrMeanAndCopy(const uint8_t *source, int width, int height, uint8_t *grey,
                           uint8_t *displayCopy, size_t copyBytes)
{
	return ConvertAndCopy(ChosenKernel(), source, width, height, grey, displayCopy, copyBytes);
}

int GrayFromBgrMeanUsing(GreyIsa isa, const uint8_t *source, int width, int height, uint8_t *target)
{
	if (!GreyIsaSupported(isa))
		return 0;
	return Convert(KernelFor(isa), source, width, height, target);
}

int GrayFromBgrMeanAndCopyUsing(GreyIsa isa, const uint8_t *source, int width, int height,
                                uint8_t *grey, uint8_t *displayCopy, size_t copyBytes)
{
	if (!GreyIsaSupported(isa))
		return 0;
	return ConvertAndCopy(KernelFor(isa), source, width, height, grey, displayCopy, copyBytes);
}

} // namespace vimbrel
