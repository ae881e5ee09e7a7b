// Writes the scan demo's pictures: two batches of 20-digit codes, each followed by empty views.
//
// The virtual camera shows one picture per frame (15 a second) in name order, so each view is
// written as many times as it should last.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "support/CodeImages.h"

namespace
{

// Small pictures: the camera keeps every one in memory and scales it to the capture size.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kCodeFrames = 23;  // about a second and a half, long enough to be seen
constexpr int kEmptyFrames = 22; // about a second and a half

} // namespace

int main(int argc, char **argv)
{
	using namespace vimbrel::test;
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
		return 2;
	}
	const std::filesystem::path folder = argv[1];
	std::error_code ec;
	std::filesystem::remove_all(folder, ec);
	std::filesystem::create_directories(folder, ec);

	const cv::Mat empty = MakeFrame(kWidth, kHeight, {});
	const std::vector<cv::Mat> batches = {
	    MakeFrame(kWidth, kHeight, Code128Grid(kWidth, kHeight, 3, 2, 1)),
	    MakeFrame(kWidth, kHeight, Code128Grid(kWidth, kHeight, 2, 2, 4)),
	};
	int number = 0;
	auto write = [&](const cv::Mat &picture, const char *what) {
		char name[32];
		std::snprintf(name, sizeof name, "%03d-%s.png", ++number, what);
		return cv::imwrite((folder / name).string(), picture);
	};
	for (const cv::Mat &batch : batches) {
		for (int i = 0; i < kCodeFrames; ++i)
			if (!write(batch, "codes"))
				return 1;
		for (int i = 0; i < kEmptyFrames; ++i)
			if (!write(empty, "empty"))
				return 1;
	}
	return 0;
}
