// Data Matrix as a camera sees it on packs and labels: generated GS1 pack codes and large
// multi-region symbols, each group degraded one way from mild to severe (perspective, curvature,
// blur, light, glare, print, lost edge modules, JPEG) over a camera's usual tilt, blur and noise,
// read by the engine at the picture's own size and in an 8 MP frame.
//
//   bench_datamatrix_photos [--write DIR] [--zxing] [--groups REGEX] [--no-decode] [flags of
//                           Google Benchmark]
//
// Every picture comes from a fixed seed, so each run makes the same pictures. --write saves them
// in the layout of a photograph corpus (one datamatrix-N folder per kind and damage, each picture
// beside a .txt with its exact content, GS1 separators as the byte 0x1d) with an index.tsv of
// each picture's parameters, for the corpus scripts and other decoders. --groups picks folders by
// name or by "kind/damage" (e.g. 'gs1-pack/.*'). The table gives recall per folder, per kind and
// per damage, with the engine's mean time per 8 MP frame; --zxing adds plain ZXing-cpp's reads
// (try-harder, rotation, no downscaling). Google Benchmark then times the 8 MP frames of each
// kind, one frame an iteration.
#include "PackCodes.h"
#include "PlainZxing.h"
#include "PhotoDamage.h"
#include "EngineStart.h"
#include "Zeda.h"

#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>


#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vimbrel::bench;

