// UTF-8 and UTF-16 conversions, malformed input included.
#include <gtest/gtest.h>

#include "platform/TextCodec.h"

using namespace vimbrel;

TEST(TextCodec, RoundTripsAsciiChineseAndAstral)
{
	const std::string text = "0123456789ABCxyz中文ü\xF0\x9F\x98\x80";
	const std::u16string wide = Utf8ToUtf16(text);
	EXPECT_EQ(wide, u"0123456789ABCxyz中文ü\U0001F600");
	EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(TextCodec, MalformedInputBecomesOneReplacementPerBadSequence)
{
	struct Case {
		std::string in;
		std::u16string out;
	} cases[] = {
		{"a\xFF" "b", u"a\uFFFDb"},
		{"\xC3", u"\uFFFD"},             // cut off at the end
		{"\xE4\xB8" "x", u"\uFFFDx"},    // cut off before an ASCII byte
		{"\xC0\xAF" "z", u"\uFFFDz"},    // overlong form
		{"\xED\xA0\x80", u"\uFFFD"},     // an encoded surrogate
		{"\xF4\x90\x80\x80", u"\uFFFD"}, // beyond U+10FFFF
		{std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
	EXPECT_EQ(Utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
	EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}
