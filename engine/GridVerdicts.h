// What the grid reader made of its places, told as it reads them to the second look that runs
// beside it: a region where the grid reads a code is not looked at again (or no longer), as when
// one ran after the other.
#pragma once

#include "Symbol.h"

#include <opencv2/core/types.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vimbrel::zeda {

class GridVerdicts
{
public:
	// The grid's side. The crops of the places it is to read, told once before it reads them.
	void placesToRead(std::vector<cv::Rect> crops)
	{
		{
			const std::lock_guard lock(mutex_);
			crops_ = std::move(crops);
			settled_.assign(crops_.size(), false);
			known_ = true;
			++changes_;
		}
		changed_.notify_all();
	}

	// A place read (`read` its symbol) or given up (null).
	void settled(size_t place, const Symbol *read)
	{
		{
			const std::lock_guard lock(mutex_);
			if (place < settled_.size())
				settled_[place] = true;
			if (read)
				reads_.push_back(*read);
			++changes_;
		}
		changed_.notify_all();
	}

	// No more reads: the places not settled are given up. Called however the grid's reads end.
	void finish()
	{
		{
			const std::lock_guard lock(mutex_);
			finished_ = true;
			++changes_;
		}
		changed_.notify_all();
	}

	// The second look's side. The symbols read so far, and the count of changes they come with.
	std::vector<Symbol> reads(uint64_t &changes) const
	{
		const std::lock_guard lock(mutex_);
		changes = changes_;
		return reads_;
	}

	// True while a place whose crop meets `area` may still give a symbol.
	bool pendingOn(const cv::Rect &area) const
	{
		const std::lock_guard lock(mutex_);
		if (finished_)
			return false;
		if (!known_)
			return true;
		for (size_t place = 0; place < crops_.size(); ++place)
			if (!settled_[place] && (crops_[place] & area).area() > 0)
				return true;
		return false;
	}

	// Waits for a change after `changes` (at most until the grid's reads end).
	void waitPast(uint64_t changes) const
	{
		std::unique_lock lock(mutex_);
		changed_.wait(lock, [&] { return finished_ || changes_ > changes; });
	}

private:
	mutable std::mutex mutex_;
	mutable std::condition_variable changed_;
	uint64_t changes_ = 0; /* guarded by mutex_, as all below */
	bool known_ = false;
	bool finished_ = false;
	std::vector<cv::Rect> crops_;
	std::vector<bool> settled_;
	std::vector<Symbol> reads_;
};

} // namespace vimbrel::zeda
