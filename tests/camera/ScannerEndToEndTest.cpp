// The scanner's main road on the virtual camera: codes come into view, are reported through the
// decode callback, leave the view and are typed into the window with the keyboard focus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "Settings.h"
#include "Vimbrel.h"
#include "Zeda.h"
#include "platform/Capture.h"
#include "platform/VirtualCamera.h"
#include "scan/ScanState.h"
#include "support/CodeImages.h"
#include "support/FocusedReceiver.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

struct Report {
	std::string code;
	int count;
	int seen;
	bool operator==(const Report &) const = default;
};

[[maybe_unused]] std::ostream &operator<<(std::ostream &out, const Report &r)
{
	return out << "(\"" << r.code << "\", " << r.count << ", " << r.seen << ")";
}

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Report> g_reports; /* guarded by g_mutex */

void OnDecode(const char *code, int count, int seen)
{
	{
		std::lock_guard lock(g_mutex);
		g_reports.push_back({code ? code : "", count, seen});
	}
	g_changed.notify_all();
}

// The reports from the first code on, once they hold a batch end after the codes.
std::vector<Report> WaitForFirstBatch()
{
	std::vector<Report> batch;
	std::unique_lock lock(g_mutex);
	g_changed.wait_for(lock, 60s, [&] {
		batch.clear();
		for (const Report &r : g_reports) {
			if (batch.empty() && r.code.empty())
				continue; // empty passes before the codes came
			batch.push_back(r);
			if (r == Report{"", 0, 0})
				return true;
		}
		return false;
	});
	return batch;
}

// The texts the engine reads from the picture (top row first), in its order.
std::vector<std::string> EngineOrder(const cv::Mat &picture)
{
	cv::Mat grey = BottomUp(picture).clone();
	static BarDecodeBlock block;
	block.width = grey.cols;
	block.height = grey.rows;
	block.image = grey.data;
	const int n = ZediDecodeMultiBar(&block);
	std::vector<std::string> texts;
	for (int i = 0; i < n; ++i)
		if (block.results[i].type != 0)
			texts.emplace_back(block.results[i].text);
	return texts;
}

// Scans the codes of the first virtual camera; with a second camera, slot B streams it and
// is opened, captured and closed over and over while the codes are read and typed.
void ScanAndType(bool withSlotB)
{
	ScopedHome home;
	TempDir images;
	TempDir other;
	g_settings.resetForTest();
	ResetScanStateForTest();
	g_settings.PlayVoice = 0;
	g_settings.cam_width = 1280;
	g_settings.cam_height = 720;

	// Two frames of three codes, then ten empty ones, over and over: the empty view lasts
	// long enough for the batch to end even on a slow machine.
	const cv::Mat codes = MakeFrame(1280, 720, Code128Grid(1280, 720, 3, 3));
	const cv::Mat empty = MakeFrame(1280, 720, {});
	for (int n = 1; n <= 12; ++n) {
		const std::string name = (n < 10 ? "0" : "") + std::to_string(n) + ".png";
		ASSERT_TRUE(cv::imwrite(images.file(name), n <= 2 ? codes : empty));
	}
	ASSERT_TRUE(cv::imwrite(other.file("plain.png"), empty));
	const std::vector<std::string> order = EngineOrder(codes);
	ASSERT_EQ(order.size(), 3u);
	for (int n = 1; n <= 3; ++n)
		EXPECT_NE(std::find(order.begin(), order.end(), GridText(n)), order.end());

	const std::string cameras = images.path() + (withSlotB ? ":" + other.path() : "");
	setenv(VirtualCamera::kEnvironmentVariable, cameras.c_str(), 1);
	VirtualCamera::reset();
	// Each picture stays long enough for several passes.
	VirtualCamera::setFrameRate(2.5);

	FocusedReceiver receiver;
	ASSERT_EQ(receiver.error(), "");
	{
		std::lock_guard lock(g_mutex);
		g_reports.clear();
	}
	Dec_SetDecodeCallBack(OnDecode);
	ASSERT_EQ(Dec_OpenDevice(0), 0);

	const std::string photo = other.file("photos/b.jpg");
	std::atomic<bool> scanned{false};
	std::atomic<int> slotBOpens{0};
	std::thread slotB;
	if (withSlotB) {
		slotB = std::thread([&] {
			while (!scanned) {
				if (QV_BGetVideoFormatCount(0) > 0 && QV_BGetResolutionCount(0, 0) > 0 &&
				    QV_BOpenCamera(0, 0, 640, 480, 0) == 0 &&
				    QV_BCapture(0, photo.c_str()) == 0)
					++slotBOpens;
				QV_BCloseCamera();
			}
		});
	}
	const std::vector<Report> batch = WaitForFirstBatch();
	scanned = true;
	if (slotB.joinable())
		slotB.join();
	Dec_CloseDevice(); // the output thread types what it has before it ends
	const std::u32string typed = receiver.takeTyped(3 * 21, 20s);
	Dec_SetDecodeCallBack(nullptr);
	unsetenv(VirtualCamera::kEnvironmentVariable);
	VirtualCamera::reset();

	const std::vector<Report> expected = {
	    {order[0], 3, 3}, {order[1], 3, 3}, {order[2], 3, 3}, {"", 0, 0}};
	EXPECT_EQ(batch, expected);
	EXPECT_EQ(ToUtf8(typed), order[0] + "\n" + order[1] + "\n" + order[2] + "\n");
	EXPECT_FALSE(receiver.focusWasLost());
	if (withSlotB) {
		EXPECT_GT(slotBOpens, 0);
		EXPECT_FALSE(cv::imread(photo).empty()) << "slot B's capture of its own camera";
	}
}

TEST(ScannerEndToEnd, CodesInViewAreReportedThenTypedWhenTheyLeave)
{
	ScanAndType(false);
}

// Another slot opening and closing its own camera neither stops nor repeats the scanning.
TEST(ScannerEndToEnd, SlotBOpeningAndClosingMeanwhileChangesNothingTyped)
{
	ScanAndType(true);
}

} // namespace
} // namespace vimbrel::test
