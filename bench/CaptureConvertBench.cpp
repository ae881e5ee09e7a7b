// Per-frame cost of turning 3264 x 2448 camera frames into bottom-up BGR, next to a plain copy.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "platform/FrameConvert.h"

using namespace vimbrel;

namespace {

constexpr int kWidth = 3264, kHeight = 2448;
constexpr size_t kBgrSize = static_cast<size_t>(kWidth) * kHeight * 3;

// A busy synthetic scene (gradients and fine stripes) so the JPEG is of a realistic size.
std::vector<uint8_t> Scene()
{
	std::vector<uint8_t> bgr(kBgrSize);
	for (int y = 0; y < kHeight; ++y)
		for (int x = 0; x < kWidth; ++x) {
			uint8_t *p = &bgr[(static_cast<size_t>(y) * kWidth + x) * 3];
			const bool stripe = ((x / 3) + (y / 40)) % 2 == 0;
			p[0] = static_cast<uint8_t>(x * 255 / kWidth);
			p[1] = static_cast<uint8_t>(y * 255 / kHeight);
			p[2] = stripe ? 230 : 20;
		}
	return bgr;
}

// Encoded as a camera sends MJPG: 4:2:2, quality 80.
std::vector<uint8_t> SceneJpeg()
{
	const std::vector<uint8_t> bgr = Scene();
	tjhandle handle = tjInitCompress();
	unsigned char *jpeg = nullptr;
	unsigned long size = 0;
	tjCompress2(handle, bgr.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &jpeg, &size,
		    TJSAMP_422, 80, 0);
	std::vector<uint8_t> out(jpeg, jpeg + size);
	tjFree(jpeg);
	tjDestroy(handle);
	return out;
}

void BM_MjpgToBgr(benchmark::State &state)
{
	const std::vector<uint8_t> jpeg = SceneJpeg();
	std::vector<uint8_t> bgr(kBgrSize);
	MjpegDecoder decoder;
	for (auto _ : state) {
		if (!decoder.decode(jpeg.data(), jpeg.size(), kWidth, kHeight, bgr.data()))
			state.SkipWithError("decode failed");
		benchmark::ClobberMemory();
	}
	state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_MjpgToBgr)->Unit(benchmark::kMillisecond);

void BM_YuyvToBgr(benchmark::State &state)
{
	std::vector<uint8_t> yuyv(static_cast<size_t>(kWidth) * kHeight * 2);
	for (size_t i = 0; i < yuyv.size(); ++i)
		yuyv[i] = static_cast<uint8_t>(i * 7);
	std::vector<uint8_t> bgr(kBgrSize);
	for (auto _ : state) {
		YuyvToBgrBottomUp(yuyv.data(), kWidth * 2, kWidth, kHeight, bgr.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_YuyvToBgr)->Unit(benchmark::kMillisecond);

// The floor: copying the BGR frame's bytes once.
void BM_CopyBgrFrame(benchmark::State &state)
{
	const std::vector<uint8_t> src = Scene();
	std::vector<uint8_t> dst(kBgrSize);
	for (auto _ : state) {
		std::memcpy(dst.data(), src.data(), kBgrSize);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_CopyBgrFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
