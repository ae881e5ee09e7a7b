// The "?2" rule and the acceptance rule; settings are read at each call.
#include "ScanRules.h"

#include "Settings.h"

namespace vimbrel
{

namespace
{

// How many characters the "?2" rule keeps.
constexpr std::size_t kTaggedCodeLength = 20;

bool looksLikeLink(const std::u16string &code)
{
	// These are case-sensitive substring tests; any match rejects the code.
	return code.find(u"http") != std::u16string::npos ||
	       code.find(u"Http") != std::u16string::npos ||
	       code.find(u"**tp") != std::u16string::npos;
}

} // namespace

std::u16string CutCodeAfterTag(const std::u16string &text)
{
	const int lenType = g_settings.ScanLenType;
	if (lenType != 2 && lenType != 3)
		return text;

	const std::size_t tag = text.find(u"?2");
	if (tag == std::u16string::npos)
		return text;
	const std::size_t start = tag + 2;
	// start never exceeds the size, so the subtraction cannot wrap. For example, "?2" followed by
	// 19 characters is kept whole, while 25 followed gives their first 20.
	if (text.size() - start < kTaggedCodeLength)
		return text;
	return text.substr(start, kTaggedCodeLength);
}

bool CheckCodeRule(const std::u16string &code)
{
	const long long length = static_cast<long long>(code.size());
	const long long codeLength = g_settings.CodeLength;

	switch (g_settings.ScanLenType) {
	case 1:
		// Type 1 accepts exactly 20 or at least 28 characters; 21 to 27 are rejected.
		if (length != 20 && length < 28)
			return false;
		break;
	case 2:
		if (length < 5)
			return false;
		break;
	case 3:
		// Type 3 returns before the link test, so links pass under it.
		return length >= codeLength;
	default:
		if (length != codeLength)
			return false;
		break;
	}
	return !looksLikeLink(code);
}

} // namespace vimbrel
