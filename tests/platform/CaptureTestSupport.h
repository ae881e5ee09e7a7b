// Collects what a capture stream hands on, for tests that wait on frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Capture.h"

namespace vimbrel::test {

class FrameCollector
{
public:
	struct Sample {
		size_t length;
		std::vector<uint8_t> firstRow; // the first row of bytes handed on (the picture's bottom)
		std::vector<uint8_t> lastRow;
		std::chrono::steady_clock::time_point time;
	};

	explicit FrameCollector(int rowBytes) : rowBytes_(rowBytes) {}

	FrameCallback callback()
	{
		return [this](const uint8_t *frame, size_t length) {
			Sample s{length, {}, {}, std::chrono::steady_clock::now()};
			if (frame && length >= static_cast<size_t>(rowBytes_)) {
				s.firstRow.assign(frame, frame + rowBytes_);
				s.lastRow.assign(frame + length - rowBytes_, frame + length);
			}
			std::lock_guard lock(mutex_);
			samples_.push_back(std::move(s));
			changed_.notify_all();
		};
	}

	// Waits until at least count samples have arrived; fails the test after a generous bound.
	std::vector<Sample> waitFor(size_t count)
	{
		std::unique_lock lock(mutex_);
		const bool arrived = changed_.wait_for(lock, std::chrono::seconds(20),
						       [&] { return samples_.size() >= count; });
		EXPECT_TRUE(arrived) << "only " << samples_.size() << " of " << count << " samples";
		return samples_;
	}

	// Waits until some sample satisfies pred; fails the test after a generous bound.
	template<typename Pred>
	std::vector<Sample> waitUntil(Pred pred)
	{
		std::unique_lock lock(mutex_);
		const bool arrived = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
			return std::any_of(samples_.begin(), samples_.end(), pred);
		});
		EXPECT_TRUE(arrived) << "no matching sample among " << samples_.size();
		return samples_;
	}

	std::vector<Sample> samples()
	{
		std::lock_guard lock(mutex_);
		return samples_;
	}

private:
	const int rowBytes_;
	std::mutex mutex_;
	std::condition_variable changed_;
	std::vector<Sample> samples_; /* guarded by mutex_ */
};

} // namespace vimbrel::test
