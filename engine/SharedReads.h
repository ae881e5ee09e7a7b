// Reads of one late stage spread over several threads that spend one budget together: the cores
// are idle once the whole-frame reads are done, and a frame's reads cost the same processor time
// in a fraction of the wall time.
#pragma once

#include "DecodeBudget.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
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

// Runs `work` on `threads` threads, the caller's one of them, and joins them; what one throws is
// thrown here once all have ended.
template <typename Work>
void OnThreads(int threads, const Work &work)
{
	PrepareOpenCvForThreads();
	std::vector<std::future<void>> others;
	others.reserve(static_cast<size_t>(std::max(0, threads - 1)));
	for (int t = 1; t < threads; ++t)
		others.push_back(std::async(std::launch::async, work));
	// The futures wait for their threads when they go out of scope, even when a read throws.
	work();
	for (std::future<void> &other : others)
		other.get();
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
	OnThreads(threads, readSome);
}

// Reads whose work falls into a few parts tried in turn, the first part that reads giving the
// read's outcome (one crop through several masks, say), shared as ReadShared shares its reads.
// A thread reads the parts of the read it began in their order, and begins the next read under
// ReadShared's rule (what is left of the pool covers what the parts under way will cost); a
// thread with no read left to begin takes the next part of the earliest read under way under the
// same rule, and a thread the rule holds back waits for a part to end rather than leaving, so
// that a long read is not left to one thread while the others idle. A part costs what the parts
// of its read ended so far cost, or before any has, its read's size at the cost per size of the
// reads done. A part that reads stops the later parts of its read under way and leaves the rest
// unread.
// `begin(index)` is called once per index, in order: Read to read its parts, Passed to pass it
// over, Stop to begin no more. `parts(index)` (at most kMaxReadParts) and `size(index)` are asked
// of each begun index; `readPart(index, part, budget)` returns whether that part read;
// `settle(index, part)` is called once per begun index with the part whose read is its outcome
// (the first in order that read) or -1, once the parts before it have failed. Each thread spends
// from one pool made of `budget`; all threads are joined before it returns, and what a call
// throws is thrown here after that.
constexpr int kMaxReadParts = 4;

