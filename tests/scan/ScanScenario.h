// A scenario runner for the decode passes: a scripted engine, recording fakes for the records,
// the output thread and the voice, an injected clock, and the host's callbacks as events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scan/GreyFrameHandOff.h"
#include "scan/ScanServices.h"
#include "support/TempDir.h"

namespace vimbrel::test
{

// One record the scripted engine returns; type 0 is a region found but not decoded.
struct Seen {
	std::string text;
	int type = 5;
	int centerX = 0;
	int centerY = 0;
};

// Events, in the order they happen:
//   "A 1 1"        DecodeCallBack(code, count, seen); an empty code shows as "- 0 0"
//   "store 0 1 0"  StoreStatusCallBack(stage, small, middle)
//   "post A B"     a list posted to the output thread
//   "record A 0"   WriteScanRecord(code, index)
//   "voice voice/3.wav"  a sound played, path relative to the library folder
class ScanScenario
{
public:
	// Resets settings and scan state, installs the fakes and the callbacks.
	ScanScenario();
	~ScanScenario();
	ScanScenario(const ScanScenario &) = delete;
	ScanScenario &operator=(const ScanScenario &) = delete;

	// What the engine finds from now on, in its order (stays until changed).
	void view(std::vector<Seen> records);
	void viewCodes(const std::vector<std::string> &codes);
	void viewNothing() { view({}); }
	// The engine returns this count instead of the number of records (nothing when unset).
	void forceEngineResult(int result);

	// One tick as the barcode thread runs it; the events of that tick.
	std::vector<std::string> tick();
	// n ticks; all their events.
	std::vector<std::string> ticks(int n);
	// Events that happened outside ticks (other threads, direct calls) since the last look.
	std::vector<std::string> takeEvents();

	int engineCalls();
	// Called on the decoding thread at the start of every engine call (1 for the first),
	// before the script is read; set it before any pass runs.
	std::function<void(int call)> onDecode;
	std::atomic<int64_t> clock{1'700'000'000};
	GreyFrameHandOff frame;
	const std::string &libraryFolder() const { return dir_.path(); }

	static void record(std::string event);

private:
	TempDir dir_;
	std::mutex scriptMutex_;
	std::vector<std::string> storage_; /* guarded by scriptMutex_ */
	std::vector<Seen> records_;        /* guarded by scriptMutex_ */
	int forcedResult_ = -1000;         /* guarded by scriptMutex_ */
	int engineCalls_ = 0;              /* guarded by scriptMutex_ */
	std::atomic<int> decodeStarts_{0};
	ScopedScanServices *services_ = nullptr;
};

// Five-character codes so that the scenario's CodeLength (5) accepts them: C('A') is "AAAAA".
std::string C(char c);
std::vector<std::string> CodesOf(const std::string &letters);

} // namespace vimbrel::test
