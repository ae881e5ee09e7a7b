// The preview: one 8 MP frame with 30 code outlines drawn into a 1078 x 690 window (scaling,
// outlines, putting the picture), against a memcpy of the same 24 MB frame in the same run; and
// slot A's whole per-frame work (grey image, display copy, preview) on 8 MP frames.
// Needs an X display (scripts/xvfb.sh).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Settings.h"
#include "Vimbrel.h"
#include "camera/CameraSlot.h"
#include "camera/FakeCaptureSystem.h"
#include "camera/PreviewDisplay.h"
#include "scan/ScanState.h"
#include "support/HostWindow.h"

namespace
{

using namespace vimbrel;
using namespace vimbrel::test;

constexpr int kWidth = 3264;
constexpr int kHeight = 2448;
constexpr int kWindowWidth = 1078;
constexpr int kWindowHeight = 690;

// 30 code outlines spread over the frame, every second one passing the scan rule.
void PublishThirtyCodes()
{
	std::vector<BarOverlay> list(30);
	for (int i = 0; i < 30; ++i) {
		BarOverlay &r = list[static_cast<size_t>(i)];
		const int x = 100 + (i % 6) * 500;
		const int y = 100 + (i / 6) * 450;
		const int xs[4] = {x, x + 380, x + 400, x + 20};
		const int ys[4] = {y, y + 20, y + 300, y + 280};
		std::copy(xs, xs + 4, r.x);
		std::copy(ys, ys + 4, r.y);
		r.type = 5;
		r.text = i % 2 ? u"12345678901234567890" : u"123";
	}
	PublishBarResults(list);
}

// The test display, or none with the benchmark marked skipped.
std::unique_ptr<TestDisplay> OpenDisplay(benchmark::State &state)
{
	try {
		return std::make_unique<TestDisplay>();
	} catch (const std::exception &) {
		state.SkipWithError("no X display");
		return nullptr;
	}
}

cv::Mat PatternFrame()
{
	cv::Mat frame(kHeight, kWidth, CV_8UC3);
	cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
	return frame;
}

void BM_DrawFrame8MpThirtyOutlines(benchmark::State &state)
{
	const std::unique_ptr<TestDisplay> x = OpenDisplay(state);
	if (!x)
		return;
	HostWindow window(x->get(), kWindowWidth, kWindowHeight, {0, 0, 0}, 0, 0);
	CCameraSlot &slot = SlotB(); // a slot of its own, drawn as an open one
	slot.window = window.id();
	slot.m_captureRun = 1;
	CreateDisplaySurfaces(slot);
	g_settings.ScanMode = 0;
	g_settings.ScanOn = 1;
	PublishThirtyCodes();
	const cv::Mat frame = PatternFrame();
	for (auto _ : state)
		DrawFrame(slot, frame);
	DeleteDisplaySurfaces(slot);
	slot.m_captureRun = 0;
	slot.window = 0;
}
BENCHMARK(BM_DrawFrame8MpThirtyOutlines)->Unit(benchmark::kMillisecond);

void BM_Memcpy8MpFrame(benchmark::State &state)
{
	const cv::Mat frame = PatternFrame();
	std::vector<uint8_t> copy(frame.total() * frame.elemSize());
	for (auto _ : state) {
		std::memcpy(copy.data(), frame.data, copy.size());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Memcpy8MpFrame)->Unit(benchmark::kMillisecond);

// Slot A's frame callback with the preview on, as the streaming thread runs it (the barcode
// thread decodes beside it): must stay well under 66 ms for 15 frames a second.
void BM_SlotAFrameWithPreview(benchmark::State &state)
{
	const std::unique_ptr<TestDisplay> x = OpenDisplay(state);
	if (!x)
		return;
	HostWindow window(x->get(), kWindowWidth, kWindowHeight, {0, 0, 0}, 0, 0);
	g_settings.resetForTest();
	g_settings.OutputToCursor = 0;
	g_settings.PlayVoice = 0;
	FakeCaptureSystem camera;
	camera.cameras = {{ScannerPath(ScannerIds()), "Scanner", {{kFourccMjpg, kWidth, kHeight}}}};
	SetCaptureSystemForTest(&camera);
	if (Dec_OpenDevice(window.id()) != 0) {
		state.SkipWithError("open failed");
		SetCaptureSystemForTest(nullptr);
		return;
	}
	const cv::Mat frame = PatternFrame();
	const size_t bytes = frame.total() * frame.elemSize();
	for (auto _ : state)
		camera.deliver(frame.data, bytes);
	Dec_CloseDevice();
	SetCaptureSystemForTest(nullptr);
}
BENCHMARK(BM_SlotAFrameWithPreview)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
