// Camera properties and the settings window: result codes on closed and open slots, ranges and
// values on the virtual camera (whose brightness, contrast and gain change its frames), a
// camera without properties, and the settings program's start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>

#include <opencv2/imgcodecs.hpp>

#include "CameraFixture.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "camera/CameraProperties.h"
#include "camera/CameraSlot.h"
#include "platform/SettingsProgram.h"
#include "platform/VirtualCamera.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

constexpr long kManual = kPropertyFlagManual;
constexpr long kAuto = kPropertyFlagAuto;

// 111 in every field shows whether a call wrote any output.
struct Outputs {
	long min = 111, max = 111, def = 111, value = 111, flags = 111;
};

// GetProc and GetControl read one property of slot A into all five outputs at once.
int GetProc(long property, Outputs &o)
{
	return GetVideoProcParms(SlotA(), property, &o.min, &o.max, &o.def, &o.value, &o.flags);
}

int GetControl(long property, Outputs &o)
{
	return GetCameraCotrolParms(SlotA(), property, &o.min, &o.max, &o.def, &o.value, &o.flags);
}

class CameraPropertiesTest : public CameraTest
{
};

// Both rounds give the same codes: the slot functions answer -1 on a closed slot and the Dec_ and
// Bar_ exports -105, before an open and after a close.
TEST_F(CameraPropertiesTest, EveryOperationOnAClosedSlotIsMinusOne)
{
	oneScanner({{kFourccMjpg, 64, 48}});
	for (int round = 0; round < 2; ++round) {
		SCOPED_TRACE(round == 0 ? "never opened" : "after a close");
		Outputs o;
		EXPECT_EQ(GetProc(kVideoProcBrightness, o), -1);
		EXPECT_EQ(SetVideoProcParms(SlotA(), kVideoProcBrightness, 1, kManual), -1);
		EXPECT_EQ(GetControl(kCameraControlFocus, o), -1);
		EXPECT_EQ(SetCameraCotrolParms(SlotA(), kCameraControlFocus, 1, kManual), -1);
		EXPECT_EQ(ShowCameraSettingWindow(SlotA()), -1);
		EXPECT_EQ(Dec_ShowVideoSettingWindow(), -105);
		EXPECT_EQ(Bar_ShowCameraSettingWindow(), -105);
		EXPECT_EQ(o.value, 111) << "outputs untouched";
		ASSERT_EQ(Dec_OpenDevice(0), 0);
		Dec_CloseDevice();
	}
}

// The fake camera has no properties: reading a video-proc property gives -100, setting it and both
// control calls give -2, and no output is written.
TEST_F(CameraPropertiesTest, CameraWithoutPropertiesOrSettingsWindow)
{
	oneScanner({{kFourccMjpg, 64, 48}});
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	Outputs o;
	EXPECT_EQ(GetProc(kVideoProcBrightness, o), -100);
	EXPECT_EQ(SetVideoProcParms(SlotA(), kVideoProcBrightness, 1, kManual), -2);
	EXPECT_EQ(GetControl(kCameraControlFocus, o), -2);
	EXPECT_EQ(SetCameraCotrolParms(SlotA(), kCameraControlFocus, 1, kManual), -2);
	EXPECT_EQ(ShowCameraSettingWindow(SlotA()), -100);
	EXPECT_EQ(Dec_ShowVideoSettingWindow(), -105);
	EXPECT_EQ(o.min, 111);
}

class VirtualCameraPropertiesTest : public CameraTest
{
protected:
	// Writes a 640x480 picture of grey 100, points the virtual camera at it and drops the fake, so
	// the slot opens the virtual camera at that size.
	VirtualCameraPropertiesTest()
	{
		// A plain mid-grey picture: grey 100 everywhere.
		cv::imwrite(image_, cv::Mat(480, 640, CV_8UC3, cv::Scalar(100, 100, 100)));
		setenv(VirtualCamera::kEnvironmentVariable, image_.c_str(), 1);
		VirtualCamera::reset();
		SetCaptureSystemForTest(nullptr);
		g_settings.cam_width = 640;
		g_settings.cam_height = 480;
	}
	~VirtualCameraPropertiesTest() override
	{
		// Closed before the fake returns, so no open slot outlives the virtual camera's
		// environment.
		Dec_CloseDevice();
		SetCaptureSystemForTest(&fake);
		unsetenv(VirtualCamera::kEnvironmentVariable);
		VirtualCamera::reset();
	}

private:
	// Declared before image_, whose initializer uses dir_.path().
	TempDir dir_;
	std::string image_ = dir_.path() + "/grey.png";
};

