// The whole unplug and replug flow on the virtual camera: its image path goes away while slot A
// scans, and comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "CameraFixture.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "platform/VirtualCamera.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<int> g_statuses; /* guarded by g_mutex */

void OnCameraStatus(int status)
{
	{
		std::lock_guard lock(g_mutex);
		g_statuses.push_back(status);
	}
	g_changed.notify_all();
}

bool WaitForStatus(int status)
{
	std::unique_lock lock(g_mutex);
	return g_changed.wait_for(lock, 30s, [&] {
		return std::find(g_statuses.begin(), g_statuses.end(), status) != g_statuses.end();
	});
}

class CameraUnplugTest : public CameraTest
{
protected:
	CameraUnplugTest()
	{
		{
			std::lock_guard lock(g_mutex);
			g_statuses.clear();
		}
		cv::imwrite(image_, cv::Mat(480, 640, CV_8UC3, cv::Scalar(100, 100, 100)));
		setenv(VirtualCamera::kEnvironmentVariable, image_.c_str(), 1);
		VirtualCamera::reset();
		VirtualCamera::setFrameRate(60);
		SetCaptureSystemForTest(nullptr);
		g_settings.cam_width = 640;
		g_settings.cam_height = 480;
	}
	~CameraUnplugTest() override
	{
		Dec_SetCheckCameraCallBack(nullptr);
		Dec_CloseDevice();
		SetCaptureSystemForTest(&fake);
		unsetenv(VirtualCamera::kEnvironmentVariable);
		VirtualCamera::reset();
	}

	TempDir dir_;
	std::string image_ = dir_.path() + "/grey.png";
};

TEST_F(CameraUnplugTest, PathGoneReportsRemovalThenFailedReadsAndBackReportsArrival)
{
	Dec_SetCheckCameraCallBack(OnCameraStatus);
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	ASSERT_TRUE(decoder.waitForCalls(1));

	std::filesystem::rename(image_, image_ + ".away");
	EXPECT_TRUE(WaitForStatus(0)) << "removal";
	EXPECT_EQ(Dec_GetDeviceStatus(), 0) << "no scanner camera listed";
	// The stream of a pulled-out camera: every 31st failed read is reported.
	EXPECT_TRUE(WaitForStatus(2)) << "failed reads";
	EXPECT_TRUE(logHas("read data error num1:1"));

	// The host answers 0 by closing and 1 by opening again.
	Dec_CloseDevice();
	std::filesystem::rename(image_ + ".away", image_);
	EXPECT_TRUE(WaitForStatus(1)) << "arrival";
	const int calls = decoder.calls();
	EXPECT_EQ(Dec_GetDeviceStatus(), 1);
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	EXPECT_TRUE(decoder.waitForCalls(calls + 1)) << "scanning again";
}

// Three codes counted, then the camera pulled out: the host's close types them once, and the
// camera's return brings no second typing and no stale batch end.
TEST_F(CameraUnplugTest, BatchCutShortByAnUnplugIsTypedOnce)
{
	g_settings.SendIntervalType = 1;
	decoder.setRecords({{"12345678901234567890", {10, 90, 90, 10}, {10, 10, 50, 50}},
	                    {"22345678901234567890", {10, 90, 90, 10}, {110, 110, 150, 150}},
	                    {"32345678901234567890", {10, 90, 90, 10}, {210, 210, 250, 250}}});
	Dec_SetCheckCameraCallBack(OnCameraStatus);
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	ASSERT_TRUE(decoder.waitForCalls(2));

	std::filesystem::rename(image_, image_ + ".away");
	EXPECT_TRUE(WaitForStatus(0)) << "removal";
	EXPECT_EQ(keys.take(), "") << "the batch is still in view on the last frame";
	Dec_CloseDevice();
	const std::string batch = "12345678901234567890,22345678901234567890,32345678901234567890\n";
	EXPECT_EQ(keys.take(), batch);

	decoder.setRecords({});
	std::filesystem::rename(image_ + ".away", image_);
	EXPECT_TRUE(WaitForStatus(1)) << "arrival";
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	ASSERT_TRUE(decoder.waitForCalls(decoder.calls() + 6));
	Dec_CloseDevice();
	EXPECT_EQ(keys.take(), "");
}

} // namespace
} // namespace vimbrel::test
