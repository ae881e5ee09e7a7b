// The device watch: which notifications reach the camera-status callback, the watch thread's
// start and end through the setters, and the virtual camera's plug state.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "DeviceWatch.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "platform/VirtualCamera.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

// The "lower case" case below expects no call, so the identifier match is case-sensitive and these
// two identifiers must contain upper-case letters; both are expected to reach the callback as the
// first one does.
const std::string kId1 = VIMBREL_CAMERA_TYPE0_ID1;
const std::string kId2 = VIMBREL_CAMERA_TYPE0_ID2;

std::string Lower(std::string s)
{
	// Each char goes through unsigned char before std::tolower, because passing a negative char
	// value is undefined behaviour.
	for (char &c : s)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

std::string UsbName(const std::string &ids)
{
	// The name is a prefix, the identifier text, an instance segment and a braced class. The "no
	// serial" case shows that nothing after the identifier is needed for a match.
	return "\\\\?\\USB#" + ids + "#5&2a1c&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

DeviceChange Arrival(std::string name, int type = kDbtDevtypDeviceInterface)
{
	// The type defaults to a device interface; the "volume" case passes another type to show that
	// only interfaces count.
	return {kDbtDeviceArrival, type, std::move(name)};
}

DeviceChange Removal(std::string name)
{
	return {kDbtDeviceRemoveComplete, kDbtDevtypDeviceInterface, std::move(name)};
}

// What the camera-status callbacks were called with, in order, tagged by callback.
struct Calls {
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<std::string> seen; /* guarded by mutex */

	void add(const std::string &call)
	{
		{
			// The lock is released before notify_all, so a woken waiter can take the mutex at
			// once.
			std::lock_guard lock(mutex);
			seen.push_back(call);
		}
		changed.notify_all();
	}
	bool waitFor(size_t count)
	{
		std::unique_lock lock(mutex);
		// Waits for at least count calls and gives up after 20 s. A lost call then fails the
		// ASSERT instead of hanging the test, and get() afterwards compares the exact list.
		return changed.wait_for(lock, 20s, [&] { return seen.size() >= count; });
	}
	std::vector<std::string> get()
	{
		std::lock_guard lock(mutex);
		return seen;
	}
};
// Global because the callbacks are plain functions taking only an int status and cannot carry a
// context pointer.
Calls g_calls;

void FirstCallback(int status)
{
	g_calls.add("first:" + std::to_string(status));
}
void SecondCallback(int status)
{
	g_calls.add("second:" + std::to_string(status));
}

// The notifications the test hands to the running watch, and how many sources are alive.
struct Channel {
	std::mutex mutex;
	std::condition_variable changed;
	std::deque<DeviceChange> pending; /* guarded by mutex */
	bool woken = false;               /* guarded by mutex */
	// alive goes up in each source's constructor and down in its destructor; made only goes up.
	// Together they show how many watches started and whether the last one ended.
	int alive = 0;                    /* guarded by mutex */
	int made = 0;                     /* guarded by mutex */

	void push(DeviceChange change)
	{
		{
			std::lock_guard lock(mutex);
			pending.push_back(std::move(change));
		}
		changed.notify_all();
	}
	int aliveCount()
	{
		std::lock_guard lock(mutex);
		return alive;
	}
	int madeCount()
	{
		std::lock_guard lock(mutex);
		return made;
	}
};

class ScriptedSource : public DeviceEventSource
{
public:
	explicit ScriptedSource(Channel &channel) : channel_(channel)
	{
		std::lock_guard lock(channel_.mutex);
		++channel_.alive;
		++channel_.made;
	}
	~ScriptedSource() override
	{
		std::lock_guard lock(channel_.mutex);
		--channel_.alive;
	}
	// Blocks until something is pending or wake() was called, then takes the whole queue at once,
	// so changes pushed together arrive as one batch. It never reports failure.
	bool wait(std::vector<DeviceChange> &changes) override
	{
		std::unique_lock lock(channel_.mutex);
		channel_.changed.wait(lock, [&] { return !channel_.pending.empty() || woken_; });
		changes.assign(channel_.pending.begin(), channel_.pending.end());
		channel_.pending.clear();
		// Clearing the flag means one wake() releases only one wait.
		woken_ = false;
		return true;
	}
	void wake() override
	{
		{
			// The flag is set under the channel mutex so that a waiter cannot check its predicate,
			// miss the flag and then sleep through the notify.
			std::lock_guard lock(channel_.mutex);
			woken_ = true;
		}
		channel_.changed.notify_all();
	}

private:
	Channel &channel_;
	// Each source has its own flag; notify_all wakes every waiter on the shared condition, but
	// only the woken source's predicate passes.
	bool woken_ = false; /* guarded by channel_.mutex */
};

class DeviceWatchTest : public ::testing::Test
{
protected:
	DeviceWatchTest()
	{
		// g_calls is global, so each test starts from an empty list. The factory captures this, so
		// every source any watch creates reads this test's channel.
		g_calls.seen.clear();
		SetDeviceEventSourceFactoryForTest(
		    [this] { return std::make_unique<ScriptedSource>(channel); });
	}
	~DeviceWatchTest() override
	{
		// Clearing the callback first ends any running watch before the factory is reset and the
		// channel member is destroyed.
		Dec_SetCheckCameraCallBack(nullptr);
		SetDeviceEventSourceFactoryForTest(nullptr);
	}

	Channel channel;
};

TEST_F(DeviceWatchTest, OnlyInterfacesCarryingAListedIdentifierReachTheCallback)
{
	struct Case {
		const char *what;
		std::vector<DeviceChange> changes;
		std::vector<std::string> calls;
	};
	const std::vector<Case> cases = {
	    {"arrival", {Arrival(UsbName(kId1))}, {"first:1"}},
	    {"removal", {Removal(UsbName(kId1))}, {"first:0"}},
	    {"second identifier", {Arrival(UsbName(kId2))}, {"first:1"}},
	    {"lower case", {Arrival(UsbName(Lower(kId1))), Removal(UsbName(Lower(kId2)))}, {}},
	    {"other camera", {Arrival(UsbName("VID_046D&PID_0825"))}, {}},
	    {"volume", {Arrival(UsbName(kId1), kDbtDevtypVolume)}, {}},
	    {"other event", {{0x8001, kDbtDevtypDeviceInterface, UsbName(kId1)}}, {}},
	    {"no #", {Arrival("USB" + kId1)}, {}},
	    {"# first", {Arrival("#" + kId1 + "#x")}, {}},
	    {"empty", {Arrival("")}, {}},
	    {"cut short", {Arrival("\\\\?\\USB#" + kId1.substr(0, 12))}, {}},
	    {"no serial", {Arrival("\\\\?\\USB#" + kId1)}, {"first:1"}},
	    {"USB and HID interface of one device",
	     {Arrival(UsbName(kId1)),
	      Arrival("\\\\?\\HID#" + kId1 + "&MI_00#7&1b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}")},
	     {"first:1", "first:1"}},
	};
	// The setting is written directly and OnUsbDeviceChange is called by hand, so no thread or
	// source takes part. The handler returns 0 for every change, matched or not.
	g_settings.checkCameraCallBack = FirstCallback; // no watch: the handler alone
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared for each case so that its calls are compared on their own.
		g_calls.seen.clear();
		for (const DeviceChange &change : c.changes)
			EXPECT_EQ(OnUsbDeviceChange(change.event, change), 0);
		EXPECT_EQ(g_calls.get(), c.calls);
	}
	g_settings.checkCameraCallBack = nullptr;
}

TEST_F(DeviceWatchTest, WatchRunsFromSettingToRemovingAndCallsTheNewestCallback)
{
	// Setting a callback starts the watch; the QV_, Bar_ and Dec_ setters are used interchangeably
	// here.
	EXPECT_EQ(QV_SetCheckCameraCallBack(FirstCallback), 0);
	channel.push(Arrival(UsbName(kId1)));
	ASSERT_TRUE(g_calls.waitFor(1));

	// A second callback while the watch runs: no second watch, the new one is called.
	EXPECT_EQ(Bar_SetCheckCameraCallBack(SecondCallback), 0);
	channel.push(Removal(UsbName(kId1)));
	ASSERT_TRUE(g_calls.waitFor(2));
	EXPECT_EQ(g_calls.get(), (std::vector<std::string>{"first:1", "second:0"}));
	// Only one source was ever made, so the second setter kept the running watch and only swapped
	// in the newest callback.
	EXPECT_EQ(channel.madeCount(), 1);

	EXPECT_EQ(Dec_SetCheckCameraCallBack(nullptr), 0);
	// Checked straight after the setter returns, so the setter must have waited for the watch to
	// end.
	EXPECT_EQ(channel.aliveCount(), 0) << "the removal waits for the watch to end";
}

TEST_F(DeviceWatchTest, SettingAndRemovingAtOnceNeverLosesTheEndRequest)
{
	// Each set/remove pair makes one source and leaves none alive. A request to end that arrives
	// before the watch thread starts waiting must still be honoured.
	for (int i = 0; i < 1000; ++i) {
		Dec_SetCheckCameraCallBack(FirstCallback);
		Dec_SetCheckCameraCallBack(nullptr);
	}
	EXPECT_EQ(channel.aliveCount(), 0);
	EXPECT_EQ(channel.madeCount(), 1000);

	// A final set proves the watch still works after the churn.
	Dec_SetCheckCameraCallBack(FirstCallback);
	channel.push(Arrival(UsbName(kId1)));
	ASSERT_TRUE(g_calls.waitFor(1));
	EXPECT_EQ(g_calls.get(), std::vector<std::string>{"first:1"});
}

void RemovingCallback(int status)
{
	// Runs on the watch's own thread. The test passes only if this removal returns instead of
	// waiting for the thread that is calling it.
	Dec_SetCheckCameraCallBack(nullptr);
	g_calls.add("removing:" + std::to_string(status));
}

TEST_F(DeviceWatchTest, RemovalFromInsideTheCallbackEndsTheWatchWithoutHanging)
{
	Dec_SetCheckCameraCallBack(RemovingCallback);
	channel.push(Arrival(UsbName(kId1)));
	ASSERT_TRUE(g_calls.waitFor(1));
	// The next setting replaces the ending watch with a working one.
	Dec_SetCheckCameraCallBack(SecondCallback);
	channel.push(Removal(UsbName(kId1)));
	ASSERT_TRUE(g_calls.waitFor(2));
	EXPECT_EQ(g_calls.get(), (std::vector<std::string>{"removing:1", "second:0"}));
}

// The real source: the virtual camera's image path going and coming back is its unplug and
// replug.
TEST(DeviceWatchRealSourceTest, VirtualCameraPathGoingAndComingBackIsRemovalAndArrival)
{
	// This test has no fixture, so it clears the global list itself. No factory is installed, so
	// the watch uses the real source.
	g_calls.seen.clear();
	TempDir dir;
	const std::string image = dir.path() + "/camera.png";
	const std::string away = dir.path() + "/away.png";
	cv::imwrite(image, cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30)));
	// The variable points the virtual camera at an image file; whether that file exists is the
	// camera's plug state.
	setenv(VirtualCamera::kEnvironmentVariable, image.c_str(), 1);

	Dec_SetCheckCameraCallBack(FirstCallback);
	// Removed under its watch, renamed back, removed and made anew.
	std::filesystem::rename(image, away);
	// Each step waits for its call before the next file change, so the four changes are seen one
	// by one and alternate removal and arrival.
	ASSERT_TRUE(g_calls.waitFor(1));
	std::filesystem::rename(away, image);
	ASSERT_TRUE(g_calls.waitFor(2));
	std::filesystem::remove(image);
	ASSERT_TRUE(g_calls.waitFor(3));
	cv::imwrite(image, cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30)));
	ASSERT_TRUE(g_calls.waitFor(4));
	Dec_SetCheckCameraCallBack(nullptr);
	unsetenv(VirtualCamera::kEnvironmentVariable);

	EXPECT_EQ(g_calls.get(),
	          (std::vector<std::string>{"first:0", "first:1", "first:0", "first:1"}));
}

