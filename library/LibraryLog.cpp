// Log lines "[%Y-%m-%d %H:%M:%S] text" CR LF, appended whole from any thread.
#include "LibraryLog.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <mutex>

#include "platform/Folders.h"
#include "platform/TextCodec.h"

namespace vimbrel {

namespace {

// One writer at a time, so lines from different threads never interleave.
std::mutex g_logMutex;

} // namespace

std::u16string GetDocumentsFolder()
{
	return Utf8ToUtf16(DocumentsFolderPath());
}

std::u16string GetLibraryFolder()
{
	const std::string path = LibraryFilePath();
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return {};
	return Utf8ToUtf16(path.substr(0, slash));
}

std::u16string FormatLogLine(std::u16string_view text)
{
	const std::time_t now = std::time(nullptr);
	std::tm local{};
	localtime_r(&now, &local);
	char stamp[32];
	std::strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S] ", &local);
	std::u16string line = Utf8ToUtf16(stamp);
	line += text;
	line += u"\r\n";
	return line;
}

void WriteLibraryLog(std::u16string_view text)
{
	const std::string folder = Utf16ToUtf8(GetDocumentsFolder());
	const std::string path = folder + "/Tessaro.txt";
	const std::string line = Utf16ToUtf8(FormatLogLine(text));
	std::lock_guard lock(g_logMutex);
	FILE *f = std::fopen(path.c_str(), "ab");
	if (!f && errno == ENOENT && !folder.empty()) {
		// Fresh accounts and servers often have no Documents folder yet.
		std::error_code ec;
		std::filesystem::create_directories(folder, ec);
		f = std::fopen(path.c_str(), "ab");
	}
	if (!f)
		return; // the line is dropped; logging never stops the caller
	std::fwrite(line.data(), 1, line.size(), f);
	std::fclose(f);
}

void WriteLibraryLog(std::string_view utf8Text)
{
	WriteLibraryLog(Utf8ToUtf16(utf8Text));
}

} // namespace vimbrel
