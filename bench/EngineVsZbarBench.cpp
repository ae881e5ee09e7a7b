// One decode pass over 8 MP frames by the engine, by the same decoder called in this process (the
// worker's overhead is the difference) and by zbar, the decoder a user would otherwise pick.
// Counters: codes in the frame, codes found, false reads (anything reported that is not there).
#include <benchmark/benchmark.h>

// Before ZXing-cpp's headers, whose error macros (FormatError, ...) clash with zbar's names; its
// C API sits in namespace zbar when included from C++.
#include <zbar.h>

#include "EngineStart.h"
#include "Zeda.h"
#include "DecodePipeline.h"
#include "support/CodeImages.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vimbrel::test;

namespace
{

constexpr int kWidth = 3264;
constexpr int kHeight = 2448;

enum FrameId { kVertical30, kEmpty, kDataMatrixAndQr, kDataMatrix20, kTwoIdentical };

struct Frame {
	cv::Mat buffer; // bottom-up grey, as the library hands it over
	std::vector<std::string> texts;
};

std::vector<std::string> TextsOf(const std::vector<PlacedCode> &codes)
{
	std::vector<std::string> texts;
	for (const PlacedCode &code : codes)
		texts.push_back(code.text);
	return texts;
}

Frame MakeBenchFrame(FrameId id)
{
	std::vector<PlacedCode> codes;
	cv::Mat picture;
	switch (id) {
	case kVertical30:
		// Laid out on the frame turned sideways, then turned upright: vertical codes.
		codes = Code128Grid(kHeight, kWidth, 30, 4);
		picture = QuarterTurn(MakeFrame(kHeight, kWidth, codes));
		break;
	case kEmpty:
		picture = MakeFrame(kWidth, kHeight, {});
		break;
	case kDataMatrixAndQr: {
		std::vector<CodeKind> kinds(5, CodeKind::DataMatrix);
		kinds.insert(kinds.end(), 5, CodeKind::Qr);
		codes = ScatteredCodes(kWidth, kHeight, kinds, 5);
		picture = MakeFrame(kWidth, kHeight, codes);
		break;
	}
	case kDataMatrix20:
		codes = ScatteredCodes(kWidth, kHeight,
		                       std::vector<CodeKind>(20, CodeKind::DataMatrix), 20);
		picture = MakeFrame(kWidth, kHeight, codes);
		break;
	case kTwoIdentical:
		codes = {{CodeKind::Code128, "PZN-04711001", 1000, 1224, 4},
		         {CodeKind::Code128, "PZN-04711001", 2300, 1224, 4}};
		picture = MakeFrame(kWidth, kHeight, codes);
		break;
	}
	BlurAndNoise(picture, 0.7, 3.0);
	return {BottomUp(picture), TextsOf(codes)};
}

const Frame &BenchFrame(FrameId id)
{
	static std::map<FrameId, Frame> frames;
	auto it = frames.find(id);
	if (it == frames.end())
		it = frames.emplace(id, MakeBenchFrame(id)).first;
	return it->second;
}

// Found: reported texts that match a code in the frame (each code once); false: the rest.
void Count(const std::vector<std::string> &expected, std::vector<std::string> reported,
           benchmark::State &state)
{
	std::vector<std::string> left = expected;
	int found = 0;
	int wrong = 0;
	for (const std::string &text : reported) {
		auto it = std::find(left.begin(), left.end(), text);
		if (it == left.end()) {
			++wrong;
		} else {
			left.erase(it);
			++found;
		}
	}
	state.counters["codes"] = static_cast<double>(expected.size());
	state.counters["found"] = found;
	state.counters["false"] = wrong;
}

void SetUpEngine()
{
	vimbrel::bench::LongerWatchdogWhenSanitized();
	ZediInit("Zeda");
	ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000);
	for (int type : {1, 5, 6, 9, 7, 33, 36, 32, 34})
		ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 1);
}

// The engine as the library calls it: one ZediDecodeMultiBar per pass.
void BM_Engine(benchmark::State &state)
{
	const Frame &frame = BenchFrame(static_cast<FrameId>(state.range(0)));
	SetUpEngine();
	auto block = std::make_unique<BarDecodeBlock>();
	block->width = frame.buffer.cols;
	block->height = frame.buffer.rows;
	block->image = const_cast<unsigned char *>(frame.buffer.ptr<unsigned char>());
	ZediDecodeMultiBar(block.get()); // the worker starts at the first pass
	int count = 0;
	for (auto _ : state) {
		const int n = ZediDecodeMultiBar(block.get());
		// Read-only: GCC gives the read-write operand of an lvalue a stale value in
		// sanitizer builds.
		benchmark::DoNotOptimize(n);
		count = n;
	}
	std::vector<std::string> reported;
	for (int i = 0; i < count; ++i)
		if (block->results[i].type != ZEDA_TYPE_NONE)
			reported.emplace_back(block->results[i].text);
	Count(frame.texts, reported, state);
}

