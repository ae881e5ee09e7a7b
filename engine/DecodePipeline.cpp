// The stages of a decode in order. Each takes the frame (and what the stages before it found)
// and gives symbols or candidates; none calls another. The stages after the first read what
// ZXing-cpp's own passes lose, crop by crop, and may cost without bound on frames full of
// texture: each gets a wall-clock budget here, checked between its reads.
#include "DecodePipeline.h"

#include "DataMatrixGridReads.h"
#include "DataMatrixLocator.h"
#include "DecodeBudget.h"
#include "GridVerdicts.h"
#include "LinearBands.h"
#include "LocalThreshold.h"
#include "MergeSymbols.h"
#include "ModuleBlocks.h"
#include "SecondLook.h"
#include "Zeda.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace vimbrel::zeda {

namespace {

using std::chrono::microseconds;

// Budgets are shares of the processor time a fixed piece of work took on this frame, each at
// least a floor for small frames. The locator's crop reads run beside the whole-frame reads,
// after the region search.
constexpr double kLocatorShare = 4.0; // of the region and module block searches'
constexpr microseconds kLocatorAtLeast{40000};
// The grid reads and the second look come after the whole-frame reads, whose processor time on
// all threads is about what plain ZXing-cpp spends on the frame.
constexpr double kGridShare = 0.15; // of the first stage's
constexpr double kSecondLookShare = 0.15;
// A damaged or inverted code alone in a quiet frame costs these more than the share.
constexpr microseconds kLateAtLeast{60000};

// The two directions of linear codes and the matrix readers share the cores.
int LinearBandsPerDirection()
{
	const unsigned cores = std::thread::hardware_concurrency();
	return std::clamp(static_cast<int>(cores / 3), 1, 4);
}

// The locator's crop reads are the longest part of the first stage on frames of many symbols or
// much texture: they share the cores with the whole-frame reads.
int LocatorThreads()
{
	const unsigned cores = std::thread::hardware_concurrency();
	return std::clamp(static_cast<int>(cores / 3), 1, 3);
}

// The module block search runs beside the region search, its bands on threads of their own.
int ModuleBlockThreads()
{
	const unsigned cores = std::thread::hardware_concurrency();
	return std::clamp(static_cast<int>(cores / 4), 1, 2);
}

Budget ShareOf(std::chrono::nanoseconds time, double share, microseconds atLeast)
{
	return Budget::For(
	    std::max(atLeast, std::chrono::duration_cast<microseconds>(time * share)));
}

// Matrix codes over the whole frame, from its black-and-white copy (made on several threads when
// `parallel`); nothing when the frame is blank.
std::vector<Symbol> MatrixStage(const unsigned char *upright, int width, int height,
                                ZXing::BarcodeFormats formats, bool parallel)
{
	if (width < kLocalThresholdMinSide || height < kLocalThresholdMinSide)
		return ReadMatrixCodes(upright, nullptr, width, height, formats, parallel);
	// Every pixel is written: nothing to clear first.
	const std::unique_ptr<unsigned char[]> blackWhite(
	    new unsigned char[static_cast<size_t>(width) * static_cast<size_t>(height)]);
	if (!LocalThreshold(upright, width, height, blackWhite.get(), parallel))
		return {}; // noise at most
	return ReadMatrixCodes(upright, blackWhite.get(), width, height, formats, parallel);
}

// Linear codes over the whole frame in bands, or one at a time where identical codes lie close
// together (and in safe mode).
std::vector<Symbol> LinearStage(const unsigned char *upright, int width, int height,
                                ZXing::BarcodeFormats formats, bool safe, bool parallel)
{
	if (!safe) {
		const ZXing::Results results =
		    ReadLinearInBands(upright, width, height, FrameHints(formats),
		                      LinearBandsPerDirection(), parallel);
		if (!AnySpansSeveralCodes(upright, width, height, results, parallel))
			return ToSymbols(results);
	}
	return ReadLinearOneByOne(upright, width, height, formats);
}

} // namespace

