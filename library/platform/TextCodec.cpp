// UTF-8 <-> UTF-16 with replacement of malformed sequences, never throwing.
#include "TextCodec.h"

#include <cstdint>

namespace vimbrel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points below 0x10000 go out as one unit. Higher ones become a surrogate pair: subtract
// 0x10000, then put the top ten bits on 0xD800 and the low ten on 0xDC00. For example, U+1F600
// leaves 0xF600 and gives 0xD83D 0xDE00.
void appendUtf16(std::u16string &out, char32_t cp)
{
	if (cp < 0x10000) {
		out.push_back(static_cast<char16_t>(cp));
	} else {
		cp -= 0x10000;
		out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
		out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
	}
}

// Callers pass at most 0x10FFFF and never a surrogate. For example, U+00E9 gives 0xC3 0xA9.
void appendUtf8(std::string &out, char32_t cp)
{
	if (cp < 0x80) {
		out.push_back(static_cast<char>(cp));
	} else if (cp < 0x800) {
		out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	} else if (cp < 0x10000) {
		out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	} else {
		out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	}
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
	std::u16string out;
	// The output never has more units than the input has bytes, so this reserve is an upper bound.
	out.reserve(text.size());
	size_t i = 0;
	const size_t n = text.size();
	while (i < n) {
		const auto b0 = static_cast<uint8_t>(text[i]);
		if (b0 < 0x80) {
			out.push_back(b0);
			++i;
			continue;
		}
		int len;
		char32_t cp;
		char32_t min;
		// The lead byte sets the length, its payload bits and the smallest value that length may
		// encode. Continuation bytes and 0xF8 to 0xFF land in the else branch, one replacement
		// each.
		if ((b0 & 0xE0) == 0xC0) {
			len = 2, cp = b0 & 0x1F, min = 0x80;
		} else if ((b0 & 0xF0) == 0xE0) {
			len = 3, cp = b0 & 0x0F, min = 0x800;
		} else if ((b0 & 0xF8) == 0xF0) {
			len = 4, cp = b0 & 0x07, min = 0x10000;
		} else {
			out.push_back(kReplacement);
			++i;
			continue;
		}
		int got = 1;
		// Stops at the end of the text or at the first byte that is not a continuation; that byte
		// then starts the next character.
		while (got < len && i + got < n &&
		       (static_cast<uint8_t>(text[i + got]) & 0xC0) == 0x80) {
			cp = (cp << 6) | (static_cast<uint8_t>(text[i + got]) & 0x3F);
			++got;
		}
		// For example, E2 82 followed by 'A' gives got 2, one U+FFFD and then 'A'. C0 80 decodes
		// to 0, which is below min, so both bytes become one replacement.
		if (got < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
			// One replacement for the maximal bad prefix.
			out.push_back(kReplacement);
			i += got;
			continue;
		}
		appendUtf16(out, cp);
		i += len;
	}
	return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		char32_t cp = text[i];
		// Only a high surrogate directly followed by a low one combines; any lone surrogate
		// becomes U+FFFD.
		if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
		    text[i + 1] <= 0xDFFF) {
			cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
			++i;
		} else if (cp >= 0xD800 && cp <= 0xDFFF) {
			cp = kReplacement;
		}
		appendUtf8(out, cp);
	}
	return out;
}

} // namespace vimbrel
