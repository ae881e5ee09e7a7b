// Reads made of parts tried in turn, shared over threads: the outcome is the first part in order
// that reads, whichever thread finishes first; idle threads take the later parts of a long read;
// a part that reads stops the later ones.
#include <gtest/gtest.h>

#include "SharedReads.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using vimbrel::zeda::Budget;
using vimbrel::zeda::kMaxReadParts;
using vimbrel::zeda::ReadSharedParts;
using vimbrel::zeda::ReadStep;

namespace
{

constexpr auto kLongWait = std::chrono::seconds(20);

// What each part of each read does: read or fail.
struct Plan {
	int parts;
	std::array<bool, kMaxReadParts> reads;
};

struct Outcomes {
	std::mutex mutex;
	std::vector<int> settledWith;
	std::vector<int> settleCalls;
	std::vector<std::array<int, kMaxReadParts>> partCalls;

	explicit Outcomes(size_t count)
	    : settledWith(count, -2), settleCalls(count, 0), partCalls(count, {0, 0, 0, 0})
	{
	}
};

} // namespace

TEST(SharedPartReadsTest, TheFirstPartInOrderThatReadsIsTheOutcomeOnAnyNumberOfThreads)
{
	const std::vector<Plan> plans = {
	    {2, {false, true}},
	    {4, {false, false, false, true}},
	    {4, {true, true, true, true}},
	    {2, {false, false}},
	    {1, {true}},
	    {4, {false, true, false, true}},
	    {4, {false, false, false, false}},
	    {2, {true, false}},
	};
	for (int threads : {1, 2, 4, 8}) {
		Outcomes out(plans.size());
		ReadSharedParts(
		    plans.size(), threads, Budget(), [](size_t) { return ReadStep::Read; },
		    [&](size_t index) { return plans[index].parts; }, [](size_t) { return 1; },
		    [&](size_t index, int part, const Budget &) {
			    const std::lock_guard lock(out.mutex);
			    ++out.partCalls[index][static_cast<size_t>(part)];
			    return plans[index].reads[static_cast<size_t>(part)];
		    },
		    [&](size_t index, int part) {
			    const std::lock_guard lock(out.mutex);
			    out.settledWith[index] = part;
			    ++out.settleCalls[index];
		    });
		for (size_t index = 0; index < plans.size(); ++index) {
			const Plan &plan = plans[index];
			int first = -1;
			for (int p = 0; p < plan.parts && first < 0; ++p)
				if (plan.reads[static_cast<size_t>(p)])
					first = p;
			EXPECT_EQ(out.settleCalls[index], 1)
			    << threads << " threads, read " << index;
			EXPECT_EQ(out.settledWith[index], first)
			    << threads << " threads, read " << index;
			for (int p = 0; p < kMaxReadParts; ++p) {
				const int calls = out.partCalls[index][static_cast<size_t>(p)];
				EXPECT_LE(calls, 1) << "each part is read once at most";
				// Before the first that reads every part is read; past the parts,
				// none.
				if (p <= first || (first < 0 && p < plan.parts)) {
					EXPECT_EQ(calls, 1) << threads << " threads, read " << index
					                    << " part " << p;
				}
				if (p >= plan.parts) {
					EXPECT_EQ(calls, 0);
				}
			}
		}
	}
}

