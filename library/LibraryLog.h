// The library's two base folders and its log file "Tessaro.txt" in the Documents folder.
#pragma once

#include <string>
#include <string_view>

namespace vimbrel {

std::u16string GetDocumentsFolder();
// Folder of libVimbrel.so without a trailing slash; empty when it cannot be told.
std::u16string GetLibraryFolder();
std::u16string FormatLogLine(std::u16string_view text);
void WriteLibraryLog(std::u16string_view text);
// Convenience for the library's many ASCII and UTF-8 messages.
void WriteLibraryLog(std::string_view utf8Text);

} // namespace vimbrel
