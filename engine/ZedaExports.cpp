// The engine's four exports: one process-wide state, guarded, every call shielded from exceptions.
#include "Zeda.h"

#include "ResultOrder.h"
#include "WorkerClient.h"
#include "DecodePipeline.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vimbrel::zeda
{
namespace
{

// The largest grey image the engine accepts; anything beyond is not a camera frame.
constexpr int kMaxSide = 16384;
constexpr long long kMaxPixels = 64LL * 1024 * 1024;

struct EngineState {
	TypeSet enabled = AllKnownTypes();
	// SetBarParam values. ZXing-cpp has no time limit, so LinearTimeLimit is kept but not
	// honoured; no other parameter changes decoding either.
	std::map<int, int> params;
	// Texts of the last decode call's records, alive until the next call.
	std::vector<std::string> texts;
	// The decoding worker, started at the first decode; frames go to it in shared memory.
	std::unique_ptr<WorkerClient> worker;
	// Identical linear codes were in view: frames go straight to safe mode until they leave,
	// rather than ending a worker every pass.
	bool safeMode = false;
	// The upright copy of the last frame when no worker can run, reused while the size stays.
	std::vector<unsigned char> upright;
	// The regions such frames gave nothing in lately (the worker keeps its own).
	DecodeMemory memory;
};

// A decode that takes longer than this is taken for hung and its worker is killed.
constexpr int kWatchdogMs = 10000;

std::mutex g_mutex;
EngineState g_state; /* guarded by g_mutex */

bool ValidBlock(const BarDecodeBlock *block)
{
	if (block == nullptr || block->image == nullptr)
		return false;
	if (block->width <= 0 || block->height <= 0)
		return false;
	if (block->width > kMaxSide || block->height > kMaxSide)
		return false;
	return static_cast<long long>(block->width) * block->height <= kMaxPixels;
}

void FillRecord(tagBarResult &record, const Symbol &symbol, const std::string &text)
{
	const auto &c = symbol.corners;
	record.x0 = c[0].x;
	record.y0 = c[0].y;
	record.x1 = c[1].x;
	record.y1 = c[1].y;
	record.x2 = c[2].x;
	record.y2 = c[2].y;
	record.x3 = c[3].x;
	record.y3 = c[3].y;
	record.centerX = (c[0].x + c[1].x + c[2].x + c[3].x) / 4;
	record.centerY = (c[0].y + c[1].y + c[2].y + c[3].y) / 4;
	record.length = static_cast<int>(text.size());
	record.type = symbol.type;
	record.text = const_cast<char *>(text.c_str());
}

bool HasIdenticalLinearCodes(const std::vector<Symbol> &symbols)
{
	for (size_t i = 0; i < symbols.size(); ++i)
		for (size_t j = i + 1; j < symbols.size(); ++j)
			if (IsLinearType(symbols[i].type) && symbols[i].type == symbols[j].type &&
			    symbols[i].text == symbols[j].text)
				return true;
	return false;
}

// zeda_worker beside libZeda.so, found while the library loads: dladdr takes the loader's lock,
// which a host's dlclose holds while it waits for the thread that decodes.
std::string FindWorkerProgram()
{
	Dl_info info{};
	if (dladdr(reinterpret_cast<void *>(&ZediDecodeMultiBar), &info) == 0 || !info.dli_fname)
		return {};
	std::string path = info.dli_fname;
	const size_t slash = path.rfind('/');
	path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
	return path + "/zeda_worker";
}

const std::string g_workerProgram = FindWorkerProgram();

// The test suite shortens the watchdog to see it act.
int WatchdogMs()
{
	const char *value = std::getenv("ZEDA_WORKER_TIMEOUT_MS");
	const int ms = value ? std::atoi(value) : 0;
	return ms > 0 ? ms : kWatchdogMs;
}

// Decodes in the worker. Without a worker the frame is decoded here, in safe mode: an abort
// would end the host.
std::vector<Symbol> ReadFrame(const BarDecodeBlock *block)
{
	const int width = block->width;
	const int height = block->height;
	const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
	if (!g_state.worker)
		g_state.worker = std::make_unique<WorkerClient>(g_workerProgram, WatchdogMs());
	std::vector<Symbol> symbols;
	if (unsigned char *area = g_state.worker->frameArea(bytes)) {
		FlipRows(block->image, width, height, area);
		// A frame that ends the worker is read again in safe mode by a new one; one whose
		// decode throws (ZXing-cpp 1.4's Micro QR decoder can) is read again without Micro
		// QR.
		TypeSet types = g_state.enabled;
		bool safe = g_state.safeMode;
		WorkerClient::Outcome outcome = WorkerClient::Outcome::Unavailable;
		for (int attempt = 0; attempt < 3; ++attempt) {
			outcome =
			    g_state.worker->decode(width, height, types.to_ullong(), safe, symbols);
			if (outcome == WorkerClient::Outcome::Died && !safe)
				safe = true;
			else if (outcome == WorkerClient::Outcome::Failed &&
			         types.test(ZEDA_TYPE_MICROQR))
				types.reset(ZEDA_TYPE_MICROQR);
			else
				break;
		}
		// Safe mode lasts while identical linear codes stay in view.
		if (outcome == WorkerClient::Outcome::Done)
			g_state.safeMode = safe && HasIdenticalLinearCodes(symbols);
		if (outcome != WorkerClient::Outcome::Unavailable) {
			ToBufferRows(symbols, height);
			return symbols;
		}
	}
	g_state.upright.resize(bytes);
	FlipRows(block->image, width, height, g_state.upright.data());
	symbols = ReadUpright(g_state.upright.data(), width, height, g_state.enabled, true, false,
	                      &g_state.memory);
	ToBufferRows(symbols, height);
	return symbols;
}

// Decodes the block into its records, sorted by centre; returns how many. Caller holds g_mutex.
int DecodeLocked(BarDecodeBlock *block)
{
	g_state.texts.clear();
	if (!ValidBlock(block))
		return -1;
	std::vector<Symbol> symbols = ReadFrame(block);

	// Texts first, so the pointers into them stay put; then sort all and keep the first 100.
	g_state.texts.reserve(symbols.size());
	for (Symbol &symbol : symbols)
		g_state.texts.push_back(std::move(symbol.text));
	std::vector<tagBarResult> records(symbols.size());
	for (size_t i = 0; i < symbols.size(); ++i)
		FillRecord(records[i], symbols[i], g_state.texts[i]);
	SortByCentre(records.data(), static_cast<int>(records.size()));
	const int count = std::min(static_cast<int>(records.size()), ZEDA_MAX_RESULTS);
	for (int i = 0; i < count; ++i)
		block->results[i] = records[static_cast<size_t>(i)];
	return count;
}

} // namespace
} // namespace vimbrel::zeda