// Through the kernel's (or udevd's) own notifications: a repeated "add" of the loopback network
// interface, which every Linux system has, comes out as an arrival of that interface.
TEST(DeviceWatchRealSourceTest, UdevNotificationOfAWatchedClassBecomesAnInterfaceArrival)
{
	// The source is used directly with no watch thread, so the test drives wait() itself.
	std::unique_ptr<DeviceEventSource> source = CreateDeviceEventSource();
	ASSERT_TRUE(source);
	// Writing "add" to the uevent file asks the kernel to announce the interface again. This needs
	// privileges, so the test is skipped when the open or the write fails.
	FILE *uevent = std::fopen("/sys/class/net/lo/uevent", "w");
	if (!uevent)
		GTEST_SKIP() << "no permission to announce a device";
	const bool written = std::fputs("add", uevent) >= 0;
	const bool closed = std::fclose(uevent) == 0;
	if (!written || !closed)
		GTEST_SKIP() << "the kernel refused the announcement";
	const auto until = std::chrono::steady_clock::now() + 20s;
	std::vector<DeviceChange> changes;
	bool seen = false;
	while (!seen && std::chrono::steady_clock::now() < until) {
		// Waking before each wait makes the wait return even with no event, so the loop rechecks
		// the 20 s deadline; the sleep gives the notification time to arrive.
		source->wake(); // bounds each wait
		std::this_thread::sleep_for(50ms);
		ASSERT_TRUE(source->wait(changes));
		for (const DeviceChange &c : changes)
			seen = seen || (c.event == kDbtDeviceArrival &&
			                c.deviceType == kDbtDevtypDeviceInterface &&
			                c.name == "\\\\?\\ROOT#NET#lo#{ad498944-762f-11d0-8dcb-00c04fc3358c}");
	}
	EXPECT_TRUE(seen);
}

} // namespace
} // namespace vimbrel::test
