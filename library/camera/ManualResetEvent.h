// An event that stays signalled until it is reset: the frame-waiting signal of the capture layer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vimbrel
{

class ManualResetEvent
{
public:
	void set()
	{
		{
			std::lock_guard lock(mutex_);
			signalled_ = true;
		}
		condition_.notify_all();
	}

	void reset()
	{
		std::lock_guard lock(mutex_);
		signalled_ = false;
	}

	bool isSet() const
	{
		std::lock_guard lock(mutex_);
		return signalled_;
	}

	// True when the event is (or becomes) signalled before the deadline.
	bool waitUntil(std::chrono::steady_clock::time_point deadline)
	{
		std::unique_lock lock(mutex_);
		return condition_.wait_until(lock, deadline, [this] { return signalled_; });
	}

private:
	mutable std::mutex mutex_;
	std::condition_variable condition_;
	bool signalled_ = false; /* guarded by mutex_ */
};

} // namespace vimbrel
