// The production services of the decode passes.
#include "NeverDestroyed.h"
#include "ScanServices.h"

#include <ctime>

#include "LibraryLog.h"
#include "output/ScanRecord.h"
#include "platform/SoundPlayer.h"

namespace vimbrel
{

ScanServices DefaultScanServices()
{
	ScanServices services;
	// Each production service only forwards to the library call, so a replacement needs the same
	// signature and return meaning.
	services.decode = [](BarDecodeBlock &block) { return ZediDecodeMultiBar(&block); };
	services.writeRecord = [](std::u16string code, int index) {
		WriteScanRecord(std::move(code), index);
	};
	services.postCodes = [](std::unique_ptr<CodeList> list) {
		return PostSendCodeList(std::move(list));
	};
	services.now = []() { return static_cast<int64_t>(std::time(nullptr)); };
	services.playSound = [](const std::string &path) { SystemSoundPlayer().play(path); };
	services.libraryFolder = []() { return GetLibraryFolder(); };
	return services;
}

ScanServices &CurrentScanServices()
{
	// Never destroyed, so a pass still finishing while the process exits finds its services.
	static NeverDestroyed<ScanServices> services(DefaultScanServices());
	return services.get();
}

// The current services are moved out and then overwritten. Scopes must end in reverse order of
// construction, or older services get restored over newer ones.
ScopedScanServices::ScopedScanServices(ScanServices replacement)
    : previous_(std::move(CurrentScanServices()))
{
	CurrentScanServices() = std::move(replacement);
}

ScopedScanServices::~ScopedScanServices()
{
	// Moves back whatever was current at construction, discarding the replacement.
	CurrentScanServices() = std::move(previous_);
}

} // namespace vimbrel
