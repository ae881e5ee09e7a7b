// Choosing and playing the count voice.
#include "CountVoice.h"

#include <filesystem>

#include "ScanServices.h"
#include "platform/TextCodec.h"

namespace vimbrel
{

// For "-12.wav" the sign makes the result negative and the digits 1 and 2 give 12, so -12. For
// "7a.mp3" the scan stops at 'a', giving 7. For "track.wav" no digit leads, so the result is 0.
long long VoiceFileNumber(const std::string &fileName)
{
	const std::size_t dot = fileName.rfind('.');
	if (dot == std::string::npos)
		return 0;

	std::size_t i = 0;
	while (i < dot && (fileName[i] == ' ' || (fileName[i] >= '\t' && fileName[i] <= '\r')))
		++i;
	bool negative = false;
	if (i < dot && (fileName[i] == '+' || fileName[i] == '-')) {
		negative = fileName[i] == '-';
		++i;
	}
	// Saturates far beyond any count, so long names cannot overflow.
	long long value = 0;
	for (; i < dot && fileName[i] >= '0' && fileName[i] <= '9'; ++i) {
		if (value < 1'000'000'000'000LL)
			value = value * 10 + (fileName[i] - '0');
	}
	return negative ? -value : value;
}

void PlayCountVoice(const std::u16string &folder, int count)
{
	namespace fs = std::filesystem;
	const fs::path dir(Utf16ToUtf8(folder));
	std::error_code ec;
	// With the error-code overload, a missing or unreadable folder sets ec instead of throwing,
	// and nothing plays.
	fs::directory_iterator it(dir, ec);
	if (ec)
		return;

	// increment(ec) ends the listing quietly on a failing step, where ++ would throw.
	for (; it != fs::directory_iterator(); it.increment(ec)) {
		if (ec)
			return;
		std::error_code typeError;
		if (it->is_directory(typeError))
			continue;
		if (VoiceFileNumber(it->path().filename().string()) != count)
			continue;
		// The search ends at the first matching name, whether or not the file still exists, so a
		// later file with the same number never plays.
		if (fs::exists(it->path(), typeError))
			CurrentScanServices().playSound(it->path().string());
		return;
	}
}

} // namespace vimbrel