std::vector<Symbol> ReadUpright(const unsigned char *upright, int width, int height,
                                const TypeSet &enabled, bool safe, bool parallel,
                                DecodeMemory *memory)
{
	if (memory)
		memory->startFrame(width, height);
	const std::chrono::nanoseconds startCpu = Budget::ProcessCpu();
	const Formats formats = FormatsOf(enabled);
	const bool dataMatrix = enabled.test(ZEDA_TYPE_DATAMATRIX);
	// The textured regions serve the Data Matrix locator and the second look of every type.
	const bool search = !formats.linear.empty() || !formats.matrix.empty();
	// A part with nothing to read starts no thread; a future's destructor waits for its
	// thread, even when a read throws.
	const auto launch = [parallel](bool work) {
		return parallel && work ? std::launch::async : std::launch::deferred;
	};

	// 1. Side by side: the textured regions, the module blocks and the locator's crop reads of
	// them, the longest path, started first; the matrix codes over the whole frame (Data Matrix
	// too: ZXing-cpp finds a symbol filling the frame, or one the locator cannot place); the
	// linear codes.
	std::vector<TexturedRegion> regions;
	std::vector<TexturedRegion> coarse;
	std::vector<cv::RotatedRect> missed;
	std::future<std::vector<Symbol>> locatorPart = std::async(launch(search), [&] {
		if (!search)
			return std::vector<Symbol>{};
		// Symbols on print merge with the text around them into blobs of no symbol's shape;
		// the blocks of module texture find them apart. The two searches are independent:
		// the blocks, the longer, are looked for beside the regions.
		std::chrono::nanoseconds blocksCpu{0};
		std::future<std::vector<cv::RotatedRect>> blocksPart =
		    std::async(launch(dataMatrix), [&] {
			    return dataMatrix ? FindModuleBlocks(upright, width, height,
			                                         parallel ? ModuleBlockThreads() : 1,
			                                         &blocksCpu)
			                      : std::vector<cv::RotatedRect>{};
		    });
		const std::chrono::nanoseconds searchStart = Budget::ThreadCpu();
		regions = FindTexturedRegions(upright, width, height, &coarse);
		const std::chrono::nanoseconds searchCpu = Budget::ThreadCpu() - searchStart;
		const std::vector<cv::RotatedRect> blocks = blocksPart.get();
		if (!dataMatrix)
			return std::vector<Symbol>{};
		return ReadDataMatrix(
		    upright, width, height, regions, blocks, &missed,
		    ShareOf(searchCpu + blocksCpu, kLocatorShare, kLocatorAtLeast),
		    memory ? &memory->locator : nullptr, parallel ? LocatorThreads() : 1);
	});
	std::future<std::vector<Symbol>> matrixPart =
	    std::async(launch(!formats.matrix.empty()), [&] {
		    return formats.matrix.empty() ? std::vector<Symbol>{}
		                                  : MatrixStage(upright, width, height,
		                                                formats.matrix, parallel);
	    });
	std::vector<Symbol> symbols =
	    formats.linear.empty()
	        ? std::vector<Symbol>{}
	        : LinearStage(upright, width, height, formats.linear, safe, parallel);
	AddUnread(symbols, locatorPart.get());
	AddUnread(symbols, matrixPart.get());
	const std::chrono::nanoseconds firstStage = Budget::ProcessCpu() - startCpu;

	// 2 and 3 side by side, each on several threads: the cores are idle once the whole-frame
	// reads are done. 2: the grid reader on the Data Matrix candidates ZXing-cpp lost and on the
	// coarse regions, but not where another code was read.
	const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
	const int gridThreads = parallel ? std::max(1, cores / 2) : 1;
	const int secondLookThreads = parallel ? std::max(1, cores - gridThreads) : 1;
	GridVerdicts gridVerdicts;
	std::future<std::vector<Symbol>> gridPart = std::async(launch(dataMatrix), [&] {
		// However the reads end, the second look waits no longer.
		struct Finish {
			GridVerdicts &verdicts;
			~Finish() { verdicts.finish(); }
		} finish{gridVerdicts};
		if (!dataMatrix)
			return std::vector<Symbol>{};
		return ReadGridCandidates(upright, width, height, GridCandidates(missed, coarse),
		                          symbols, ShareOf(firstStage, kGridShare, kLateAtLeast),
		                          memory ? &memory->grid : nullptr, gridThreads, &gridVerdicts);
	});
	// A part not on a thread of its own runs now.
	if (!parallel || !dataMatrix)
		gridPart.wait();
	// 3. A second look at the regions where nothing was read, coarse ones first: a code too big
	// or blurred for ZXing-cpp shows texture in both.
	std::vector<TexturedRegion> looked = coarse;
	looked.insert(looked.end(), regions.begin(), regions.end());
	std::vector<Symbol> secondLook =
	    looked.empty() ? std::vector<Symbol>{}
	                   : ReadMissedRegions(upright, width, height, formats.matrix,
	                                       formats.linear, looked, symbols,
	                                       ShareOf(firstStage, kSecondLookShare, kLateAtLeast),
	                                       memory ? &memory->secondLook : nullptr,
	                                       secondLookThreads, &gridVerdicts);
	// A Data Matrix both read is kept once, as the grid reader placed it.
	AddReplacingRegions(symbols, gridPart.get(), true);
	AddReplacingRegions(symbols, std::move(secondLook), true);
	DropPhantomItf(symbols);
	if (memory)
		memory->readAt(symbols);
	return symbols;
}

} // namespace vimbrel::zeda
