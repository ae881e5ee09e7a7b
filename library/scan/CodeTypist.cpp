// Layouts of a typed batch and the pauses between keys.
#include "CodeTypist.h"

#include <algorithm>

#include "Settings.h"
#include "platform/KeyInjector.h"

namespace vimbrel {

namespace {

constexpr int kPauseAfterEnterMs = 60;

// X11 has no lone surrogates: a pair becomes one character, a lone half U+FFFD. A NUL cannot
// be typed and is left out.
std::u32string ToCharacters(const std::u16string &text)
{
	std::u32string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		const char32_t unit = text[i];
		if (unit == 0)
			continue;
		if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
		    text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
			out.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
			++i;
		} else if (unit >= 0xD800 && unit <= 0xDFFF) {
			out.push_back(0xFFFD);
		} else {
			out.push_back(unit);
		}
	}
	return out;
}

std::u16string Join(const CodeList &list, std::u16string_view separator)
{
	std::u16string text;
	for (size_t i = 0; i < list.size(); ++i) {
		if (i > 0)
			text += separator;
		text += list[i];
	}
	return text;
}

std::u16string Tagged(const CodeList &list, std::u16string_view prefix)
{
	std::u16string text;
	for (const std::u16string &code : list) {
		text += prefix;
		text += code;
		text += u'=';
	}
	return text;
}

} // namespace

std::vector<std::u16string> LayoutCodeList(const CodeList &list, int sendIntervalType)
{
	switch (sendIntervalType) {
	case 1:
		return {Join(list, u",")};
	case 2:
		return {Join(list, u";")};
	case 3:
		return {Join(list, u" ")};
	case 4:
		return {Tagged(list, u";1|")};
	case 5:
		return {Tagged(list, u";2|")};
	case 6:
		return {Tagged(list, u";3|")};
	default:
		return list;
	}
}

CodeTypist::CodeTypist(KeyInjector &injector, PauseFunction pause, KeyboardGate gate)
    : injector_(injector), pause_(std::move(pause)), gate_(std::move(gate))
{
}

void CodeTypist::pauseAfterKey()
{
	const int ms = g_settings.SendCharTime.load();
	if (ms > 0)
		pause_(std::min(ms, kMaxSendCharTime));
}

// A text is ended while it waits, so the user's keyboard state (Caps Lock, layout) is back for
// that time, and begun again with what is left of it.
bool CodeTypist::passGate(std::u32string_view rest, bool inText)
{
	if (!gate_.mustWait || !gate_.mustWait())
		return true;
	if (inText)
		injector_.endText();
	if (!gate_.wait())
		return false;
	if (inText)
		injector_.beginText(rest);
	return true;
}

bool CodeTypist::TypeUnicodeText(std::u16string text)
{
	const std::u32string characters = ToCharacters(text);
	if (characters.empty())
		return true;
	const std::u32string_view all(characters);
	if (!passGate(all, false))
		return false;
	injector_.beginText(all);
	for (size_t i = 0; i < all.size(); ++i) {
		if (i > 0 && !passGate(all.substr(i), true))
			return false;
		injector_.typeCharacter(all[i]);
		pauseAfterKey();
	}
	injector_.endText();
	return true;
}

bool CodeTypist::PressEnterKey()
{
	if (!passGate({}, false))
		return false;
	injector_.pressReturn();
	pauseAfterKey();
	return true;
}

void CodeTypist::SendCodeList(const CodeList &list)
{
	injector_.beginList();
	for (std::u16string &text : LayoutCodeList(list, g_settings.SendIntervalType.load())) {
		if (!TypeUnicodeText(std::move(text)) || !PressEnterKey())
			return;
		pause_(kPauseAfterEnterMs);
	}
}

} // namespace vimbrel