using namespace vimbrel::zeda;

ZEDA_API int ZediInit(const char *name)
{
	if (name == nullptr)
		return -1;
	try {
		std::lock_guard lock(g_mutex);
		g_state.enabled = AllKnownTypes();
		g_state.params.clear();
		if (g_state.worker)
			g_state.worker->setTimeout(WatchdogMs());
		return 0;
	} catch (...) {
		return -1;
	}
}

ZEDA_API int ZediSetBar(int id, int a, int b)
{
	try {
		std::lock_guard lock(g_mutex);
		switch (id) {
		case ZEDA_SET_BAR_PARAM:
			g_state.params[a] = b;
			return 0;
		case ZEDA_SET_BAR_ENABLE:
			if (!IsKnownType(a))
				return -1;
			g_state.enabled.set(static_cast<size_t>(a), b == 1);
			return 0;
		default:
			return -1;
		}
	} catch (...) {
		return -1;
	}
}

ZEDA_API int ZediDecodeMultiBar(BarDecodeBlock *block)
{
	try {
		std::lock_guard lock(g_mutex);
		return DecodeLocked(block);
	} catch (...) {
		return -1;
	}
}

ZEDA_API int ZediDecodeBar(BarDecodeBlock *block)
{
	try {
		std::lock_guard lock(g_mutex);
		const int count = DecodeLocked(block);
		// The first decoded record in the engine's order is the one reported.
		for (int i = 0; i < count; ++i) {
			if (block->results[i].type != ZEDA_TYPE_NONE) {
				block->results[0] = block->results[i];
				return 1;
			}
		}
		return 0;
	} catch (...) {
		return 0;
	}
}
