// The time a stage of the decode may still spend, checked between its reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace vimbrel::zeda {

// Counted in the processor time of the thread that made the budget (the stage's own thread), so
// that a frame gives the same reads on a busy machine as on a quiet one; a wall-clock limit a
// few times longer still ends a stage whose thread waits for the processor.
class Budget
{
public:
	using Clock = std::chrono::steady_clock;

	// No limit: every read is made.
	Budget() = default;

	static Budget For(std::chrono::microseconds time)
	{
		time *= kSlowBuild;
		Budget budget;
		budget.limited_ = true;
		budget.cpuEnd_ = ThreadCpu() + time;
		budget.wallEnd_ = Clock::now() + time * kWallFactor;
		return budget;
	}

	// Checked on the thread that made the budget.
	bool spent() const
	{
		const bool stopped = stop_ && stop_->load(std::memory_order_relaxed);
		if (!limited_)
			return stopped;
		if (Clock::now() >= wallEnd_)
			return true;
		const std::chrono::nanoseconds now = ThreadCpu();
		if (!pool_)
			return stopped || now >= cpuEnd_;
		// This thread's time since it last looked goes into the pool.
		const int64_t spent =
		    pool_->spent_.fetch_add((now - counted_).count(), std::memory_order_relaxed) +
		    (now - counted_).count();
		counted_ = now;
		return stopped || spent >= pool_->cpu_;
	}

	// Spent as soon as `stop` is set (by any thread; null: never): a read another thread has
	// made needless ends early. Set on the thread that spends the budget, between reads.
	void stopWhen(const std::atomic<bool> *stop) { stop_ = stop; }

	// What is left of a budget, to be shared out to threads: each starts its part on its own
	// thread, with the same wall-clock end.
	struct Share {
		std::chrono::nanoseconds cpu{};
		Clock::time_point wallEnd{};
		bool limited = false;
	};

	// Made on the thread that made the budget.
	Share shareOut(int parts) const
	{
		if (!limited_)
			return {};
		const std::chrono::nanoseconds left =
		    std::max(std::chrono::nanoseconds(0), cpuEnd_ - ThreadCpu());
		return {left / std::max(1, parts), wallEnd_, true};
	}

	// Made on the thread that spends the share.
	static Budget Start(const Share &share)
	{
		Budget budget;
		budget.limited_ = share.limited;
		budget.cpuEnd_ = ThreadCpu() + share.cpu;
		budget.wallEnd_ = share.wallEnd;
		return budget;
	}

	// What is left of a budget, spent by several threads together: a thread whose reads end
	// early leaves its time to the others, so one long read alone may still take all of it.
	class Pool
	{
	public:
		explicit Pool(const Share &share)
		    : cpu_(share.cpu.count()), wallEnd_(share.wallEnd), limited_(share.limited)
		{
		}
		Pool(const Pool &) = delete;
		Pool &operator=(const Pool &) = delete;

		// The processor time left, as far as the threads have counted it in.
		std::chrono::nanoseconds left() const
		{
			return std::chrono::nanoseconds(cpu_ - spent_.load(std::memory_order_relaxed));
		}
		bool limited() const { return limited_; }

	private:
		friend class Budget;
		const int64_t cpu_;
		std::atomic<int64_t> spent_{0};
		const Clock::time_point wallEnd_;
		const bool limited_;
	};

	// Made on the thread that spends from the pool, and spent on it alone; the pool outlives it.
	static Budget Join(Pool &pool)
	{
		Budget budget;
		budget.limited_ = pool.limited_;
		budget.pool_ = &pool;
		budget.counted_ = ThreadCpu();
		budget.wallEnd_ = pool.wallEnd_;
		return budget;
	}

	static std::chrono::nanoseconds ThreadCpu() { return CpuOf(CLOCK_THREAD_CPUTIME_ID); }
	static std::chrono::nanoseconds ProcessCpu() { return CpuOf(CLOCK_PROCESS_CPUTIME_ID); }

private:
	static constexpr int kWallFactor = 4;
	// Builds with a sanitizer run several times slower: their budgets grow alike, so that they
	// make the reads a release build makes, and check them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	static constexpr int kSlowBuild = 4;
#else
	static constexpr int kSlowBuild = 1;
#endif

	static std::chrono::nanoseconds CpuOf(clockid_t clock)
	{
		timespec t{};
		clock_gettime(clock, &t);
		return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
	}

	std::chrono::nanoseconds cpuEnd_{};
	Clock::time_point wallEnd_{};
	bool limited_ = false;
	// Spending from a pool: the thread time up to which this thread's spending is counted in.
	Pool *pool_ = nullptr;
	mutable std::chrono::nanoseconds counted_{};
	const std::atomic<bool> *stop_ = nullptr;
};

} // namespace vimbrel::zeda
