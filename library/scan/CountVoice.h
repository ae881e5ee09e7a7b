// The count voice: plays the prompt file of the voice folder whose name gives the count.
#pragma once

#include <string>

namespace vimbrel
{

// Lists folder in the order the file system returns it and plays (asynchronously, through the
// scan services' player) the first file whose leading number equals count. No folder or no
// match: nothing plays.
void PlayCountVoice(const std::u16string &folder, int count);

// The number a voice file stands for: the leading decimal integer (blanks and one sign allowed)
// of the name before its last "."; 0 when no digit leads or the name has no ".".
long long VoiceFileNumber(const std::string &fileName);

} // namespace vimbrel
