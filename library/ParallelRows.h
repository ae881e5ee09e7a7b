// Loops over rows on OpenCV's workers, with their hand-overs visible to ThreadSanitizer.
#pragma once

#include <atomic>

#include <opencv2/core.hpp>

namespace vimbrel
{

// TBB is not instrumented, so every loop also hands over through this atomic: the caller
// releases it once the loop's body is made, each part acquires it before it reads anything of
// the caller's and releases it when done, and the caller acquires it after the loop. It is one
// object for all loops, so that a part needs no pointer from the caller to reach it.
inline std::atomic<unsigned> g_parallelRowsHandOver{0};

template <typename Body> class ParallelRowsLoop final : public cv::ParallelLoopBody
{
public:
	explicit ParallelRowsLoop(const Body &body) : body_(body) {}

	void operator()(const cv::Range &rows) const override
	{
		(void)g_parallelRowsHandOver.load(std::memory_order_acquire);
		body_(rows);
		g_parallelRowsHandOver.fetch_add(1, std::memory_order_acq_rel);
	}

private:
	const Body &body_;
};

// Runs body(part) for parts of range on OpenCV's workers; all have ended when it returns.
// Nothing is allocated on our side: the loop body lives on the caller's stack.
template <typename Body> void ParallelRows(const cv::Range &range, const Body &body,
                                           double stripes = -1.0)
{
	const ParallelRowsLoop<Body> loop(body);
	g_parallelRowsHandOver.fetch_add(1, std::memory_order_acq_rel);
	cv::parallel_for_(range, loop, stripes);
	(void)g_parallelRowsHandOver.load(std::memory_order_acquire);
}

} // namespace vimbrel
