// XML scan record files under the Documents folder.
#pragma once

#include <ctime>
#include <string>

namespace vimbrel
{

// Writes one record; index 0 begins a new record file. Nothing is reported or logged: a record
// that cannot be stored is dropped and the caller goes on. Called by the barcode thread only.
void WriteScanRecord(std::u16string code, int index);
// 1 when every level of path exists as a folder or was created, 0 otherwise.
int CreateDirectoryPath(std::u16string path);

// The file chosen by the last record with index 0 since load; touched by the barcode thread only.
extern std::u16string g_recordFile;

// Where the records take the current time from; nullptr restores the system clock (tests).
using ScanRecordClock = std::time_t (*)();
void SetScanRecordClock(ScanRecordClock clock);

} // namespace vimbrel