template <typename Begin, typename Parts, typename Size, typename ReadPart, typename Settle>
void ReadSharedParts(size_t count, int threads, const Budget &budget, Begin begin, Parts parts,
                     Size size, ReadPart readPart, Settle settle)
{
	Budget::Pool pool(budget.shareOut(1));
	enum class State : uint8_t { Waiting, Running, Failed, Read };
	struct Entry {
		bool begun = false;
		bool settled = false;
		int parts = 0;
		int64_t cost = 1;
		int partsEnded = 0;
		int64_t partsCpu = 0;
		std::array<State, kMaxReadParts> state{};
	};
	std::mutex mutex;
	std::condition_variable changed;
	// Guarded by `mutex`.
	std::vector<Entry> entries(count);
	size_t next = 0;
	bool noMore = false;
	int running = 0;      // parts under way
	int64_t doneCpu = 0;  // of the reads settled
	int64_t doneSize = 0; // their sizes
	uint64_t changes = 0; // parts ended and reads begun, for the threads that wait
	int beginning = 0;    // reads whose `begin` is under way
	// Set once a part before has read: that part's read is needless.
	std::vector<std::atomic<bool>> stops(count * kMaxReadParts);

	// What one part of the read is expected to cost, 0 while nothing is known.
	const auto partCost = [&](const Entry &e) {
		if (e.partsEnded > 0)
			return static_cast<double>(e.partsCpu) / e.partsEnded;
		if (doneSize == 0)
			return 0.0;
		return static_cast<double>(e.cost) * static_cast<double>(doneCpu) /
		       static_cast<double>(doneSize);
	};
	// A part may start while what is left covers the parts under way.
	const auto mayStart = [&] {
		if (!pool.limited())
			return true;
		double underWay = 0;
		for (const Entry &e : entries)
			for (int p = 0; p < e.parts; ++p)
				if (e.state[static_cast<size_t>(p)] == State::Running)
					underWay += partCost(e);
		return static_cast<double>(pool.left().count()) > underWay;
	};
	// The part that settles a read: its first part not failed when that one has read, -1 when
	// all failed; kMaxReadParts while undecided.
	const auto outcome = [&](const Entry &e) {
		for (int p = 0; p < e.parts; ++p) {
			if (e.state[static_cast<size_t>(p)] == State::Read)
				return p;
			if (e.state[static_cast<size_t>(p)] != State::Failed)
				return kMaxReadParts;
		}
		return -1;
	};
	// The first part of a read still to read before any that has read, or -1.
	const auto waitingPart = [&](const Entry &e) {
		for (int p = 0; p < e.parts; ++p) {
			const State state = e.state[static_cast<size_t>(p)];
			if (state == State::Read)
				return -1;
			if (state == State::Waiting)
				return p;
		}
		return -1;
	};
	// Marks a part ended and wakes the threads waiting for one; true when it settles its read.
	const auto endPart = [&](size_t index, int part, bool read, int64_t cpu, int &settledBy) {
		Entry &e = entries[index];
		e.state[static_cast<size_t>(part)] = read ? State::Read : State::Failed;
		if (read)
			for (int p = part + 1; p < e.parts; ++p)
				stops[index * kMaxReadParts + static_cast<size_t>(p)] = true;
		++e.partsEnded;
		e.partsCpu += cpu;
		--running;
		++changes;
		settledBy = kMaxReadParts;
		if (!e.settled && (settledBy = outcome(e)) != kMaxReadParts) {
			e.settled = true;
			doneCpu += e.partsCpu;
			doneSize += e.cost;
		}
		changed.notify_all();
	};

	// Calls `begin` without the lock; the threads waiting for parts to help with learn when it
	// ended, also when it throws.
	const auto beginUnlocked = [&](std::unique_lock<std::mutex> &lock, size_t index) {
		++beginning;
		lock.unlock();
		struct Relock {
			std::unique_lock<std::mutex> &lock;
			int &beginning;
			uint64_t &changes;
			std::condition_variable &changed;
			~Relock()
			{
				lock.lock();
				--beginning;
				++changes;
				changed.notify_all();
			}
		} relock{lock, beginning, changes, changed};
		return begin(index);
	};

	const auto readSome = [&] {
		Budget own = Budget::Join(pool);
		size_t owned = count; // the read this thread began and has not left
		for (;;) {
			size_t index = count;
			int part = -1;
			{
				std::unique_lock lock(mutex);
				if (own.spent())
					return;
				if (owned < count)
					part = waitingPart(entries[owned]);
				if (part >= 0) {
					index = owned;
				} else {
					owned = count;
					if (!mayStart()) {
						// Held back: a part under way may end with a cost
						// that lets another start.
						if (running == 0)
							return;
						const uint64_t seen = changes;
						changed.wait(lock, [&] { return changes != seen; });
						continue;
					}
					if (!noMore && next < count) {
						index = next++;
						const ReadStep step = beginUnlocked(lock, index);
						if (step == ReadStep::Passed)
							continue;
						if (step == ReadStep::Stop) {
							noMore = true;
							continue;
						}
						Entry &e = entries[index];
						e.begun = true;
						e.parts =
						    std::clamp(parts(index), 1, kMaxReadParts);
						e.cost = std::max<int64_t>(1, size(index));
						owned = index;
						part = 0;
					} else {
						// Nothing left to begin: help the earliest read
						// under way.
						for (size_t i = 0; i < count && part < 0; ++i)
							if (entries[i].begun &&
							    !entries[i].settled &&
							    (part = waitingPart(entries[i])) >= 0)
								index = i;
						if (part < 0) {
							// A read being begun brings parts to help
							// with.
							if (beginning == 0)
								return;
							const uint64_t seen = changes;
							changed.wait(
							    lock, [&] { return changes != seen; });
							continue;
						}
					}
				}
				entries[index].state[static_cast<size_t>(part)] = State::Running;
				++running;
			}
			std::atomic<bool> &stop =
			    stops[index * kMaxReadParts + static_cast<size_t>(part)];
			own.stopWhen(&stop);
			const std::chrono::nanoseconds start = Budget::ThreadCpu();
			bool read = false;
			int settledBy = kMaxReadParts;
			try {
				read = readPart(index, part, static_cast<const Budget &>(own));
			} catch (...) {
				// Ended, so that no thread waits for it.
				own.stopWhen(nullptr);
				const std::lock_guard lock(mutex);
				endPart(index, part, false, 0, settledBy);
				entries[index].settled = true;
				throw;
			}
			own.stopWhen(nullptr);
			const int64_t cpu = (Budget::ThreadCpu() - start).count();
			{
				const std::lock_guard lock(mutex);
				endPart(index, part, read, cpu, settledBy);
			}
			if (settledBy != kMaxReadParts)
				settle(index, settledBy);
		}
	};
	OnThreads(threads, readSome);
	// Reads the budget ended between their parts: the parts left unread failed.
	for (size_t index = 0; index < count; ++index) {
		Entry &e = entries[index];
		if (!e.begun || e.settled)
			continue;
		for (State &state : e.state)
			if (state == State::Waiting)
				state = State::Failed;
		e.settled = true;
		const int won = outcome(e);
		settle(index, won == kMaxReadParts ? -1 : won);
	}
}

} // namespace vimbrel::zeda
