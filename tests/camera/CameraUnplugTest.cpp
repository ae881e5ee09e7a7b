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

} // namespace
} // namespace vimbrel::test
