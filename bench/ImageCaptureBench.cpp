// An 8 MP still capture to JPEG against OpenCV's own imwrite of the same picture at the same
// quality, and the frame analysis of an 8 MP frame against its quarter-size resize alone.
//
// Each iteration runs the measured work and its reference on the same data one after the other,
// so the counter "ratio" compares both under the same machine load; the benchmark's own time is
// the measured work alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/CameraSlot.h"
#include "output/ImageCapture.h"
#include "scan/FrameAnalysis.h"

using namespace vimbrel;

namespace
{

constexpr int kWidth = 3264, kHeight = 2448;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
	return std::chrono::duration<double>(Clock::now() - since).count();
}

// A turned sheet with printed-looking texture on a desk, as the camera sees it (bottom row
// first).
cv::Mat Scene()
{
	cv::Mat picture(kHeight, kWidth, CV_8UC3, cv::Scalar(40, 45, 50));
	const cv::RotatedRect sheet(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f),
	                            cv::Size2f(2200, 1600), 15);
	cv::Point2f corners[4];
	sheet.points(corners);
	std::vector<cv::Point> polygon(corners, corners + 4);
	cv::fillConvexPoly(picture, polygon, cv::Scalar(235, 238, 240), cv::LINE_AA);
	cv::RNG rng(7);
	for (int i = 0; i < 400; ++i) {
		const cv::Point at(rng.uniform(700, kWidth - 900), rng.uniform(500, kHeight - 500));
		cv::putText(picture, "Vimbrel 0123456789", at, cv::FONT_HERSHEY_SIMPLEX, 1.2,
		            cv::Scalar(20, 20, 20), 2, cv::LINE_AA);
	}
	cv::Mat noise(picture.size(), CV_8UC3);
	rng.fill(noise, cv::RNG::NORMAL, 0, 6);
	picture += noise;
	cv::Mat frame;
	cv::flip(picture, frame, 0);
	return frame;
}

const cv::Mat &Frame()
{
	static const cv::Mat frame = Scene();
	return frame;
}

std::string Folder()
{
	static const std::string folder = [] {
		char name[] = "/tmp/vimbrel-bench-XXXXXX";
		const char *made = mkdtemp(name);
		return std::string(made ? made : "/tmp");
	}();
	return folder;
}

// The whole-frame capture (colour type 0 or 2) to JPEG, as a capture runs it on its own copy
// of the frame, against imwrite of the picture it writes.
void BM_CaptureJpeg(benchmark::State &state)
{
	const int colorType = static_cast<int>(state.range(0));
	CCameraSlot slot;
	slot.ColorType = colorType;
	slot.ImageFormat = 0;
	const std::string outPath = Folder() + "/capture.jpg";
	const std::u16string widePath(outPath.begin(), outPath.end());
	const std::string reference = Folder() + "/reference.jpg";
	const cv::Mat &frame = Frame();
	cv::Mat work = frame.clone();

	// The picture the capture writes, for the reference encoder.
	std::memcpy(work.data, frame.data, frame.total() * 3);
	SaveWholeImage(slot, work.data, kWidth, kHeight, widePath);
	const cv::Mat written = cv::imread(outPath);
	cv::Mat picture;
	cv::flip(work, picture, 0);
	const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, 65};

	double captureTotal = 0, referenceTotal = 0;
	for (auto _ : state) {
		std::memcpy(work.data, frame.data, frame.total() * 3);
		auto start = Clock::now();
		SaveWholeImage(slot, work.data, kWidth, kHeight, widePath);
		const double capture = Seconds(start);
		start = Clock::now();
		cv::imwrite(reference, picture, params);
		const double ref = Seconds(start);
		state.SetIterationTime(capture);
		captureTotal += capture;
		referenceTotal += ref;
	}
	state.counters["ratio"] = captureTotal / referenceTotal;
	state.counters["same_size"] = written.size() == picture.size();
}

// The analysis of a frame against the resize it starts with.
void BM_FrameAnalysis(benchmark::State &state)
{
	CCameraSlot slot;
	const cv::Mat &frame = Frame();
	cv::Mat quarter;
	int found = 0;
	double analysisTotal = 0, resizeTotal = 0;
	bool resizeFirst = false;
	for (auto _ : state) {
		// Alternating the order keeps OpenCV's workers as awake for one as for the other.
		double resize = 0;
		const auto runResize = [&] {
			const auto start = Clock::now();
			cv::resize(frame, quarter, cv::Size(kWidth / 4, kHeight / 4), 0, 0,
			           cv::INTER_LINEAR);
			resize = Seconds(start);
		};
		if (resizeFirst)
			runResize();
		const auto start = Clock::now();
		found += FindDocumentRegion(slot, frame) == 0;
		const double analysis = Seconds(start);
		if (!resizeFirst)
			runResize();
		resizeFirst = !resizeFirst;
		state.SetIterationTime(analysis);
		analysisTotal += analysis;
		resizeTotal += resize;
	}
	state.counters["ratio"] = analysisTotal / resizeTotal;
	state.counters["found"] = found > 0;
}

} // namespace

BENCHMARK(BM_CaptureJpeg)
    ->Arg(0)
    ->Arg(2)
    ->ArgName("colorType")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameAnalysis)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
