// The engine against plain ZXing-cpp on a folder of real photographs of codes: per folder, how many
// images each reads correctly, which images only one of them reads (and neither), and the time per
// image.
//
//   bench_corpus ROOT [--sizes original,canvas,corner] [--folders REGEX]
//
// ROOT holds one folder per symbology and source, each image beside a .txt (or .bin) with what it
// encodes. "original" is the image as it is; "canvas" pastes it unscaled in the centre of an 8 MP
// frame (mid-grey around), "corner" near that frame's top left corner. ZXing-cpp reads with
// try-harder, rotation, no downscaling and every format, in a child process per image (1.4 can
// abort); the engine reads through its exports, as the library calls it.
#include "PlainZxing.h"
#include "EngineStart.h"
#include "Zeda.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vimbrel::bench::ReadWithPlainZxing;
using vimbrel::bench::ZxingRead;

namespace
{

constexpr int kFrameWidth = 3264;
constexpr int kFrameHeight = 2448;
constexpr int kCornerMargin = 16;
constexpr unsigned kChildSeconds = 120;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Grey, with any transparency laid on white.
cv::Mat LoadGrey(const fs::path &path)
{
	cv::Mat m = cv::imread(path.string(), cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
	if (m.empty())
		return m;
	if (m.depth() != CV_8U)
		m.convertTo(m, CV_8U, m.depth() == CV_16U ? 1.0 / 257 : 1.0);
	if (m.channels() == 1)
		return m;
	cv::Mat grey;
	if (m.channels() == 2 || m.channels() == 4) {
		std::vector<cv::Mat> planes;
		cv::split(m, planes);
		cv::Mat alpha = planes.back();
		planes.pop_back();
		cv::Mat colour;
		cv::merge(planes, colour);
		if (colour.channels() == 3)
			cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
		else
			grey = colour;
		cv::Mat g, a;
		grey.convertTo(g, CV_32F);
		alpha.convertTo(a, CV_32F, 1.0 / 255);
		cv::Mat blended = g.mul(a) + (1.0 - a) * 255.0;
		blended.convertTo(grey, CV_8U);
		return grey;
	}
	cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
	return grey;
}

// The image unscaled in an 8 MP mid-grey frame (shrunk only when it does not fit).
cv::Mat InFrame(const cv::Mat &grey, bool corner)
{
	cv::Mat image = grey;
	const double fit = std::min({1.0, double(kFrameWidth - 2 * kCornerMargin) / grey.cols,
	                             double(kFrameHeight - 2 * kCornerMargin) / grey.rows});
	if (fit < 1)
		cv::resize(grey, image, cv::Size(), fit, fit, cv::INTER_AREA);
	cv::Mat frame(kFrameHeight, kFrameWidth, CV_8U, cv::Scalar(128));
	const int x = corner ? kCornerMargin : (kFrameWidth - image.cols) / 2;
	const int y = corner ? kCornerMargin : (kFrameHeight - image.rows) / 2;
	image.copyTo(frame(cv::Rect(x, y, image.cols, image.rows)));
	return frame;
}

struct Read {
	std::vector<std::string> texts;
	std::vector<std::string> bytes; // ZXing-cpp only
	double ms = 0;
	std::string failure;
};

Read ReadWithEngine(const cv::Mat &upright)
{
	cv::Mat bottomUp;
	cv::flip(upright, bottomUp, 0);
	auto block = std::make_unique<BarDecodeBlock>();
	block->width = bottomUp.cols;
	block->height = bottomUp.rows;
	block->image = bottomUp.data;
	Read read;
	const Clock::time_point start = Clock::now();
	const int count = ZediDecodeMultiBar(block.get());
	read.ms = Ms(start);
	for (int i = 0; i < count; ++i)
		if (block->results[i].type != ZEDA_TYPE_NONE && block->results[i].text)
			read.texts.emplace_back(block->results[i].text);
	return read;
}

Read ReadWithZxing(const cv::Mat &upright)
{
	const Clock::time_point start = Clock::now();
	ZxingRead zxing = ReadWithPlainZxing(upright, kChildSeconds);
	Read read;
	read.ms = Ms(start);
	read.texts = std::move(zxing.texts);
	read.bytes = std::move(zxing.bytes);
	read.failure = std::move(zxing.failure);
	return read;
}

struct Expected {
	std::string content;
	bool binary;
};

bool ExpectedFor(const fs::path &image, Expected &expected)
{
	for (const char *ext : {".txt", ".bin"}) {
		fs::path p = image;
		p.replace_extension(ext);
		std::ifstream in(p, std::ios::binary);
		if (!in)
			continue;
		std::ostringstream content;
		content << in.rdbuf();
		expected.content = content.str();
		expected.binary = std::strcmp(ext, ".bin") == 0;
		return true;
	}
	return false;
}

// A .txt matches a text exactly; a .bin matches ZXing-cpp's bytes, and the engine's text when it
// equals the text of such a ZXing-cpp read of the image (`zxing`).
bool Matches(const Read &read, const Expected &expected, const Read &zxing, bool isZxing)
{
	if (!expected.binary)
		return std::find(read.texts.begin(), read.texts.end(), expected.content) !=
		       read.texts.end();
	for (size_t i = 0; i < zxing.bytes.size(); ++i) {
		if (zxing.bytes[i] != expected.content)
			continue;
		if (isZxing || std::find(read.texts.begin(), read.texts.end(), zxing.texts[i]) !=
		                   read.texts.end())
			return true;
	}
	return false;
}

struct Tally {
	int images = 0, engine = 0, zxing = 0;
	double engineMs = 0, zxingMs = 0;
	std::vector<std::string> engineOnly, zxingOnly, neither, failures;
};

void PrintTable(const char *title, const std::vector<std::pair<std::string, Tally>> &folders)
{
	printf("\n== %s ==\n%-16s %5s | %9s %9s | %9s %9s\n", title, "folder", "imgs", "engine",
	       "ZXing", "E ms", "Z ms");
	Tally total;
	for (const auto &[name, t] : folders) {
		printf("%-16s %5d | %9d %9d | %9.1f %9.1f\n", name.c_str(), t.images, t.engine,
		       t.zxing, t.images ? t.engineMs / t.images : 0, t.images ? t.zxingMs / t.images : 0);
		total.images += t.images;
		total.engine += t.engine;
		total.zxing += t.zxing;
		total.engineMs += t.engineMs;
		total.zxingMs += t.zxingMs;
	}
	printf("%-16s %5d | %9d %9d | %9.1f %9.1f\n", "TOTAL", total.images, total.engine,
	       total.zxing, total.images ? total.engineMs / total.images : 0,
	       total.images ? total.zxingMs / total.images : 0);
	const auto list = [](const std::string &folder, const char *what,
	                     const std::vector<std::string> &names) {
		if (names.empty())
			return;
		printf("  %s %s (%zu):", folder.c_str(), what, names.size());
		for (const std::string &n : names)
			printf(" %s", n.c_str());
		printf("\n");
	};
	for (const auto &[name, t] : folders) {
		list(name, "engine only", t.engineOnly);
		list(name, "ZXing only", t.zxingOnly);
		list(name, "neither", t.neither);
		list(name, "ZXing failed", t.failures);
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: %s ROOT [--sizes original,canvas,corner] [--folders REGEX]\n",
		        argv[0]);
		return 2;
	}
	const fs::path root = argv[1];
	std::string sizes = "original,canvas,corner";
	std::string folderPattern = ".*";
	for (int i = 2; i + 1 < argc; i += 2) {
		if (std::strcmp(argv[i], "--sizes") == 0)
			sizes = argv[i + 1];
		else if (std::strcmp(argv[i], "--folders") == 0)
			folderPattern = argv[i + 1];
	}
	if (!vimbrel::bench::StartEngineWithEveryType())
		return 1;

	std::vector<fs::path> folders;
	const std::regex pattern(folderPattern);
	for (const fs::directory_entry &e : fs::directory_iterator(root))
		if (e.is_directory() && std::regex_match(e.path().filename().string(), pattern))
			folders.push_back(e.path());
	std::sort(folders.begin(), folders.end());

	const char *variants[] = {"original", "canvas", "corner"};
	for (int v = 0; v < 3; ++v) {
		if (sizes.find(variants[v]) == std::string::npos)
			continue;
		std::vector<std::pair<std::string, Tally>> table;
		for (const fs::path &folder : folders) {
			std::vector<fs::path> images;
			for (const fs::directory_entry &e : fs::directory_iterator(folder)) {
				const std::string ext = e.path().extension().string();
				Expected unused;
				if (e.is_regular_file() && ext != ".txt" && ext != ".bin" &&
				    ExpectedFor(e.path(), unused))
					images.push_back(e.path());
			}
			std::sort(images.begin(), images.end());
			Tally t;
			for (const fs::path &path : images) {
				Expected expected;
				ExpectedFor(path, expected);
				const cv::Mat grey = LoadGrey(path);
				if (grey.empty())
					continue;
				cv::Mat picture = v == 0 ? grey.clone() : InFrame(grey, v == 2);
				if (!picture.isContinuous())
					picture = picture.clone();
				const Read engine = ReadWithEngine(picture);
				const Read zxing = ReadWithZxing(picture);
				// A binary content is told from ZXing-cpp's read of the image at its own
				// size, which it also gives where it misses the symbol in the frame.
				const Read reference =
				    expected.binary && v != 0 ? ReadWithZxing(grey.clone()) : zxing;
				const bool e = Matches(engine, expected, reference, false);
				const bool z = Matches(zxing, expected, zxing, true);
				const std::string name = path.filename().string();
				++t.images;
				t.engine += e;
				t.zxing += z;
				t.engineMs += engine.ms;
				t.zxingMs += zxing.ms;
				if (e && !z)
					t.engineOnly.push_back(name);
				if (z && !e)
					t.zxingOnly.push_back(name);
				if (!z && !e)
					t.neither.push_back(name);
				if (!zxing.failure.empty())
					t.failures.push_back(name + " (" + zxing.failure + ")");
			}
			table.emplace_back(folder.filename().string(), std::move(t));
		}
		const std::string title =
		    v == 0 ? "original size"
		           : std::string("unscaled in a 3264 x 2448 frame, ") +
		                 (v == 1 ? "centred" : "top left corner");
		PrintTable(title.c_str(), table);
	}
	return 0;
}
