#include "LocalThreshold.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace vimbrel::zeda {

namespace {

constexpr int kBlock = 8;
// A block whose grey values span no more than this holds no edge: it is taken for plain
// background, or for the inside of a dark area its neighbours already see.
constexpr int kMinDynamicRange = 24;

struct Blocks {
	int across;
	int down;
	std::vector<int> sum;
	std::vector<uint8_t> min;
	std::vector<uint8_t> max;
};

bool HasEdge(const Blocks &blocks, size_t i)
{
	return blocks.max[i] - blocks.min[i] > kMinDynamicRange;
}

// The last block of a row or column overlaps the one before it rather than leaving the picture.
int BlockStart(int index, int extent)
{
	return std::min(index * kBlock, extent - kBlock);
}

// Sum, darkest and lightest value of the blocks in block rows [first, end). Column by column
// over a block's eight rows first, so that the loops run over whole rows.
void MeasureBlocks(const uint8_t *image, int width, int height, int first, int end,
                   Blocks &blocks)
{
	const size_t w = static_cast<size_t>(width);
	std::vector<uint16_t> sum(w);
	std::vector<uint8_t> low(w);
	std::vector<uint8_t> high(w);
	for (int by = first; by < end; ++by) {
		const uint8_t *row = image + static_cast<size_t>(BlockStart(by, height)) * w;
		std::copy_n(row, w, sum.begin());
		std::copy_n(row, w, low.begin());
		std::copy_n(row, w, high.begin());
		for (int dy = 1; dy < kBlock; ++dy) {
			row += w;
			for (size_t x = 0; x < w; ++x) {
				sum[x] = static_cast<uint16_t>(sum[x] + row[x]);
				low[x] = std::min(low[x], row[x]);
				high[x] = std::max(high[x], row[x]);
			}
		}
		for (int bx = 0; bx < blocks.across; ++bx) {
			const size_t left = static_cast<size_t>(BlockStart(bx, width));
			int total = 0;
			uint8_t darkest = 255;
			uint8_t lightest = 0;
			for (size_t x = left; x < left + kBlock; ++x) {
				total += sum[x];
				darkest = std::min(darkest, low[x]);
				lightest = std::max(lightest, high[x]);
			}
			const size_t i = static_cast<size_t>(by) * static_cast<size_t>(blocks.across) +
			                 static_cast<size_t>(bx);
			blocks.sum[i] = total;
			blocks.min[i] = darkest;
			blocks.max[i] = lightest;
		}
	}
}

// Each block's black point; a plain block borrows from the blocks above and to its left, so
// this runs in block order.
std::vector<int> BlackPoints(const Blocks &blocks)
{
	const size_t across = static_cast<size_t>(blocks.across);
	std::vector<int> points(blocks.sum.size());
	for (size_t y = 0; y < static_cast<size_t>(blocks.down); ++y) {
		for (size_t x = 0; x < across; ++x) {
			const size_t i = y * across + x;
			int point = blocks.sum[i] / (kBlock * kBlock);
			if (!HasEdge(blocks, i)) {
				point = blocks.min[i] / 2;
				if (y > 0 && x > 0) {
					const int neighbours = (points[i - across] + 2 * points[i - 1] +
					                        points[i - across - 1]) /
					                       4;
					if (blocks.min[i] < neighbours)
						point = neighbours;
				}
			}
			points[i] = point;
		}
	}
	return points;
}

// Thresholds the pixels of block rows [first, end) at the mean black point of the 5x5 blocks
// around each block (moved inwards at the picture's edges).
void ThresholdBlocks(const uint8_t *image, int width, int height, const Blocks &blocks,
                     const std::vector<int> &points, int first, int end, uint8_t *out)
{
	const size_t w = static_cast<size_t>(width);
	std::vector<uint8_t> limit(w);
	for (int by = first; by < end; ++by) {
		const int cy = std::clamp(by, 2, blocks.down - 3);
		for (int bx = 0; bx < blocks.across; ++bx) {
			const int cx = std::clamp(bx, 2, blocks.across - 3);
			int sum = 0;
			for (int dy = -2; dy <= 2; ++dy) {
				const int *row = points.data() + static_cast<size_t>(cy + dy) *
				                                     static_cast<size_t>(blocks.across);
				for (int dx = -2; dx <= 2; ++dx)
					sum += row[cx + dx];
			}
			const auto level = static_cast<uint8_t>(std::min(255, sum / 25));
			std::fill_n(limit.begin() + BlockStart(bx, width), kBlock, level);
		}
		const size_t top = static_cast<size_t>(BlockStart(by, height));
		for (size_t y = top; y < top + kBlock; ++y) {
			const uint8_t *in = image + y * w;
			uint8_t *o = out + y * w;
			for (size_t x = 0; x < w; ++x)
				o[x] = in[x] <= limit[x] ? 0 : 255;
		}
	}
}

// Two plain blocks side by side whose levels differ meet at an edge: a code drawn on the block
// grid (a module of eight pixels) has no edge inside any block.
bool EdgeBetween(const Blocks &blocks, size_t i, size_t j)
{
	return std::abs(blocks.sum[i] - blocks.sum[j]) > kMinDynamicRange * kBlock * kBlock;
}

// Two blocks side by side or one above the other that both hold edges, or an edge between them.
bool NeighbouringEdges(const Blocks &blocks)
{
	const size_t across = static_cast<size_t>(blocks.across);
	const size_t count = blocks.sum.size();
	for (size_t i = 0; i < count; ++i) {
		const bool right = (i + 1) % across != 0;
		const bool below = i + across < count;
		if ((right && EdgeBetween(blocks, i, i + 1)) ||
		    (below && EdgeBetween(blocks, i, i + across)))
			return true;
		if (!HasEdge(blocks, i))
			continue;
		if (right && HasEdge(blocks, i + 1))
			return true;
		if (below && HasEdge(blocks, i + across))
			return true;
	}
	return false;
}

// Runs `work(first, end)` over block rows [0, rows), split among threads when `parallel`; more
// than four parts only add start-up and memory traffic.
template <typename Work> void ForBlockRows(int rows, bool parallel, Work work)
{
	const int cores = static_cast<int>(std::thread::hardware_concurrency());
	const int parts = parallel ? std::clamp(cores / 2, 1, 4) : 1;
	std::vector<std::future<void>> others;
	for (int p = 1; p < parts; ++p)
		others.push_back(
		    std::async(std::launch::async, work, rows * p / parts, rows * (p + 1) / parts));
	work(0, rows / parts);
	for (std::future<void> &other : others)
		other.get();
}

} // namespace

bool LocalThreshold(const unsigned char *image, int width, int height, unsigned char *out,
                    bool parallel)
{
	Blocks blocks;
	blocks.across = (width + kBlock - 1) / kBlock;
	blocks.down = (height + kBlock - 1) / kBlock;
	const size_t count = static_cast<size_t>(blocks.across) * static_cast<size_t>(blocks.down);
	blocks.sum.resize(count);
	blocks.min.resize(count);
	blocks.max.resize(count);
	ForBlockRows(blocks.down, parallel, [&](int first, int end) {
		MeasureBlocks(image, width, height, first, end, blocks);
	});
	const std::vector<int> points = BlackPoints(blocks);
	// A last block row that overlaps the one above is written after it, as a single pass would.
	const int overlapping = height % kBlock != 0 ? 1 : 0;
	ForBlockRows(blocks.down - overlapping, parallel, [&](int first, int end) {
		ThresholdBlocks(image, width, height, blocks, points, first, end, out);
	});
	if (overlapping)
		ThresholdBlocks(image, width, height, blocks, points, blocks.down - 1, blocks.down,
		                out);
	return NeighbouringEdges(blocks);
}

} // namespace vimbrel::zeda
