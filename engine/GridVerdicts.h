// What the grid reader made of its places, told as it reads them to the second look that runs
// beside it: a region where the grid reads a code is not looked at again, as when one ran after
// the other.
#pragma once

#include "Symbol.h"

#include <opencv2/core/types.hpp>

#include <condition_variable>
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
		}
		changed_.notify_all();
	}

	// No more reads: the places not settled are given up. Called however the grid's reads end.
	void finish()
	{
		{
			const std::lock_guard lock(mutex_);
			finished_ = true;
		}
		changed_.notify_all();
	}

	// The second look's side: waits until every place whose crop meets `area` is settled (at
	// most until the grid's reads end), then gives the symbols the grid has read.
	std::vector<Symbol> readsOnceSettled(const cv::Rect &area)
	{
		std::unique_lock lock(mutex_);
		changed_.wait(lock, [&] {
			if (finished_)
				return true;
			if (!known_)
				return false;
			for (size_t place = 0; place < crops_.size(); ++place)
				if (!settled_[place] && (crops_[place] & area).area() > 0)
					return false;
			return true;
		});
		return reads_;
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool known_ = false;             /* guarded by mutex_, as all below */
	bool finished_ = false;
	std::vector<cv::Rect> crops_;
	std::vector<bool> settled_;
	std::vector<Symbol> reads_;
};

} // namespace vimbrel::zeda
