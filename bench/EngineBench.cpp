// One engine decode pass, called as the library calls it, over generated camera frames.
#include <benchmark/benchmark.h>

#include "DataMatrixLocator.h"
#include "EngineStart.h"
#include "Zeda.h"
#include "support/CodeImages.h"

#include <map>
#include <memory>
#include <tuple>

using namespace vimbrel::test;

namespace {

// Keeps a result from being optimised away through a read-only operand: GCC gives
// DoNotOptimize's read-write operand of an lvalue a stale value in sanitizer builds, and the
// counters then showed 0 found where every code was read.
template <typename T> void KeepRead(const T &value)
{
	benchmark::DoNotOptimize(value);
}

// A bottom-up grey frame with `count` distinct Code 128 codes of 20 digits, mildly blurred and
// noisy; made once per size and count.
const cv::Mat &Frame(int width, int height, int count, int module)
{
	static std::map<std::tuple<int, int, int, int>, cv::Mat> frames;
	cv::Mat &frame = frames[{width, height, count, module}];
	if (frame.empty()) {
		cv::Mat picture =
		    MakeFrame(width, height, Code128Grid(width, height, count, module));
		BlurAndNoise(picture, 0.7, 3.0);
		frame = BottomUp(picture);
	}
	return frame;
}

void SetUpEngine()
{
	vimbrel::bench::LongerWatchdogWhenSanitized();
	ZediInit("Zeda");
	ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000);
	for (int type : {1, 5, 6, 9, 7, 33, 36, 32, 34})
		ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 1);
}

void BM_DecodePass(benchmark::State &state)
{
	const int width = static_cast<int>(state.range(0));
	const int height = static_cast<int>(state.range(1));
	const int count = static_cast<int>(state.range(2));
	const int module = static_cast<int>(state.range(3));
	const cv::Mat &frame = Frame(width, height, count, module);
	SetUpEngine();
	auto block = std::make_unique<BarDecodeBlock>();
	int found = 0;
	for (auto _ : state) {
		block->width = frame.cols;
		block->height = frame.rows;
		block->image = const_cast<unsigned char *>(frame.ptr<unsigned char>());
		const int n = ZediDecodeMultiBar(block.get());
		KeepRead(n);
		found = n;
	}
	state.counters["codes"] = count;
	state.counters["found"] = found;
}

// Two of the codes alike: the worker aborts and the frame is decoded again in safe mode.
void BM_DecodePassIdenticalCodes(benchmark::State &state)
{
	const int count = static_cast<int>(state.range(0));
	static cv::Mat frame;
	if (frame.empty()) {
		std::vector<PlacedCode> codes = Code128Grid(3264, 2448, count, 4);
		codes[1].text = codes[0].text;
		cv::Mat picture = MakeFrame(3264, 2448, codes);
		BlurAndNoise(picture, 0.7, 3.0);
		frame = BottomUp(picture);
	}
	SetUpEngine();
	auto block = std::make_unique<BarDecodeBlock>();
	int found = 0;
	for (auto _ : state) {
		block->width = frame.cols;
		block->height = frame.rows;
		block->image = frame.data;
		const int n = ZediDecodeMultiBar(block.get());
		KeepRead(n);
		found = n;
	}
	state.counters["codes"] = count;
	state.counters["found"] = found;
}

// The Data Matrix locator alone on a frame with nothing in it: its cost on every frame.
void BM_ReadDataMatrixEmpty(benchmark::State &state)
{
	static cv::Mat frame;
	if (frame.empty()) {
		frame = MakeFrame(3264, 2448, {});
		BlurAndNoise(frame, 0.7, 3.0);
	}
	size_t found = 0;
	for (auto _ : state) {
		const size_t n = vimbrel::zeda::ReadDataMatrix(frame.ptr<unsigned char>(),
		                                               frame.cols, frame.rows)
		                     .size();
		KeepRead(n);
		found = n;
	}
	state.counters["found"] = static_cast<double>(found);
}

} // namespace

BENCHMARK(BM_ReadDataMatrixEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_DecodePassIdenticalCodes)
    ->ArgNames({"codes"})
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_DecodePass)
    ->ArgNames({"w", "h", "codes", "px"})
    ->Args({3264, 2448, 1, 4})
    ->Args({3264, 2448, 10, 4})
    ->Args({3264, 2448, 30, 4})
    ->Args({3264, 2448, 100, 3})
    ->Args({1920, 1080, 10, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