namespace
{

constexpr int kFrameWidth = 3264;
constexpr int kFrameHeight = 2448;

using Clock = std::chrono::steady_clock;

struct Symbol {
	cv::Mat modules; // 1 = dark
	std::string text;
};

Symbol MakeSymbol(Kind kind, const SymbolSize &size, Rng &rng)
{
	Symbol s;
	if (kind == Kind::Gs1Pack) {
		for (int maxText = rng.Int(40, 70); s.modules.empty(); maxText -= 2) {
			if (maxText < 8)
				throw std::runtime_error("no GS1 content fits " +
				                         std::to_string(size.rows) + "x" +
				                         std::to_string(size.cols));
			const Gs1Content c = PackContent(rng, maxText);
			s.modules = ZintDataMatrix(c.zintInput, size.zint, true);
			s.text = c.text;
		}
		return s;
	}
	// The longest label text that fits, then 70-100 % of it (the symbol size is fixed).
	const std::string longText = LabelText(rng, 3200);
	size_t lo = 1, hi = longText.size();
	while (lo < hi) {
		const size_t mid = (lo + hi + 1) / 2;
		if (ZintDataMatrix(longText.substr(0, mid), size.zint, false).empty())
			hi = mid - 1;
		else
			lo = mid;
	}
	const size_t length = std::max<size_t>(1, size_t(double(lo) * rng.Uniform(0.7, 1.0)));
	s.text = longText.substr(0, length);
	s.modules = ZintDataMatrix(s.text, size.zint, false);
	return s;
}

struct Picture {
	std::string folder, name, text;
	Kind kind;
	Damage damage;
	cv::Mat grey;
	std::string params;
};

std::string FolderName(Kind kind, Damage damage)
{
	return "datamatrix-" +
	       std::to_string((kind == Kind::Gs1Pack ? 100 : 200) + int(damage) + 1);
}

// A clean symbol must read back as the text the set promises (GS1 separators included).
void CheckReadsBack(const Symbol &sym, Kind kind, const SymbolSize &size)
{
	cv::Mat img;
	cv::resize(sym.modules, img, cv::Size(), 4, 4, cv::INTER_NEAREST);
	img = 255 - img * 255;
	cv::copyMakeBorder(img, img, 16, 16, 16, 16, cv::BORDER_CONSTANT, cv::Scalar(255));
	ZXing::DecodeHints hints;
	hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
	const ZXing::Result r = ZXing::ReadBarcode(
	    ZXing::ImageView(img.data, img.cols, img.rows, ZXing::ImageFormat::Lum), hints);
	if (r.text() != sym.text)
		throw std::runtime_error(std::string("generated ") + KindName(kind) + " " +
		                         std::to_string(size.rows) + "x" +
		                         std::to_string(size.cols) + " reads back as \"" +
		                         r.text() + "\", not \"" + sym.text + "\"");
}

// The whole set, in a fixed order from fixed seeds.
std::vector<Picture> MakePictures(const std::regex &groups)
{
	std::vector<Picture> all;
	for (Kind kind : {Kind::Gs1Pack, Kind::MultiRegion})
		for (int d = 0; d < int(Damage::Count); ++d) {
			const Damage damage = Damage(d);
			const std::string folder = FolderName(kind, damage);
			if (!std::regex_match(folder, groups) &&
			    !std::regex_match(
			        std::string(KindName(kind)) + "/" + DamageName(damage), groups))
				continue;
			const auto &sizes = kind == Kind::Gs1Pack ? Gs1Sizes() : LargeSizes();
			// Severities spread evenly over the group, in an order unrelated to the
			// sizes.
			std::vector<double> severity(sizes.size());
			Rng order(0x5EEDull + uint64_t(kind == Kind::MultiRegion) * 0x100 +
			          uint64_t(d));
			for (size_t i = 0; i < sizes.size(); ++i)
				severity[i] =
				    (double(i) + order.Uniform(0, 1)) / double(sizes.size());
			for (size_t i = sizes.size(); i > 1; --i)
				std::swap(severity[i - 1],
				          severity[size_t(order.Int(0, int(i) - 1))]);
			for (size_t i = 0; i < sizes.size(); ++i) {
				const SymbolSize &size = sizes[i];
				Rng rng(0x5EED0000ull +
				        uint64_t(kind == Kind::MultiRegion) * 0x10000 +
				        uint64_t(d) * 0x100 + i);
				Symbol sym = MakeSymbol(kind, size, rng);
				CheckReadsBack(sym, kind, size);
				const Scene scene = DrawScene(kind, damage, severity[i], rng);
				cv::Mat modules = sym.modules.clone();
				if (scene.lostEdges)
					LoseEdges(modules, scene.lostEdges, severity[i], rng);
				if (scene.errorShare > 0)
					for (int k = int(scene.errorShare * modules.total()); k > 0;
					     --k) {
						const int y = rng.Int(1, modules.rows - 2),
						          x = rng.Int(1, modules.cols - 2);
						modules.at<uchar>(y, x) ^= 1;
					}
				for (int t = 0; t < scene.quarterTurns; ++t)
					cv::rotate(modules, modules, cv::ROTATE_90_CLOCKWISE);
				const int margin = std::max(12, modules.cols * 3 / 4);
				const cv::Mat flat = FlatLabel(modules, scene, margin, rng);
				Picture p;
				p.kind = kind;
				p.damage = damage;
				p.folder = folder;
				char name[64];
				snprintf(name, sizeof name, "%02zu-%dx%d.png", i + 1, size.rows,
				         size.cols);
				p.name = name;
				p.text = sym.text;
				p.grey = Photograph(
				    flat, cv::Size(modules.cols * kFlatPx, modules.rows * kFlatPx),
				    scene, rng);
				char params[320];
				snprintf(params, sizeof params,
				         "%s\t%s\t%.2f\t%dx%d\t%zu\t%.1f\t%.0f\t%.0f\t%.2f\t%.2f\t%"
				         ".2f\t%.2f\t%.2f\t%.2f\t%d\t%.1f\t%d",
				         KindName(kind), DamageName(damage), severity[i], size.rows,
				         size.cols, sym.text.size(), scene.modulePx, scene.rotation,
				         scene.tilt, scene.cylinder, scene.defocus, scene.motion,
				         scene.paper - scene.ink, scene.growth,
				         scene.highlightStrength * scene.highlights,
				         scene.lostEdges, scene.noise, scene.jpegQuality);
				p.params = params;
				all.push_back(std::move(p));
			}
		}
	return all;
}

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

struct Engine {
	std::unique_ptr<BarDecodeBlock> block = std::make_unique<BarDecodeBlock>();
	cv::Mat frame = cv::Mat(kFrameHeight, kFrameWidth, CV_8U);