// The worker's fixed cost: a pass with every symbology off is the frame handed over and an empty
// answer back; against it, the same frame only turned upright in this process.
void BM_EngineHandOver(benchmark::State &state)
{
	const Frame &frame = BenchFrame(kEmpty);
	SetUpEngine();
	for (int type : {1, 5, 6, 9, 7, 33, 36, 32, 34})
		ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 0);
	auto block = std::make_unique<BarDecodeBlock>();
	block->width = frame.buffer.cols;
	block->height = frame.buffer.rows;
	block->image = const_cast<unsigned char *>(frame.buffer.ptr<unsigned char>());
	ZediDecodeMultiBar(block.get());
	for (auto _ : state)
		benchmark::DoNotOptimize(ZediDecodeMultiBar(block.get()));
	SetUpEngine();
}

void BM_FlipOnly(benchmark::State &state)
{
	const Frame &frame = BenchFrame(kEmpty);
	std::vector<unsigned char> upright(frame.buffer.total());
	for (auto _ : state) {
		vimbrel::zeda::FlipRows(frame.buffer.ptr<unsigned char>(), frame.buffer.cols,
		                        frame.buffer.rows, upright.data());
		benchmark::DoNotOptimize(upright.data());
	}
}

// The same decode without the worker: the frame turned upright and read in this process. Safe
// mode as the engine would choose it, so the two identical codes do not abort the benchmark.
void BM_InProcess(benchmark::State &state)
{
	const FrameId id = static_cast<FrameId>(state.range(0));
	const Frame &frame = BenchFrame(id);
	using namespace vimbrel::zeda;
	const TypeSet types = AllKnownTypes();
	const bool safe = id == kTwoIdentical;
	std::vector<unsigned char> upright(frame.buffer.total());
	std::vector<Symbol> symbols;
	for (auto _ : state) {
		FlipRows(frame.buffer.ptr<unsigned char>(), frame.buffer.cols, frame.buffer.rows,
		         upright.data());
		symbols = ReadUpright(upright.data(), frame.buffer.cols, frame.buffer.rows, types,
		                      safe, true);
		ToBufferRows(symbols, frame.buffer.rows);
		benchmark::DoNotOptimize(symbols.data());
	}
	std::vector<std::string> reported;
	for (const Symbol &symbol : symbols)
		if (symbol.type != ZEDA_TYPE_NONE)
			reported.push_back(symbol.text);
	Count(frame.texts, reported, state);
}

// zbar with all its symbologies on, over the same grey buffer.
void BM_Zbar(benchmark::State &state)
{
	const Frame &frame = BenchFrame(static_cast<FrameId>(state.range(0)));
	zbar::zbar_image_scanner_t *scanner = zbar::zbar_image_scanner_create();
	zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
	zbar::zbar_image_t *image = zbar::zbar_image_create();
	zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
	zbar::zbar_image_set_size(image, static_cast<unsigned>(frame.buffer.cols),
	                          static_cast<unsigned>(frame.buffer.rows));
	zbar::zbar_image_set_data(image, frame.buffer.data, frame.buffer.total(), nullptr);
	for (auto _ : state) {
		const int n = zbar::zbar_scan_image(scanner, image);
		benchmark::DoNotOptimize(n);
	}
	std::vector<std::string> reported;
	for (const zbar::zbar_symbol_t *s = zbar::zbar_image_first_symbol(image); s;
	     s = zbar::zbar_symbol_next(s))
		reported.emplace_back(zbar::zbar_symbol_get_data(s));
	Count(frame.texts, reported, state);
	zbar::zbar_image_destroy(image);
	zbar::zbar_image_scanner_destroy(scanner);
}

void Frames(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"frame"});
	for (FrameId id : {kVertical30, kEmpty, kDataMatrixAndQr, kDataMatrix20, kTwoIdentical})
		b->Arg(id);
	b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

// frame: 0 = 30 vertical Code 128, 1 = empty, 2 = 5 Data Matrix + 5 QR, 3 = 20 Data Matrix,
// 4 = two identical Code 128.
BENCHMARK(BM_Engine)->Apply(Frames);
BENCHMARK(BM_InProcess)->Apply(Frames);
BENCHMARK(BM_Zbar)->Apply(Frames);
BENCHMARK(BM_EngineHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
