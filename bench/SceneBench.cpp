// The engine and plain ZXing-cpp on 8 MP scenes: counters and trays of medicine packs among
// print, 10 to 100 codes a frame, and frames of texture that hold nothing readable.
//
//   bench_scenes [--write DIR] [--frames REGEX] [--no-decode] [flags of Google Benchmark]
//
// Every frame comes from a fixed seed, so each run makes the same bytes. --write saves them as
// DIR/SET/NAME.png with one NAME-K.txt per code the frame holds (its exact bytes, GS1 separators
// as 0x1d). --frames picks frames by name (e.g. 'tray-24-.*'). Google Benchmark times each frame
// for the engine (through its exports, as the library calls it) and for plain ZXing-cpp
// (try-harder, rotation, no downscaling, every format, in a child process as it can abort) side
// by side, five repetitions unless --benchmark_repetitions says otherwise; wall time is the
// decode call's, cpu_ms counts every thread of this process and of the engine's worker process.
// A table per frame and per kind follows: codes read, median and slowest wall time, CPU time.
#include "PlainZxing.h"
#include "EngineStart.h"
#include "SceneFrames.h"
#include "Zeda.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vimbrel::bench;

namespace
{

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double CpuMs(clockid_t clock)
{
	timespec t{};
	if (clock_gettime(clock, &t) != 0)
		return 0;
	return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CPU time of this process's child processes (the engine's worker), by process id.
std::map<pid_t, double> ChildrenCpuMs()
{
	std::map<pid_t, double> cpu;
	std::error_code ec;
	for (const fs::directory_entry &task : fs::directory_iterator("/proc/self/task", ec)) {
		std::ifstream in(task.path() / "children");
		for (pid_t pid; in >> pid;) {
			clockid_t clock;
			if (clock_getcpuclockid(pid, &clock) == 0)
				cpu[pid] = CpuMs(clock);
		}
	}
	return cpu;
}

struct Read {
	std::vector<std::string> texts;
	double wallMs = 0, cpuMs = 0;
	bool failed = false;
};

Read ReadWithEngine(const cv::Mat &bottomUp, BarDecodeBlock &block)
{
	block.width = bottomUp.cols;
	block.height = bottomUp.rows;
	block.image = bottomUp.data;
	const std::map<pid_t, double> childrenBefore = ChildrenCpuMs();
	const double selfBefore = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
	const Clock::time_point start = Clock::now();
	const int n = ZediDecodeMultiBar(&block);
	Read read;
	read.wallMs = Ms(start);
	read.cpuMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - selfBefore;
	for (const auto &[pid, ms] : ChildrenCpuMs()) {
		const auto before = childrenBefore.find(pid);
		read.cpuMs += ms - (before == childrenBefore.end() ? 0 : before->second);
	}
	for (int i = 0; i < n; ++i) {
		const tagBarResult &r = block.results[i];
		if (r.type != ZEDA_TYPE_NONE && r.text)
			read.texts.emplace_back(r.text, size_t(r.length));
	}
	return read;
}

Read ReadWithZxing(const cv::Mat &upright)
{
	ZxingRead zxing = ReadWithPlainZxing(upright, 120);
	Read read;
	read.failed = !zxing.failure.empty();
	if (read.failed)
		return read;
	read.wallMs = zxing.wallMs;
	read.cpuMs = zxing.cpuMs;
	read.texts = std::move(zxing.texts);
	return read;
}

struct Frame {
	SceneFrame scene;
	cv::Mat bottomUp;
};

// Every repetition's read of one frame by one reader.
struct Runs {
	std::vector<Read> reads;
	size_t ReadInAll(const std::vector<std::string> &texts, bool any) const
	{
		size_t n = 0;
		for (const std::string &t : texts) {
			size_t hits = 0;
			for (const Read &r : reads)
				hits +=
				    std::find(r.texts.begin(), r.texts.end(), t) != r.texts.end();
			n += any ? hits > 0 : hits == reads.size() && !reads.empty();
		}
		return n;
	}
	bool ReadOnce(const std::string &text) const
	{
		return std::any_of(reads.begin(), reads.end(), [&](const Read &r) {
			return std::find(r.texts.begin(), r.texts.end(), text) != r.texts.end();
		});
	}
	std::string Missed(const std::vector<std::string> &texts) const
	{
		std::string s;
		for (size_t k = 0; k < texts.size(); ++k)
			if (std::none_of(reads.begin(), reads.end(), [&](const Read &r) {
				    return std::find(r.texts.begin(), r.texts.end(), texts[k]) !=
				           r.texts.end();
			    }))
				s += " " + std::to_string(k);
		return s;
	}
	size_t Strays(const std::vector<std::string> &texts) const
	{
		std::set<std::string> strays;
		for (const Read &r : reads)
			for (const std::string &t : r.texts)
				if (std::find(texts.begin(), texts.end(), t) == texts.end())
					strays.insert(t);
		return strays.size();
	}
	double Wall(bool slowest) const
	{
		std::vector<double> v;
		for (const Read &r : reads)
			v.push_back(r.wallMs);
		return Pick(v, slowest);
	}
	double Cpu() const
	{
		std::vector<double> v;
		for (const Read &r : reads)
			v.push_back(r.cpuMs);
		return Pick(v, false);
	}
	static double Pick(std::vector<double> v, bool slowest)
	{
		if (v.empty())
			return 0;
		std::sort(v.begin(), v.end());
		const size_t n = v.size();
		return slowest ? v.back() : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
	}
};

std::vector<Frame> g_frames;
std::map<std::string, Runs> g_engine, g_zxing; // by frame name

void BM_Frame(benchmark::State &state, const Frame *frame, bool engine)
{
	static auto block = std::make_unique<BarDecodeBlock>();
	const std::vector<std::string> &texts = frame->scene.texts;
	for (auto _ : state) {
		const Read read = engine ? ReadWithEngine(frame->bottomUp, *block)
		                         : ReadWithZxing(frame->scene.grey);
		if (read.failed) {
			state.SkipWithError("the reader's process failed");
			return;
		}
		state.SetIterationTime(read.wallMs / 1e3);
		Runs one;
		one.reads.push_back(read);
		state.counters["codes"] = double(texts.size());
		state.counters["read"] = double(one.ReadInAll(texts, true));
		state.counters["cpu_ms"] = read.cpuMs;
		(engine ? g_engine : g_zxing)[frame->scene.recipe.name].reads.push_back(read);
	}
}

struct KindTotal {
	std::string set;
	int frames = 0;
	size_t codes = 0, engineAny = 0, engineAll = 0, zxing = 0, strays = 0;
	double engineMedian = 0, engineSlowest = 0, engineCpu = 0, zxingMedian = 0, zxingCpu = 0;
	int slowerThanZxing = 0;
};

void PrintTables()
{
	printf("\n%-20s %5s | %5s %5s %5s | %8s %8s %8s | %8s %8s | %s\n", "frame", "codes",
	       "E any", "E all", "Z14", "E med", "E max", "E cpu", "Z14 med", "Z14 cpu",
	       "missed by E (K) / by Z14");
	std::map<std::string, KindTotal> kinds;
	std::vector<std::string> order;
	for (const Frame &f : g_frames) {
		const std::string &name = f.scene.recipe.name;
		const Runs &e = g_engine[name], &z = g_zxing[name];
		const std::vector<std::string> &texts = f.scene.texts;
		printf("%-20s %5zu | %5zu %5zu %5zu | %8.1f %8.1f %8.1f | %8.1f %8.1f |%s /%s\n",
		       name.c_str(), texts.size(), e.ReadInAll(texts, true),
		       e.ReadInAll(texts, false), z.ReadInAll(texts, true), e.Wall(false),
		       e.Wall(true), e.Cpu(), z.Wall(false), z.Cpu(), e.Missed(texts).c_str(),
		       z.Missed(texts).c_str());
		const std::string &kind = f.scene.recipe.kind;
		if (!kinds.count(kind))
			order.push_back(kind);
		KindTotal &k = kinds[kind];
		k.set = f.scene.recipe.set;
		++k.frames;
		k.codes += texts.size();
		k.engineAny += e.ReadInAll(texts, true);
		k.engineAll += e.ReadInAll(texts, false);
		k.zxing += z.ReadInAll(texts, true);
		k.strays += e.Strays(texts);
		k.engineMedian += e.Wall(false);
		k.engineSlowest = std::max(k.engineSlowest, e.Wall(true));
		k.engineCpu += e.Cpu();
		k.zxingMedian += z.Wall(false);
		k.zxingCpu += z.Cpu();
		k.slowerThanZxing += e.Wall(true) > z.Wall(false);
	}
	printf("\n%-9s %-15s %6s %5s | %5s %5s %5s | %8s %8s %8s | %8s %8s | %s\n", "set", "kind",
	       "frames", "codes", "E any", "E all", "Z14", "E med", "E max", "E cpu", "Z14 med",
	       "Z14 cpu", "E slowest > Z14 median");
	for (const std::string &kind : order) {
		const KindTotal &k = kinds[kind];
		const double n = k.frames;
		printf("%-9s %-15s %6d %5zu | %5zu %5zu %5zu | %8.1f %8.1f %8.1f | %8.1f %8.1f | "
		       "%d of %d\n",
		       k.set.c_str(), kind.c_str(), k.frames, k.codes, k.engineAny, k.engineAll,
		       k.zxing, k.engineMedian / n, k.engineSlowest, k.engineCpu / n,
		       k.zxingMedian / n, k.zxingCpu / n, k.slowerThanZxing, k.frames);
		if (k.strays)
			printf("    %zu texts the engine read are not in the frames\n", k.strays);
	}
	// Which symbologies the readers miss, over every frame's codes.
	std::map<std::string, std::array<size_t, 3>> bySymbology; // codes, engine, 1.4
	for (const Frame &f : g_frames)
		for (size_t k = 0; k < f.scene.texts.size(); ++k) {
			auto &row = bySymbology[f.scene.symbologies[k]];
			++row[0];
			row[1] += g_engine[f.scene.recipe.name].ReadOnce(f.scene.texts[k]);
			row[2] += g_zxing[f.scene.recipe.name].ReadOnce(f.scene.texts[k]);
		}
	printf("\n%-15s %5s | %5s %5s\n", "symbology", "codes", "E any", "Z14");
	for (const auto &[name, row] : bySymbology)
		printf("%-15s %5zu | %5zu %5zu\n", name.c_str(), row[0], row[1], row[2]);
	printf(
	    "(E = engine, Z14 = plain ZXing-cpp 1.4; any = read in some repetition, all = in "
	    "every one; ms per frame: median and slowest over the repetitions, mean over the "
	    "kind's frames; cpu = median CPU ms of all threads, the engine's worker included)\n");
}

bool WriteFrames(const fs::path &root, const std::vector<Frame> &frames)
{
	for (const Frame &f : frames) {
		const fs::path dir = root / f.scene.recipe.set;
		fs::create_directories(dir);
		if (!cv::imwrite((dir / (f.scene.recipe.name + ".png")).string(), f.scene.grey))
			return false;
		for (size_t k = 0; k < f.scene.texts.size(); ++k) {
			std::ofstream txt(
			    dir / (f.scene.recipe.name + "-" + std::to_string(k) + ".txt"),
			    std::ios::binary);
			txt << f.scene.texts[k];
			if (!txt)
				return false;
		}
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	// Five repetitions unless told otherwise: the median and the slowest need several.
	std::vector<char *> args(argv, argv + argc);
	std::string repetitions = "--benchmark_repetitions=5";
	if (std::none_of(args.begin(), args.end(), [](const char *a) {
		    return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
	    }))
		args.insert(args.begin() + 1, repetitions.data());
	int count = int(args.size());
	benchmark::Initialize(&count, args.data());
	std::string writeTo, frames = ".*";
	bool decode = true;
	for (int i = 1; i < count; ++i) {
		const std::string a = args[size_t(i)];
		if (a == "--write" && i + 1 < count)
			writeTo = args[size_t(++i)];
		else if (a == "--frames" && i + 1 < count)
			frames = args[size_t(++i)];
		else if (a == "--no-decode")
			decode = false;
		else {
			fprintf(stderr,
			        "usage: %s [--write DIR] [--frames REGEX] [--no-decode] "
			        "[benchmark flags]\n",
			        argv[0]);
			return 2;
		}
	}

	std::vector<FrameRecipe> recipes;
	const std::regex pick(frames);
	for (const FrameRecipe &r : FrameRecipes())
		if (std::regex_match(r.name, pick))
			recipes.push_back(r);
	// Frames are made in parallel, each from its own seed.
	g_frames.resize(recipes.size());
	std::atomic<size_t> next{0};
	std::atomic<bool> failed{false};
	std::vector<std::thread> makers;
	for (unsigned t = 0; t < std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
	     ++t)
		makers.emplace_back([&] {
			for (size_t i; (i = next++) < recipes.size();) {
				try {
					const Clock::time_point start = Clock::now();
					g_frames[i].scene = MakeSceneFrame(recipes[i]);
					fprintf(stderr, "%s %.0f ms\n", recipes[i].name.c_str(),
					        Ms(start));
					cv::flip(g_frames[i].scene.grey, g_frames[i].bottomUp, 0);
				} catch (const std::exception &e) {
					fprintf(stderr, "generator: %s: %s\n",
					        recipes[i].name.c_str(), e.what());
					failed = true;
				}
			}
		});
	for (std::thread &t : makers)
		t.join();
	if (failed)
		return 1;
	size_t codes = 0;
	for (const Frame &f : g_frames)
		codes += f.scene.texts.size();
	fprintf(stderr, "%zu frames, %zu codes\n", g_frames.size(), codes);

	if (!writeTo.empty()) {
		if (!WriteFrames(writeTo, g_frames)) {
			fprintf(stderr, "cannot write the frames to %s\n", writeTo.c_str());
			return 1;
		}
		fprintf(stderr, "written to %s\n", writeTo.c_str());
	}
	if (!decode)
		return 0;

	if (!vimbrel::bench::StartEngineWithEveryType())
		return 1;
	// The worker process starts at the first decode, and its shared frame area grows at the
	// first frame of a size: no frame's time should hold either, so a blank frame of the
	// frames' size goes first.
	if (!g_frames.empty()) {
		auto block = std::make_unique<BarDecodeBlock>();
		const cv::Mat blank(g_frames.front().bottomUp.size(), CV_8U, cv::Scalar(128));
		ReadWithEngine(blank, *block);
	}

	auto slowest = [](const std::vector<double> &v) {
		return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
	};
	for (const Frame &f : g_frames)
		for (const bool engine : {true, false})
			benchmark::RegisterBenchmark(((engine ? "engine/" : "zxing14/") +
			                              f.scene.recipe.set + "/" +
			                              f.scene.recipe.name)
			                                 .c_str(),
			                             BM_Frame, &f, engine)
			    ->Unit(benchmark::kMillisecond)
			    ->UseManualTime()
			    ->Iterations(1)
			    ->ComputeStatistics("max", slowest)
			    ->DisplayAggregatesOnly(true);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	PrintTables();
	return 0;
}
