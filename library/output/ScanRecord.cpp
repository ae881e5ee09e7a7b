// Placeholder until the record writer lands.
#include "ScanRecord.h"

namespace vimbrel {

void WriteScanRecord(std::u16string, int) {}
int CreateDirectoryPath(std::u16string) { return 0; }

} // namespace vimbrel
