// The "?2" rule and the acceptance rule that every decode pass applies to a decoded text.
#pragma once

#include <string>

namespace vimbrel
{

// Under ScanLenType 2 or 3: the 20 characters after the first "?2" when at least 20 follow it;
// otherwise the text unchanged.
std::u16string CutCodeAfterTag(const std::u16string &text);

// True when the code (already cut by the "?2" rule) is accepted under ScanLenType and CodeLength.
bool CheckCodeRule(const std::u16string &code);

} // namespace vimbrel
