// Latency of the main road: from the first frame that shows a new code to the decode callback
// that reports it. Frames come at 15 a second from a scripted camera; the real engine decodes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "Settings.h"
#include "Vimbrel.h"
#include "camera/FakeCaptureSystem.h"
#include "scan/KeyboardOutput.h"
#include "scan/ScanState.h"
#include "support/CodeImages.h"

namespace
{

using namespace vimbrel;
using namespace vimbrel::test;
using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_changed;
std::string g_lastCode;         /* guarded by g_mutex */
bool g_batchEnded = false;      /* guarded by g_mutex */
Clock::time_point g_reportTime; /* guarded by g_mutex */

void OnDecode(const char *code, int count, int seen)
{
	const Clock::time_point now = Clock::now();
	std::lock_guard lock(g_mutex);
	if (code && *code) {
		g_lastCode = code;
		g_reportTime = now;
	} else if (count == 0 && seen == 0) {
		g_batchEnded = true;
	}
	g_changed.notify_all();
}

// A bottom-up BGR frame of the picture, as the capture service hands frames on.
std::vector<uint8_t> CameraFrame(const cv::Mat &picture)
{
	cv::Mat colour;
	cv::cvtColor(BottomUp(picture), colour, cv::COLOR_GRAY2BGR);
	return std::vector<uint8_t>(colour.data, colour.data + colour.total() * colour.elemSize());
}

void BM_NewCodeToCallback(benchmark::State &state)
{
	const int width = static_cast<int>(state.range(0));
	const int height = static_cast<int>(state.range(1));
	g_settings.resetForTest();
	g_settings.cam_width = width;
	g_settings.cam_height = height;
	g_settings.PlayVoice = 0;
	g_settings.OutputToCursor = 0;

	FakeCaptureSystem camera;
	camera.cameras = {{ScannerPath(ScannerIds()), "Scanner", {{kFourccMjpg, width, height}}}};
	SetCaptureSystemForTest(&camera);

	const std::vector<uint8_t> empty = CameraFrame(MakeFrame(width, height, {}));
	std::vector<std::vector<uint8_t>> withCode;
	for (int n = 1; n <= 4; ++n) {
		PlacedCode code{CodeKind::Code128, GridText(n), width / 2, height / 2};
		code.module = std::max(2, width / 800);
		code.barHeight = height / 6;
		withCode.push_back(CameraFrame(MakeFrame(width, height, {code})));
	}

	Dec_SetDecodeCallBack(OnDecode);
	if (Dec_OpenDevice(0) != 0) {
		state.SkipWithError("the scripted camera did not open");
		return;
	}

	// The camera: 15 frames a second of whatever frame is in view.
	std::atomic<const std::vector<uint8_t> *> inView{&empty};
	std::atomic<bool> running{true};
	std::atomic<int64_t> shownAt{0};
	std::thread feeder([&] {
		Clock::time_point next = Clock::now();
		const std::vector<uint8_t> *last = nullptr;
		while (running) {
			const std::vector<uint8_t> *frame = inView.load();
			if (frame != last && frame != &empty)
				shownAt = Clock::now().time_since_epoch().count();
			camera.deliver(*frame);
			last = frame;
			next += std::chrono::microseconds(66667);
			std::this_thread::sleep_until(next);
		}
	});

	// Shows code n until it is reported, then the empty view until the batch is over, so the
	// next code is new again; the latency in seconds, or a negative value when none came.
	auto showCode = [&](size_t n) {
		const std::string text = GridText(static_cast<int>(n % withCode.size()) + 1);
		{
			std::lock_guard lock(g_mutex);
			g_lastCode.clear();
		}
		shownAt = 0;
		inView = &withCode[n % withCode.size()];
		double latency = -1;
		{
			std::unique_lock lock(g_mutex);
			if (g_changed.wait_for(lock, std::chrono::seconds(20),
			                       [&] { return g_lastCode == text; })) {
				const Clock::time_point shown{Clock::duration(shownAt.load())};
				latency =
				    std::chrono::duration<double>(g_reportTime - shown).count();
			}
		}
		inView = &empty;
		std::unique_lock lock(g_mutex);
		g_batchEnded = false;
		g_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_batchEnded; });
		return latency;
	};

	// The first pass ever also starts the engine's worker: not part of the steady latency.
	size_t round = 0;
	showCode(round++);
	double longest = 0;
	for (auto _ : state) {
		const double latency = showCode(round++);
		if (latency < 0) {
			state.SkipWithError("the code was not reported");
			break;
		}
		state.SetIterationTime(latency);
		longest = std::max(longest, latency);
	}

	state.counters["longest_ms"] = longest * 1000;
	running = false;
	feeder.join();
	Dec_CloseDevice();
	Dec_SetDecodeCallBack(nullptr);
	SetCaptureSystemForTest(nullptr);
}

// The scanner's default capture size and a small one; ScanSpeed 1 (90 ms pause per tick).
BENCHMARK(BM_NewCodeToCallback)
    ->Args({3264, 2448})
    ->Args({1280, 720})
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
