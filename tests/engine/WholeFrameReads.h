// Whole frames through the engine's exports, as the frame tests read them: the engine started
// with every symbology, and every record of one pass.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

namespace vimbrel::test
{

using Read = std::pair<int, std::string>; // type, text

// Every record of one pass over a bottom-up buffer, sorted; a region found but not decoded has
// no type and an empty text.
std::vector<Read> DecodeAll(const cv::Mat &buffer);
// The same without the regions not decoded.
std::vector<Read> DecodedCodes(const cv::Mat &buffer);

// Starts the engine with every symbology enabled.
class WholeFrameTest : public ::testing::Test
{
protected:
	void SetUp() override;
};

} // namespace vimbrel::test