// Brightness ranges -64 to 64, default and value 0, manual; 40 is accepted and read back, while 65
// (out of range) and hue (missing) both give -3.
TEST_F(VirtualCameraPropertiesTest, RangesValuesAndRefusals)
{
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	Outputs o;
	ASSERT_EQ(GetProc(kVideoProcBrightness, o), 0);
	EXPECT_EQ(std::vector<long>({o.min, o.max, o.def, o.value, o.flags}),
	          std::vector<long>({-64, 64, 0, 0, kManual}));

	EXPECT_EQ(SetVideoProcParms(SlotA(), kVideoProcBrightness, 40, kManual), 0);
	EXPECT_EQ(SetVideoProcParms(SlotA(), kVideoProcBrightness, 65, kManual), -3) << "range";
	EXPECT_EQ(SetVideoProcParms(SlotA(), kVideoProcHue, 1, kManual), -3) << "missing";
	ASSERT_EQ(GetProc(kVideoProcBrightness, o), 0);
	EXPECT_EQ(o.value, 40);

	Outputs missing;
	// A missing video-proc property reads -100 and leaves the outputs alone, unlike a missing
	// camera control, which reads -3.
	EXPECT_EQ(GetProc(kVideoProcHue, missing), -100);
	EXPECT_EQ(missing.min, 111) << "no range was read";

	// Exposure ranges -13 to -1, default and value -6, in auto mode; focus set to 100 manually
	// reads back 100 and manual.
	ASSERT_EQ(GetControl(kCameraControlExposure, o), 0);
	EXPECT_EQ(std::vector<long>({o.min, o.max, o.def, o.value, o.flags}),
	          std::vector<long>({-13, -1, -6, -6, kAuto}));
	EXPECT_EQ(SetCameraCotrolParms(SlotA(), kCameraControlFocus, 100, kManual), 0);
	ASSERT_EQ(GetControl(kCameraControlFocus, o), 0);
	EXPECT_EQ(o.value, 100);
	EXPECT_EQ(o.flags, kManual);
	EXPECT_EQ(GetControl(kCameraControlZoom, missing), -3);
	EXPECT_EQ(SetCameraCotrolParms(SlotA(), kCameraControlZoom, 1, kManual), -3);

	// The virtual camera has no settings window.
	EXPECT_EQ(ShowCameraSettingWindow(SlotA()), -100);
	EXPECT_EQ(Dec_ShowVideoSettingWindow(), -105);
}

TEST_F(VirtualCameraPropertiesTest, BrightnessContrastAndGainChangeTheFrames)
{
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	// The first frames must show the plain grey 100 before any property changes.
	ASSERT_TRUE(decoder.waitForImageStarting({100, 100}));
	struct Case {
		long property;
		long value;
		long defaultValue;
		uint8_t grey;
	};
	// Each case sets a value, waits for a frame whose first two bytes are the expected grey, then
	// restores the default and waits for 100 again: brightness 64 gives 228, -50 gives 0, contrast
	// 64 against its default 32 and gain 50 give 200.
	for (const Case c : {Case{kVideoProcBrightness, 64, 0, 228}, Case{kVideoProcBrightness, -50, 0, 0},
	                     Case{kVideoProcContrast, 64, 32, 200}, Case{kVideoProcGain, 50, 0, 200}}) {
		SCOPED_TRACE(c.property);
		ASSERT_EQ(SetVideoProcParms(SlotA(), c.property, c.value, kManual), 0);
		EXPECT_TRUE(decoder.waitForImageStarting({c.grey, c.grey}));
		ASSERT_EQ(SetVideoProcParms(SlotA(), c.property, c.defaultValue, kManual), 0);
		EXPECT_TRUE(decoder.waitForImageStarting({100, 100}));
	}
}

// A stand-in settings program that records its arguments and takes a moment to be closed.
class SettingsProgramTest : public ::testing::Test
{
protected:
	SettingsProgramTest()
	{
		const char *path = std::getenv("PATH");
		oldPath_ = path ? path : "";
		std::ofstream script(dir_.path() + "/qv4l2");
		script << "#!/bin/sh\n/bin/sleep 0.3\nfor a in \"$@\"; do echo \"$a\"; done > " << args()
		       << "\n";
		script.close();
		std::filesystem::permissions(dir_.path() + "/qv4l2",
		                             std::filesystem::perms::owner_all);
	}
	// PATH is restored, as onlyStandIn replaces it for the whole process.
	~SettingsProgramTest() override { setenv("PATH", oldPath_.c_str(), 1); }

	std::string args() const { return dir_.path() + "/args"; }
	void onlyStandIn() { setenv("PATH", dir_.path().c_str(), 1); }

	TempDir dir_;
	std::string oldPath_;
};