	// Reads an upright picture; `inFrame` pastes it unscaled in the centre of an 8 MP frame.
	bool Reads(const cv::Mat &grey, const std::string &text, bool inFrame, double &ms)
	{
		cv::Mat bottomUp;
		if (inFrame) {
			frame.setTo(128);
			const int x = (kFrameWidth - grey.cols) / 2,
			          y = (kFrameHeight - grey.rows) / 2;
			// Bottom row first: the upright picture lands flipped at the mirrored
			// place.
			cv::flip(
			    grey,
			    frame(cv::Rect(x, kFrameHeight - y - grey.rows, grey.cols, grey.rows)),
			    0);
			bottomUp = frame;
		} else {
			cv::flip(grey, bottomUp, 0);
		}
		block->width = bottomUp.cols;
		block->height = bottomUp.rows;
		block->image = bottomUp.data;
		const Clock::time_point start = Clock::now();
		const int n = ZediDecodeMultiBar(block.get());
		ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
		for (int i = 0; i < n; ++i) {
			const tagBarResult &r = block->results[i];
			if (r.type == ZEDA_TYPE_DATAMATRIX && r.text &&
			    std::string(r.text, size_t(r.length)) == text)
				return true;
		}
		return false;
	}
};

// Plain ZXing-cpp, in a child process (1.4 can abort on an assertion).
bool ZxingReads(const cv::Mat &grey, const std::string &text, bool inFrame)
{
	cv::Mat img = grey;
	if (inFrame) {
		img = cv::Mat(kFrameHeight, kFrameWidth, CV_8U, cv::Scalar(128));
		grey.copyTo(img(cv::Rect((kFrameWidth - grey.cols) / 2,
		                         (kFrameHeight - grey.rows) / 2, grey.cols, grey.rows)));
	}
	const std::vector<std::string> texts = ReadWithPlainZxing(img, 120).texts;
	return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct Tally {
	int pictures = 0, engine[2] = {0, 0}, zxing[2] = {0, 0};
	double frameMs = 0, frameMaxMs = 0;
	void Add(const Tally &t)
	{
		pictures += t.pictures;
		for (int v = 0; v < 2; ++v)
			engine[v] += t.engine[v], zxing[v] += t.zxing[v];
		frameMs += t.frameMs;
		frameMaxMs = std::max(frameMaxMs, t.frameMaxMs);
	}
};

void PrintRow(const std::string &name, const Tally &t, bool zxing)
{
	auto pct = [&](int k) {
		char b[24];
		snprintf(b, sizeof b, "%3d %3.0f%%", k, t.pictures ? 100.0 * k / t.pictures : 0.0);
		return std::string(b);
	};
	printf("%-40s %4d | %9s %9s", name.c_str(), t.pictures, pct(t.engine[0]).c_str(),
	       pct(t.engine[1]).c_str());
	if (zxing)
		printf(" | %9s %9s", pct(t.zxing[0]).c_str(), pct(t.zxing[1]).c_str());
	printf(" | %7.1f %7.1f\n", t.pictures ? t.frameMs / t.pictures : 0, t.frameMaxMs);
}

void PrintHeader(const char *title, bool zxing)
{
	printf("\n%-40s %4s | %9s %9s", title, "pics", "E own", "E 8MP");
	if (zxing)
		printf(" | %9s %9s", "Z own", "Z 8MP");
	printf(" | %7s %7s\n", "8MP ms", "max ms");
}

// Frames for the timing benchmark, one set per kind.
std::map<std::string, std::vector<const Picture *>> g_timed;

void BM_DataMatrixPhotoFrame(benchmark::State &state, const std::string &kind)
{
	Engine engine;
	const auto &pics = g_timed[kind];
	size_t i = 0, read = 0, calls = 0;
	for (auto _ : state) {
		double ms = 0;
		read += engine.Reads(pics[i]->grey, pics[i]->text, true, ms);
		++calls;
		i = (i + 1) % pics.size();
	}
	state.counters["read"] = calls ? double(read) / double(calls) : 0;
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	std::string writeTo, groups = ".*";
	bool zxing = false, decode = true;
	for (int i = 1; i < argc; ++i) {
		const std::string a = argv[i];
		if (a == "--write" && i + 1 < argc)
			writeTo = argv[++i];
		else if (a == "--groups" && i + 1 < argc)
			groups = argv[++i];
		else if (a == "--zxing")
			zxing = true;
		else if (a == "--no-decode")
			decode = false;
		else {
			fprintf(stderr,
			        "usage: %s [--write DIR] [--zxing] [--groups REGEX] [--no-decode] "
			        "[benchmark flags]\n",
			        argv[0]);
			return 2;
		}
	}
	cv::setNumThreads(0);
	std::vector<Picture> pictures;
	try {
		pictures = MakePictures(std::regex(groups));
	} catch (const std::exception &e) {
		fprintf(stderr, "generator: %s\n", e.what());
		return 1;
	}
	fprintf(stderr, "%zu pictures\n", pictures.size());

	if (!writeTo.empty()) {
		const fs::path root = writeTo;
		fs::create_directories(root);
		std::ofstream index(root / "index.tsv");
		index << "folder\tfile\tkind\tdamage\tseverity\tsize\tchars\tmodule_"
		         "px\trotation\ttilt\tcylinder\tdefocus_px"
		         "\tmotion_px\tcontrast\tgrowth\thighlight\tlost_edges\tnoise\tjpeg_"
		         "quality\n";
		for (const Picture &p : pictures) {
			fs::create_directories(root / p.folder);
			cv::imwrite((root / p.folder / p.name).string(), p.grey);
			std::ofstream txt(root / p.folder /
			                      fs::path(p.name).replace_extension(".txt"),
			                  std::ios::binary);
			txt << p.text;
			index << p.folder << '\t' << p.name << '\t' << p.params << '\n';
		}
		fprintf(stderr, "written to %s\n", writeTo.c_str());
	}
	if (!decode)
		return 0;

	if (!StartEngineWithEveryType())
		return 1;

	Engine engine;
	std::map<std::string, Tally> byFolder, byKind, byDamage;
	std::map<std::string, std::string> folderTitle;
	Tally total;
	for (const Picture &p : pictures) {
		Tally t;
		t.pictures = 1;
		double ms = 0;
		t.engine[0] = engine.Reads(p.grey, p.text, false, ms);
		t.engine[1] = engine.Reads(p.grey, p.text, true, ms);
		t.frameMs = t.frameMaxMs = ms;
		if (zxing) {
			t.zxing[0] = ZxingReads(p.grey, p.text, false);
			t.zxing[1] = ZxingReads(p.grey, p.text, true);
		}
		byFolder[p.folder].Add(t);
		folderTitle[p.folder] =
		    p.folder + " " + KindName(p.kind) + "/" + DamageName(p.damage);
		byKind[KindName(p.kind)].Add(t);
		byDamage[DamageName(p.damage)].Add(t);
		total.Add(t);
		g_timed[KindName(p.kind)].push_back(&p);
	}
	PrintHeader("folder kind/damage", zxing);
	for (const auto &[folder, t] : byFolder)
		PrintRow(folderTitle[folder], t, zxing);
	PrintHeader("kind", zxing);
	for (const auto &[kind, t] : byKind)
		PrintRow(kind, t, zxing);
	PrintRow("TOTAL", total, zxing);
	PrintHeader("damage", zxing);
	for (const auto &[damage, t] : byDamage)
		PrintRow(damage, t, zxing);
	printf("(E = engine, Z = plain ZXing-cpp; own = the picture at its own size, 8MP = pasted "
	       "unscaled in a "
	       "%d x %d frame; ms = engine per 8 MP frame)\n\n",
	       kFrameWidth, kFrameHeight);
	fflush(stdout);

	// Wall time: the engine decodes in its worker process.
	for (const auto &[kind, pics] : g_timed)
		benchmark::RegisterBenchmark(("BM_DataMatrixPhotoFrame/" + kind).c_str(),
		                             BM_DataMatrixPhotoFrame, kind)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime()
		    ->Iterations(int64_t(pics.size()));
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
