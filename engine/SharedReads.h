// Reads of one late stage spread over several threads that spend one budget together: the cores
// are idle once the whole-frame reads are done, and a frame's reads cost the same processor time
// in a fraction of the wall time.
#pragma once

#include "DecodeBudget.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace vimbrel::zeda {

// Threads for the reads of a stage that has `reads` reads to make, the calling thread among them.
inline int SharedReadThreads(size_t reads)
{
	const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
	return static_cast<int>(std::min<size_t>(std::min(cores, 8U), std::max<size_t>(1, reads)));
}

// OpenCV makes the singleton behind Mat::zeros and Mat::ones on first use, checked without a
// barrier: made once, before any reads run side by side.
inline void PrepareOpenCvForThreads()
{
	static const bool prepared = !cv::Mat(cv::Mat::zeros(1, 1, CV_8U)).empty();
	(void)prepared;
}

// What one call of a shared read did.
enum class ReadStep {
	Passed, // nothing to read at that index
	Read,
	Stop, // nothing more to read on this thread
};

// Calls `read(index, budget)` for the indexes 0 to `count` - 1, each once and claimed in order, on
// `threads` threads (the caller's one of them), until the reads are done or the budget is spent.
// `size(index)` is what a read costs in proportion to the others (its pixels, say). Each thread spends from one pool made of
// `budget`, which was made on the calling thread. All threads are joined before it returns; what
// a read throws is thrown here after that.
template <typename Size, typename Read>
void ReadShared(size_t count, int threads, const Budget &budget, Size size, Read read)
{
	Budget::Pool pool(budget.shareOut(1));
	std::atomic<size_t> next{0};
	// A read begun cannot be stopped: a thread begins one only while what is left covers the
	// reads under way at the cost per size of those done so far, and ends otherwise (the others
	// go on; the last one alone reads while anything is left, as one thread reading in turn).
	std::atomic<int64_t> doneCpu{0};
	std::atomic<int64_t> doneSize{0};
	std::atomic<int64_t> underWay{0}; // their size
	const auto mayBegin = [&] {
		if (!pool.limited())
			return true;
		const int64_t sizes = doneSize.load();
		if (sizes == 0)
			return true;
		const double perSize = static_cast<double>(doneCpu.load()) / static_cast<double>(sizes);
		return static_cast<double>(pool.left().count()) >
		       static_cast<double>(underWay.load()) * perSize;
	};
	const auto readSome = [&] {
		const Budget own = Budget::Join(pool);
		for (size_t index; !own.spent() && mayBegin() && (index = next++) < count;) {
			const int64_t cost = std::max<int64_t>(1, size(index));
			underWay += cost;
			const std::chrono::nanoseconds start = Budget::ThreadCpu();
			const ReadStep step = read(index, own);
			if (step == ReadStep::Read) {
				doneCpu += (Budget::ThreadCpu() - start).count();
				doneSize += cost;
			}
			underWay -= cost;
			if (step == ReadStep::Stop)
				break;
		}
	};
	PrepareOpenCvForThreads();
	std::vector<std::future<void>> others;
	others.reserve(static_cast<size_t>(std::max(0, threads - 1)));
	for (int t = 1; t < threads; ++t)
		others.push_back(std::async(std::launch::async, readSome));
	// The futures wait for their threads when they go out of scope, even when a read throws.
	readSome();
	for (std::future<void> &other : others)
		other.get();
}

} // namespace vimbrel::zeda
