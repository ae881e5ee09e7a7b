// Loops over rows on OpenCV's workers, with their hand-overs visible to ThreadSanitizer.
#pragma once

#include <atomic>

#include <opencv2/core.hpp>

namespace vimbrel
{

// Runs body(part) for parts of range on OpenCV's workers (TBB); all have ended when it returns.
// TBB is not instrumented, so the start and the end of each part also pass through an atomic:
// what the caller wrote before is seen by the parts, what they wrote is seen after the return.
// The loop's std::function holds the two references without allocating.
template <typename Body> void ParallelRows(const cv::Range &range, const Body &body,
                                           double stripes = -1.0)
{
	std::atomic<int> handOver{0};
	handOver.store(1, std::memory_order_release);
	const auto part = [&handOver, &body](const cv::Range &rows) {
		(void)handOver.load(std::memory_order_acquire);
		body(rows);
		handOver.fetch_add(1, std::memory_order_acq_rel);
	};
	cv::parallel_for_(range, part, stripes);
	(void)handOver.load(std::memory_order_acquire);
}

} // namespace vimbrel
