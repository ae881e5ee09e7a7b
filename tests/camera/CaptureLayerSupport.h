// What the capture layer's tests share: a scripted capture service whose devices note what was
// done to them, and bottom-up frames whose rows tell where they came from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "FakeCaptureSystem.h"

namespace vimbrel::test
{

// Notes "open N", "format N WxH CODE", "start N", "stop N" in the order they happen, and
// refuses the formats in `refused` as a camera that cannot deliver them would.
class NotingCaptureSystem : public CaptureSystem
{
public:
	explicit NotingCaptureSystem(FakeCaptureSystem &inner) : inner_(inner) {}

	CaptureStatus listDevices(std::vector<CaptureDeviceInfo> &devices) override;
	CaptureStatus openDevice(int position, std::unique_ptr<CaptureDevice> &device) override;

	std::vector<std::string> events();
	// The events that match the prefix ("start", "format 0", ...).
	std::vector<std::string> events(const std::string &prefix);
	void clear();
	void note(const std::string &event);

	std::set<uint32_t> refused; // set by the test before use

private:
	FakeCaptureSystem &inner_;
	std::mutex mutex_;
	std::vector<std::string> events_; /* guarded by mutex_ */
};

// A bottom-up BGR frame: the byte at sample row r, column byte c is (seed + 7 r + c) mod 256.
std::vector<uint8_t> RowCodedFrame(int width, int height, int seed);
// Whether image (top row first) is that frame.
::testing::AssertionResult IsFrame(const cv::Mat &image, int width, int height, int seed);

} // namespace vimbrel::test
