// The capture layer at 3264 x 2448: the cost of one read next to a memcpy of the frame, and the
// frame rate a reader sustains from the virtual camera next to the camera's own rate.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "camera/FakeCaptureSystem.h"
#include "camera/VideoCapture.h"
#include "platform/VirtualCamera.h"
#include "support/TempDir.h"

using namespace vimbrel;

namespace
{

constexpr int kWidth = 3264, kHeight = 2448;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3;
constexpr int kMjpg = static_cast<int>(kFourccMjpg);

// One read: the stored frame taken out of the hand-over (rows reversed) and copied into the
// caller's image. The sample's own store, on the streaming thread, is not part of the read and
// is timed apart (store_ms). Every iteration also times a memcpy of the frame.
void BM_ReadVersusMemcpy(benchmark::State &state)
{
	test::FakeCaptureSystem fake;
	fake.cameras.push_back({test::ScannerPath(test::ScannerIds()), "Camera",
				{{kFourccMjpg, kWidth, kHeight}}});
	SetCaptureSystemForTest(&fake);
	{
		std::vector<uint8_t> frame(kFrameBytes), copy(kFrameBytes);
		for (size_t i = 0; i < kFrameBytes; ++i)
			frame[i] = static_cast<uint8_t>(i * 7 + i / 9791);
		cv::VideoCapture capture(0, kWidth, kHeight, kMjpg);
		cv::Mat image;
		fake.deliver(frame);
		capture.read(image);

		using Clock = std::chrono::steady_clock;
		double memcpySeconds = 0, readSeconds = 0, storeSeconds = 0;
		bool ok = true;
		for (auto _ : state) {
			const Clock::time_point t0 = Clock::now();
			std::memcpy(copy.data(), frame.data(), kFrameBytes);
			benchmark::ClobberMemory();
			const Clock::time_point t1 = Clock::now();
			fake.deliver(frame);
			const Clock::time_point t2 = Clock::now();
			ok = capture.read(image) && ok;
			benchmark::ClobberMemory();
			const Clock::time_point t3 = Clock::now();
			memcpySeconds += std::chrono::duration<double>(t1 - t0).count();
			storeSeconds += std::chrono::duration<double>(t2 - t1).count();
			const double seconds = std::chrono::duration<double>(t3 - t2).count();
			readSeconds += seconds;
			state.SetIterationTime(seconds);
		}
		if (!ok)
			state.SkipWithError("a read failed");
		const double n = static_cast<double>(state.iterations());
		state.counters["memcpy_ms"] = 1e3 * memcpySeconds / n;
		state.counters["store_ms"] = 1e3 * storeSeconds / n;
		state.counters["ratio_to_memcpy"] = readSeconds / memcpySeconds;
	}
	SetCaptureSystemForTest(nullptr);
}
BENCHMARK(BM_ReadVersusMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond);

// The virtual camera streaming 3264 x 2448 at the rate given: frames per second that reach a
// reader through the layer (layer_fps), and frames per second the camera delivers to a plain
// stream with nothing on top (camera_fps), each over the same span.
void BM_VirtualCameraFrameRate(benchmark::State &state)
{
	const double rate = static_cast<double>(state.range(0));
	test::TempDir dir;
	cv::Mat picture(kHeight, kWidth, CV_8UC3);
	cv::randu(picture, 0, 255);
	cv::imwrite(dir.file("frame.jpg"), picture);
	setenv(VirtualCamera::kEnvironmentVariable, dir.file("frame.jpg").c_str(), 1);
	VirtualCamera::reset();
	VirtualCamera::setFrameRate(rate);
	constexpr auto kSpan = std::chrono::seconds(3);
	using Clock = std::chrono::steady_clock;

	// The camera alone.
	double cameraFps = 0;
	{
		std::unique_ptr<CaptureDevice> device;
		std::vector<CaptureCapability> caps;
		if (GetCaptureSystem().openDevice(0, device) != CaptureStatus::Ok) {
			state.SkipWithError("no virtual camera");
			return;
		}
		device->capabilities(caps);
		for (size_t i = 0; i < caps.size(); ++i)
			if (caps[i].width == kWidth && caps[i].height == kHeight)
				device->setFormat(static_cast<int>(i));
		std::atomic<int> samples{0};
		device->start([&](const uint8_t *frame, size_t) {
			if (frame)
				++samples;
		});
		std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the start-up
		const int first = samples;
		const Clock::time_point t0 = Clock::now();
		std::this_thread::sleep_for(kSpan);
		cameraFps = (samples - first) /
			    std::chrono::duration<double>(Clock::now() - t0).count();
		device->stop();
	}

	double layerFps = 0;
	{
		cv::VideoCapture capture(0, kWidth, kHeight, kMjpg);
		cv::Mat image;
		for (int i = 0; i < 3; ++i)
			capture.read(image);
		for (auto _ : state) {
			int frames = 0;
			const Clock::time_point t0 = Clock::now();
			while (Clock::now() - t0 < kSpan)
				if (capture.read(image))
					++frames;
			layerFps = frames / std::chrono::duration<double>(Clock::now() - t0).count();
		}
		if (image.cols != kWidth || image.rows != kHeight)
			state.SkipWithError("frames of the wrong size");
	}
	state.counters["set_rate"] = rate;
	state.counters["camera_fps"] = cameraFps;
	state.counters["layer_fps"] = layerFps;
	state.counters["layer_to_camera"] = cameraFps > 0 ? layerFps / cameraFps : 0;
	unsetenv(VirtualCamera::kEnvironmentVariable);
	VirtualCamera::reset();
}
BENCHMARK(BM_VirtualCameraFrameRate)
	->Arg(15)
	->Arg(30)
	->Arg(60)
	->Arg(120)
	->Iterations(1)
	->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