TEST(SharedPartReadsTest, IdleThreadsReadTheLaterPartsOfALongReadAndALaterReadWaitsForTheFirst)
{
	// The first mask's read finishes only once the second's has read: on one thread it could
	// not, so the second ran on a helper; the outcome still waits for the first and is its
	// read. With a slow beginning, the other threads find nothing begun yet and must wait for
	// it rather than leave.
	for (const auto beginFor : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
		std::mutex mutex;
		std::condition_variable changed;
		bool secondDone = false;
		bool firstSawSecond = false;
		int settledWith = -2;
		ReadSharedParts(
		    1, 4, Budget(),
		    [&](size_t) {
			    const auto end = std::chrono::steady_clock::now() + beginFor;
			    while (std::chrono::steady_clock::now() < end)
				    std::this_thread::yield();
			    return ReadStep::Read;
		    },
		    [](size_t) { return 2; }, [](size_t) { return 1; },
		    [&](size_t, int part, const Budget &) {
			    std::unique_lock lock(mutex);
			    if (part == 1) {
				    secondDone = true;
				    changed.notify_all();
				    return true;
			    }
			    firstSawSecond =
			        changed.wait_for(lock, kLongWait, [&] { return secondDone; });
			    return true;
		    },
		    [&](size_t, int part) {
			    const std::lock_guard lock(mutex);
			    settledWith = part;
		    });
		EXPECT_TRUE(firstSawSecond) << "no other thread read the second part, begun in "
		                            << beginFor.count() << " ms";
		EXPECT_EQ(settledWith, 0);
	}
}

TEST(SharedPartReadsTest, APartThatReadsStopsTheLaterPartsUnderWay)
{
	std::mutex mutex;
	std::condition_variable changed;
	bool laterStarted = false;
	bool laterStopped = false;
	std::atomic<int> partsBegun{0};
	int settledWith = -2;
	// Two threads: the second takes the second read while the first reads the first.
	ReadSharedParts(
	    1, 2, Budget(), [](size_t) { return ReadStep::Read; }, [](size_t) { return 4; },
	    [](size_t) { return 1; },
	    [&](size_t, int part, const Budget &budget) {
		    ++partsBegun;
		    std::unique_lock lock(mutex);
		    if (part == 0) {
			    // Reads once a later part is under way.
			    changed.wait_for(lock, kLongWait, [&] { return laterStarted; });
			    return true;
		    }
		    laterStarted = true;
		    changed.notify_all();
		    const auto end = std::chrono::steady_clock::now() + kLongWait;
		    // Reads on, asking its budget, until told to stop.
		    while (!(laterStopped = budget.spent()) &&
		           std::chrono::steady_clock::now() < end) {
			    lock.unlock();
			    std::this_thread::yield();
			    lock.lock();
		    }
		    return true;
	    },
	    [&](size_t, int part) {
		    const std::lock_guard lock(mutex);
		    settledWith = part;
	    });
	EXPECT_TRUE(laterStarted);
	EXPECT_TRUE(laterStopped) << "the later part was not stopped";
	EXPECT_EQ(settledWith, 0);
	EXPECT_EQ(partsBegun.load(), 2) << "a part after a read was begun";
}

TEST(SharedPartReadsTest, ReadsPassedOverOrStoppedAreNotReadAndTheOthersAreSettledOnce)
{
	// Index 1 passed over, index 4 stops the beginning: indexes 4 and 5 are not read.
	for (int threads : {1, 4}) {
		std::mutex mutex;
		std::vector<int> settleCalls(6, 0);
		std::vector<int> partCalls(6, 0);
		ReadSharedParts(
		    6, threads, Budget(),
		    [&](size_t index) {
			    if (index == 1)
				    return ReadStep::Passed;
			    return index >= 4 ? ReadStep::Stop : ReadStep::Read;
		    },
		    [](size_t) { return 2; }, [](size_t) { return 1; },
		    [&](size_t index, int, const Budget &) {
			    const std::lock_guard lock(mutex);
			    ++partCalls[index];
			    return false;
		    },
		    [&](size_t index, int part) {
			    const std::lock_guard lock(mutex);
			    EXPECT_EQ(part, -1);
			    ++settleCalls[index];
		    });
		EXPECT_EQ(settleCalls, (std::vector<int>{1, 0, 1, 1, 0, 0}))
		    << threads << " threads";
		EXPECT_EQ(partCalls, (std::vector<int>{2, 0, 2, 2, 0, 0})) << threads << " threads";
	}
}
