// Per-frame cost of the grey conversion and the display copy at 3264 x 2448, next to memcpy.
//
// Every iteration first copies the frame with memcpy, then runs the measured work on the same
// frame, so the counter ratio_to_memcpy compares both under the same machine load. The
// benchmark's own time is the measured work alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "scan/GrayFromBgrMean.h"

using namespace vimbrel;

namespace
{

// Frame size of one 3264 x 2448 capture; every buffer below is sized from these constants.
constexpr int kWidth = 3264, kHeight = 2448;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
// Three bytes per pixel for the colour frame that the conversion reads and the display copy
// duplicates.
constexpr size_t kFrameBytes = kPixels * 3;

// The measured work: kMemcpy is the display copy alone, kGreyThenCopy runs conversion and copy as
// two calls, and kGreyAndCopyFused does both in one call.
enum Work { kMemcpy, kGrey, kGreyThenCopy, kGreyAndCopyFused };

struct Buffers {
	std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBytes);
	std::vector<uint8_t> grey = std::vector<uint8_t>(2 * kPixels);
	std::vector<uint8_t> display = std::vector<uint8_t>(kFrameBytes);
	// Target of the timed reference memcpy, kept apart from display so the reference never writes
	// the buffer the measured work writes.
	std::vector<uint8_t> copy = std::vector<uint8_t>(kFrameBytes);

	Buffers()
	{
		// A fixed, varying byte pattern, so every run converts the same non-uniform content.
		for (size_t i = 0; i < kFrameBytes; ++i)
			frame[i] = static_cast<uint8_t>(i * 7 + i / 9791);
	}
};

// Runs one unit of the chosen work; for kMemcpy the instruction set argument plays no part.
void Run(Work work, GreyIsa isa, Buffers &b)
{
	switch (work) {
	case kMemcpy:
		std::memcpy(b.display.data(), b.frame.data(), kFrameBytes);
		break;
	case kGrey:
		GrayFromBgrMeanUsing(isa, b.frame.data(), kWidth, kHeight, b.grey.data());
		break;
	case kGreyThenCopy:
		GrayFromBgrMeanUsing(isa, b.frame.data(), kWidth, kHeight, b.grey.data());
		std::memcpy(b.display.data(), b.frame.data(), kFrameBytes);
		break;
	case kGreyAndCopyFused:
		GrayFromBgrMeanAndCopyUsing(isa, b.frame.data(), kWidth, kHeight, b.grey.data(),
		                            b.display.data(), kFrameBytes);
		break;
	}
}

void BM_Frame(benchmark::State &state, Work work, GreyIsa isa)
{
	// A skipped run never enters the timing loop, so the other instruction sets are still measured
	// on a CPU that lacks this one.
	if (!GreyIsaSupported(isa)) {
		state.SkipWithError("this CPU lacks the instruction set");
		return;
	}
	Buffers b;
	// An untimed first run, so every timed iteration repeats work the buffers have already been
	// through once.
	Run(work, isa, b);
	using Clock = std::chrono::steady_clock;
	double memcpySeconds = 0, workSeconds = 0;
	for (auto _ : state) {
		const Clock::time_point t0 = Clock::now();
		std::memcpy(b.copy.data(), b.frame.data(), kFrameBytes);
		// ClobberMemory keeps the compiler from moving the copy's writes past the clock read that
		// ends its interval.
		benchmark::ClobberMemory();
		const Clock::time_point t1 = Clock::now();
		Run(work, isa, b);
		benchmark::ClobberMemory();
		const Clock::time_point t2 = Clock::now();
		// Only t1..t2 becomes the iteration time, which UseManualTime reports; the memcpy interval
		// feeds the counters alone.
		const double seconds = std::chrono::duration<double>(t2 - t1).count();
		memcpySeconds += std::chrono::duration<double>(t1 - t0).count();
		workSeconds += seconds;
		state.SetIterationTime(seconds);
	}
	const double n = static_cast<double>(state.iterations());
	state.counters["memcpy_ms"] = 1e3 * memcpySeconds / n;
	// Both totals cover the same iterations, so e.g. 6 ms of work against 2 ms of memcpy per frame
	// gives 3.
	state.counters["ratio_to_memcpy"] = workSeconds / memcpySeconds;
	// Counts one colour frame per iteration for every kind of work, so bytes per second are
	// comparable across rows.
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

// Every frame case is timed manually, so its time excludes the reference memcpy.
#define FRAME_BENCHMARK(name, work, isa)                                                           \
	BENCHMARK_CAPTURE(BM_Frame, name, work, isa)->UseManualTime()->Unit(benchmark::kMillisecond)

FRAME_BENCHMARK(memcpy, kMemcpy, GreyIsa::Scalar);
FRAME_BENCHMARK(grey_scalar, kGrey, GreyIsa::Scalar);
FRAME_BENCHMARK(grey_ssse3, kGrey, GreyIsa::Ssse3);
FRAME_BENCHMARK(grey_avx2, kGrey, GreyIsa::Avx2);
FRAME_BENCHMARK(grey_then_memcpy_scalar, kGreyThenCopy, GreyIsa::Scalar);
FRAME_BENCHMARK(grey_then_memcpy_ssse3, kGreyThenCopy, GreyIsa::Ssse3);
FRAME_BENCHMARK(grey_then_memcpy_avx2, kGreyThenCopy, GreyIsa::Avx2);
FRAME_BENCHMARK(grey_and_copy_fused_scalar, kGreyAndCopyFused, GreyIsa::Scalar);
FRAME_BENCHMARK(grey_and_copy_fused_ssse3, kGreyAndCopyFused, GreyIsa::Ssse3);
FRAME_BENCHMARK(grey_and_copy_fused_avx2, kGreyAndCopyFused, GreyIsa::Avx2);

// What the frame pipeline runs: the fused pass on the path chosen for this CPU.
void BM_ChosenFusedPass(benchmark::State &state)
{
	state.SetLabel(ChosenGreyIsa() == GreyIsa::Avx2    ? "avx2"
	               : ChosenGreyIsa() == GreyIsa::Ssse3 ? "ssse3"
	                                                   : "scalar");
	Buffers b;
	// Timed automatically with no reference copy, so this row is the fused pass alone.
	for (auto _ : state) {
		GrayFromBgrMeanAndCopy(b.frame.data(), kWidth, kHeight, b.grey.data(),
		                       b.display.data(), kFrameBytes);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_ChosenFusedPass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
