// The time a stage of the decode may still spend, checked between its reads.
#pragma once

#include <algorithm>
#include <chrono>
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
		Budget budget;
		budget.limited_ = true;
		budget.cpuEnd_ = ThreadCpu() + time;
		budget.wallEnd_ = Clock::now() + time * kWallFactor;
		return budget;
	}

	// Checked on the thread that made the budget.
	bool spent() const
	{
		return limited_ && (ThreadCpu() >= cpuEnd_ || Clock::now() >= wallEnd_);
	}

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

	static std::chrono::nanoseconds ThreadCpu() { return CpuOf(CLOCK_THREAD_CPUTIME_ID); }
	static std::chrono::nanoseconds ProcessCpu() { return CpuOf(CLOCK_PROCESS_CPUTIME_ID); }

private:
	static constexpr int kWallFactor = 4;

	static std::chrono::nanoseconds CpuOf(clockid_t clock)
	{
		timespec t{};
		clock_gettime(clock, &t);
		return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
	}

	std::chrono::nanoseconds cpuEnd_{};
	Clock::time_point wallEnd_{};
	bool limited_ = false;
};

} // namespace vimbrel::zeda
