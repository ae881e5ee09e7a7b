// What the decode passes call outside themselves: the engine, the scan records, the output
// thread, the clock, the voice and the library folder. Tests replace them with fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Zeda.h"
#include "scan/KeyboardOutput.h"

namespace vimbrel
{

struct ScanServices {
	// One engine call over block (width, height, image set): records written, 0 or less none.
	std::function<int(BarDecodeBlock &block)> decode;
	// WriteScanRecord: index 0 begins a new record file.
	std::function<void(std::u16string code, int index)> writeRecord;
	// PostSendCodeList: hands the list to the output thread; false when it was not taken.
	std::function<bool(std::unique_ptr<CodeList> list)> postCodes;
	// Calendar time in seconds since 1 January 1970.
	std::function<int64_t()> now;
	// Asynchronous playback of a WAV file by name, cutting off a sound still playing.
	std::function<void(const std::string &path)> playSound;
	// The folder of the library (the voice prompts live in its "voice" folder).
	std::function<std::u16string()> libraryFolder;
};

// The production services: libZeda, the record files, the output thread, time(), SDL playback.
ScanServices DefaultScanServices();

// The services in use. Replace them only while no barcode thread runs.
ScanServices &CurrentScanServices();

// Puts replacements in place for its lifetime and restores the previous services afterwards.
class ScopedScanServices
{
public:
	explicit ScopedScanServices(ScanServices replacement);
	~ScopedScanServices();
	ScopedScanServices(const ScopedScanServices &) = delete;
	ScopedScanServices &operator=(const ScopedScanServices &) = delete;

private:
	ScanServices previous_;
};

} // namespace vimbrel
