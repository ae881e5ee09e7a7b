// Captures through the whole library on the virtual camera: a photograph and the straightened
// document of a sheet lying turned on a desk.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Settings.h"
#include "Vimbrel.h"
#include "camera/CameraSlot.h"
#include "output/ImageCapture.h"
#include "platform/VirtualCamera.h"
#include "scan/ScanState.h"
#include "support/SheetPictures.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

bool Exists(const std::string &path)
{
	struct stat info;
	return ::stat(path.c_str(), &info) == 0;
}

// Captures until a file comes out: the first frames may not have arrived yet.
bool CaptureWhenStreaming(const std::string &path)
{
	const auto end = std::chrono::steady_clock::now() + 20s;
	while (std::chrono::steady_clock::now() < end) {
		if (Dec_Capture(path.c_str()) != 0)
			return false;
		if (Exists(path))
			return true;
		std::this_thread::sleep_for(20ms);
	}
	return false;
}

TEST(VirtualCameraCapture, APhotographAndTheStraightenedSheetOfAKnownPicture)
{
	ScopedHome home;
	TempDir images, out;
	g_settings.resetForTest();
	ResetScanStateForTest();
	g_settings.PlayVoice = 0;
	g_settings.cam_width = 1280;
	g_settings.cam_height = 720;
	SheetScene scene;
	scene.frame = {1280, 720};
	scene.centre = {640, 360};
	scene.angle = 20;
	const cv::Mat picture = DrawSheet(scene);
	ASSERT_TRUE(cv::imwrite(images.file("sheet.png"), picture));
	setenv(VirtualCamera::kEnvironmentVariable, images.path().c_str(), 1);
	VirtualCamera::reset();

	ASSERT_EQ(Dec_OpenDevice(0), 0);
	const bool photographed = CaptureWhenStreaming(out.file("photo.jpg"));
	g_settings.ScanMode = 1;
	SetCutType(SlotA(), 1);
	// Frames keep coming; the region is there after two of them.
	const auto end = std::chrono::steady_clock::now() + 20s;
	bool found = false;
	while (!found && std::chrono::steady_clock::now() < end) {
		{
			std::lock_guard lock(SlotA().regionMutex);
			found = SlotA().RegionBounds.width > 0;
		}
		if (!found)
			std::this_thread::sleep_for(20ms);
	}
	const int deskewed = Dec_Capture(out.file("sheet.png").c_str());
	SetCutType(SlotA(), 0);
	Dec_CloseDevice();
	unsetenv(VirtualCamera::kEnvironmentVariable);
	VirtualCamera::reset();

	ASSERT_TRUE(photographed);
	const cv::Mat photo = cv::imread(out.file("photo.jpg"));
	ASSERT_EQ(photo.size(), picture.size());
	cv::Mat difference;
	cv::absdiff(photo, picture, difference);
	EXPECT_LT(cv::mean(difference)[0], 4.0);

	ASSERT_TRUE(found);
	EXPECT_EQ(deskewed, 0);
	const cv::Mat sheet = cv::imread(out.file("sheet.png"), cv::IMREAD_GRAYSCALE);
	ASSERT_FALSE(sheet.empty());
	EXPECT_NEAR(sheet.cols, 600, 16);
	EXPECT_NEAR(sheet.rows, 400, 16);
	// Upright and straight: the marker upper left, paper everywhere else inside.
	EXPECT_LT(cv::mean(sheet(cv::Rect(45, 45, 30, 30)))[0], 60);
	EXPECT_GT(cv::mean(sheet(cv::Rect(sheet.cols - 75, sheet.rows - 75, 30, 30)))[0], 220);
	EXPECT_GT(cv::mean(sheet(cv::Rect(12, sheet.rows / 2, sheet.cols - 24, 20)))[0], 220);
}

} // namespace
} // namespace vimbrel::test
