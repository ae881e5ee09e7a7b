// XML scan record files under the Documents folder.
#pragma once

#include <string>

namespace vimbrel {

// Writes one record; index 0 begins a new record file. Failures are logged, never reported.
void WriteScanRecord(std::u16string code, int index);
// 1 when every level of path exists or was created, 0 otherwise.
int CreateDirectoryPath(std::u16string path);

} // namespace vimbrel