TEST_F(SettingsProgramTest, DeviceNodeIsOneArgumentAndTheCallWaitsForTheProgram)
{
	onlyStandIn();
	// The node holds a shell command after a semicolon; the file touch would make must not appear,
	// and args shows the node whole in one --device= argument.
	const std::string node = "/dev/video0; touch " + dir_.path() + "/owned";
	EXPECT_EQ(RunCameraSettingsProgram(node), CaptureStatus::Ok);
	// Written when the program ended, so the call waited for it.
	EXPECT_EQ(ReadFile(args()), "--device=" + node + "\n");
	EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/owned"));
}

TEST_F(SettingsProgramTest, MissingProgramOrNodeIsNoSettingsWindow)
{
	setenv("PATH", (dir_.path() + "/nowhere").c_str(), 1);
	EXPECT_EQ(RunCameraSettingsProgram("/dev/video0"), CaptureStatus::NotSupported);
	onlyStandIn();
	EXPECT_EQ(RunCameraSettingsProgram(""), CaptureStatus::NotSupported);
	EXPECT_FALSE(std::filesystem::exists(args()));
}

// A settings program that never closes, not even when asked to, on a scanner camera with a
// device node.
class SettingsWindowCloseTest : public CameraTest
{
protected:
	SettingsWindowCloseTest()
	{
		const char *path = std::getenv("PATH");
		oldPath_ = path ? path : "";
		std::ofstream script(dir_.path() + "/qv4l2");
		// The script ignores TERM, INT and HUP, writes its pid to a .new file and moves it into
		// place so waitForProgram never reads a half-written pid, then loops forever.
		script << "#!/bin/sh\ntrap '' TERM INT HUP\necho $$ > " << pidFile()
		       << ".new\n/bin/mv " << pidFile() << ".new " << pidFile()
		       << "\nwhile :; do /bin/sleep 1; done\n";
		script.close();
		std::filesystem::permissions(dir_.path() + "/qv4l2",
		                             std::filesystem::perms::owner_all);
		setenv("PATH", dir_.path().c_str(), 1);
	}
	~SettingsWindowCloseTest() override { setenv("PATH", oldPath_.c_str(), 1); }

	std::string pidFile() const { return dir_.path() + "/pid"; }
	// The program's process id once it runs; 0 when it did not start within the bound.
	pid_t waitForProgram() const
	{
		// Polls every 10 ms for up to 20 s.
		const auto end = std::chrono::steady_clock::now() + 20s;
		while (std::chrono::steady_clock::now() < end) {
			if (std::filesystem::exists(pidFile()))
				return static_cast<pid_t>(std::stol(ReadFile(pidFile())));
			std::this_thread::sleep_for(10ms);
		}
		return 0;
	}

	TempDir dir_;
	std::string oldPath_;
};

// While the window is up the slot's lock is free; the close goes ahead at once, stops scanning
// and typing, and ends the window, so the call returns.
TEST_F(SettingsWindowCloseTest, TheCloseEndsAWindowThatNeverClosesAndWaitsForNoneOfIt)
{
	g_settings.cam_width = 640;
	g_settings.cam_height = 480;
	oneScanner({{kFourccMjpg, 640, 480}});
	fake.settingsNode = "/dev/video-scanner";
	decoder.setRecords({{"12345678901234567890", {10, 90, 90, 10}, {10, 10, 50, 50}}});
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	// Run on its own thread, since the call blocks while the settings program runs.
	std::future<int> shown = std::async(std::launch::async, Dec_ShowVideoSettingWindow);
	pid_t program = 0;
	// A window the library failed to end must not outlive the test (nor block its end).
	struct Reaper {
		pid_t &pid;
		~Reaper()
		{
			if (pid > 0 && kill(pid, 0) == 0) {
				kill(-pid, SIGKILL);
				kill(pid, SIGKILL);
			}
		}
	} reaper{program};
	program = waitForProgram();
	ASSERT_GT(program, 0) << "the settings program did not start";
	EXPECT_EQ(shown.wait_for(100ms), std::future_status::timeout) << "the call waits for it";

	// While the window is up scanning goes on: a delivered frame brings a second decode call.
	ASSERT_TRUE(fake.deliver(Frame(640, 480, 9, 9, 9)));
	ASSERT_TRUE(decoder.waitForCalls(2));
	// The close returns 0 while the program still runs; afterwards the decode count and the typed
	// keys must not change.
	EXPECT_EQ(Dec_CloseDevice(), 0);
	const int calls = decoder.calls();
	// The batch the close cut short, and nothing after it.
	EXPECT_EQ(keys.take(), "12345678901234567890\n");
	ASSERT_EQ(shown.wait_for(10s), std::future_status::ready) << "the window outlived the close";
	EXPECT_EQ(shown.get(), 0);
	EXPECT_NE(kill(program, 0), 0) << "the settings program still runs";
	EXPECT_EQ(decoder.calls(), calls);
	EXPECT_EQ(keys.take(), "");
}

} // namespace
} // namespace vimbrel::test
