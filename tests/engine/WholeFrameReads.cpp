// Whole frames through the engine's exports.
#include "WholeFrameReads.h"

#include "Zeda.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vimbrel::test
{

namespace
{

std::vector<Read> Records(const cv::Mat &buffer, bool undecoded)
{
	auto block = std::make_unique<BarDecodeBlock>();
	block->width = buffer.cols;
	block->height = buffer.rows;
	block->image = const_cast<unsigned char *>(buffer.ptr<unsigned char>());
	const int count = ZediDecodeMultiBar(block.get());
	std::vector<Read> reads;
	for (int i = 0; i < count; ++i)
		if (undecoded || block->results[i].type != ZEDA_TYPE_NONE)
			reads.emplace_back(block->results[i].type,
			                   block->results[i].text ? block->results[i].text : "");
	std::sort(reads.begin(), reads.end());
	return reads;
}

} // namespace

std::vector<Read> DecodeAll(const cv::Mat &buffer)
{
	return Records(buffer, true);
}

std::vector<Read> DecodedCodes(const cv::Mat &buffer)
{
	return Records(buffer, false);
}

void WholeFrameTest::SetUp()
{
	// Sanitizer builds under load take seconds for an 8 MP frame: the watchdog must not take a
	// slow decode for a hung worker.
	setenv("ZEDA_WORKER_TIMEOUT_MS", "120000", 1);
	ASSERT_EQ(ZediInit("Zeda"), 0);
	for (int type : {1, 5, 6, 9, 7, 33, 36, 32, 34})
		ASSERT_EQ(ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 1), 0);
}

} // namespace vimbrel::test
