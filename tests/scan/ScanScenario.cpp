// The scenario runner of the decode passes.
#include "ScanScenario.h"

#include <filesystem>

#include "Settings.h"
#include "platform/TextCodec.h"
#include "scan/DecodePasses.h"
#include "scan/ScanState.h"

namespace vimbrel::test
{

namespace
{

// Events from every thread land here; takeEvents swaps the whole list out under the mutex.
std::mutex g_eventMutex;
std::vector<std::string> g_events; /* guarded by g_eventMutex */
// Kept at namespace scope so the capture-free playSound fake can strip the folder from played
// paths.
std::string g_libraryFolder;       // set before any pass, read by the fakes

void hostDecode(const char *code, int count, int seen)
{
	// An empty code, as sent at a batch end, shows as "-".
	const std::string text = code[0] ? code : "-";
	ScanScenario::record(text + " " + std::to_string(count) + " " + std::to_string(seen));
}

void hostStore(int stage, int small, int middle)
{
	ScanScenario::record("store " + std::to_string(stage) + " " + std::to_string(small) + " " +
	                     std::to_string(middle));
}

} // namespace

void ScanScenario::record(std::string event)
{
	std::lock_guard lock(g_eventMutex);
	g_events.push_back(std::move(event));
}

std::string C(char c)
{
	return std::string(5, c);
}

std::vector<std::string> CodesOf(const std::string &letters)
{
	std::vector<std::string> codes;
	for (char c : letters)
		codes.push_back(C(c));
	return codes;
}

ScanScenario::ScanScenario()
{
	// Settings and scan state are reset before the fakes go in, and leftover events from an
	// earlier scenario are thrown away.
	g_settings.resetForTest();
	g_settings.CodeLength = 5;
	ResetScanStateForTest();
	takeEvents();
	g_libraryFolder = dir_.path();

	// Twelve empty files make voice/1.wav to voice/12.wav exist in the library folder; the
	// playSound fake only records the path, so their contents are never read.
	std::filesystem::create_directories(dir_.path() + "/voice");
	for (int i = 1; i <= 12; ++i)
		WriteFile(dir_.path() + "/voice/" + std::to_string(i) + ".wav", "");

	ScanServices fakes;
	// onDecode runs before scriptMutex_ is taken, so a hook can block or change the script without
	// deadlocking; its call number starts at 1.
	fakes.decode = [this](BarDecodeBlock &block) {
		if (onDecode)
			onDecode(decodeStarts_.fetch_add(1) + 1);
		std::lock_guard lock(scriptMutex_);
		++engineCalls_;
		// Texts stay valid until the next call, as the engine's do.
		storage_.clear();
		// Reserving first keeps push_back from reallocating: result.text points at data() of
		// strings in storage_, which must not move while the loop fills later slots.
		storage_.reserve(records_.size());
		// Every slot is wiped so results past n from the previous call do not linger.
		for (tagBarResult &stale : block.results)
			stale = {};
		int n = 0;
		for (const Seen &seen : records_) {
			if (n == ZEDA_MAX_RESULTS)
				break;
			storage_.push_back(seen.text);
			tagBarResult &result = block.results[n++];
			result = {};
			result.centerX = seen.centerX;
			result.centerY = seen.centerY;
			// A box two pixels wide around the centre: x0 one left of it, y2 one below.
			result.x0 = seen.centerX - 1;
			result.y2 = seen.centerY + 1;
			result.type = seen.type;
			result.length = static_cast<int>(seen.text.size());
			result.text = storage_.back().data();
		}
		// -1000 means unset; a forced value replaces the count, while the filled slots stay as
		// written.
		return forcedResult_ != -1000 ? forcedResult_ : n;
	};
	fakes.writeRecord = [](std::u16string code, int index) {
		record("record " + Utf16ToUtf8(code) + " " + std::to_string(index));
	};
	fakes.postCodes = [](std::unique_ptr<CodeList> list) {
		std::string event = "post";
		for (const std::u16string &code : *list)
			event += " " + Utf16ToUtf8(code);
		record(event);
		return true;
	};
	fakes.now = [this]() { return clock.load(); };
	fakes.playSound = [](const std::string &path) {
		std::string relative = path;
		// A path inside the library folder is recorded relative to it: "<folder>/voice/3.wav"
		// becomes "voice/3.wav".
		if (relative.rfind(g_libraryFolder + "/", 0) == 0)
			relative = relative.substr(g_libraryFolder.size() + 1);
		record("voice " + relative);
	};
	fakes.libraryFolder = [this]() { return Utf8ToUtf16(dir_.path()); };
	// Owned through this raw pointer and deleted first in the destructor.
	services_ = new ScopedScanServices(std::move(fakes));

	g_settings.decodeCallBack = hostDecode;
	g_settings.storeStatusCallBack = hostStore;

	// A 4 by 4 black frame is handed over; the fake engine never reads pixels and answers from
	// records_.
	const uint8_t pixels[16] = {};
	frame.putFrame(pixels, 4, 4);
}

ScanScenario::~ScanScenario()
{
	// The fakes are removed before settings and scan state are reset.
	delete services_;
	g_settings.resetForTest();
	ResetScanStateForTest();
}

void ScanScenario::view(std::vector<Seen> records)
{
	std::lock_guard lock(scriptMutex_);
	records_ = std::move(records);
}

void ScanScenario::viewCodes(const std::vector<std::string> &codes)
{
	std::vector<Seen> records;
	for (const std::string &code : codes)
		records.push_back(Seen{code});
	view(std::move(records));
}

void ScanScenario::forceEngineResult(int result)
{
	std::lock_guard lock(scriptMutex_);
	forcedResult_ = result;
}

std::vector<std::string> ScanScenario::tick()
{
	// Events from before the tick are dropped so the result holds only this pass's events.
	takeEvents();
	RunScanTick(frame);
	return takeEvents();
}

std::vector<std::string> ScanScenario::ticks(int n)
{
	std::vector<std::string> all;
	for (int i = 0; i < n; ++i) {
		std::vector<std::string> events = tick();
		all.insert(all.end(), events.begin(), events.end());
	}
	return all;
}

std::vector<std::string> ScanScenario::takeEvents()
{
	std::lock_guard lock(g_eventMutex);
	std::vector<std::string> events;
	events.swap(g_events);
	return events;
}

int ScanScenario::engineCalls()
{
	std::lock_guard lock(scriptMutex_);
	return engineCalls_;
}

} // namespace vimbrel::test
