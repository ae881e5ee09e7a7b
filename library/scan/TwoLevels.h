// Otsu's two levels of a grey image, as cv::threshold makes them, and the histogram they come from.
#pragma once

#include <atomic>
#include <cstdint>

#include <opencv2/core.hpp>

namespace vimbrel
{

// A histogram that the parts of a parallel loop add their counts to.
class SharedLevels
{
public:
	SharedLevels();
	void copyTo(int histogram[256]) const;
	std::atomic<int> counts[256];
};

// Counts of grey values: one part's, added to the shared histogram once at the part's end, or
// a whole image's.
class LevelTally
{
public:
	void add(const uint8_t *row, int width);
	void addTo(SharedLevels &shared) const;
	void copyTo(int histogram[256]) const;

private:
	// Four tables so that runs of one value do not wait on one counter.
	int counts_[4][256] = {};
};

// The histogram of an 8-bit one-channel image (or part of one).
void CountLevels(const cv::Mat &grey, int histogram[256]);
// The level cv::threshold(THRESH_OTSU) chooses for an image of total pixels with this histogram.
int OtsuLevelOf(const int histogram[256], int total);

// bright := 255 where grey is above level, else 0 (cv::threshold's THRESH_BINARY); dark, when
// given, the inverse. The outputs are made at grey's size unless they already have it (so a
// part of a larger image can be written in place).
void SplitAtLevel(const cv::Mat &grey, int level, cv::Mat &bright, cv::Mat *dark = nullptr);

} // namespace vimbrel
