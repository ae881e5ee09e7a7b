// The "?2" rule and the acceptance rule under each ScanLenType.
#include <gtest/gtest.h>

#include "Settings.h"
#include "platform/TextCodec.h"
#include "scan/ScanRules.h"

namespace vimbrel::test
{
namespace
{

// Cases are written in UTF-8 and turned into the UTF-16 the rules work on.
std::u16string Text(const std::string &utf8)
{
	return Utf8ToUtf16(utf8);
}
std::string Len(std::size_t n, char c = '7')
{
	return std::string(n, c);
}

class ScanRules : public ::testing::Test
{
protected:
	// Reset on both sides so the ScanLenType and CodeLength each case sets never leak into other
	// tests.
	ScanRules() { g_settings.resetForTest(); }
	~ScanRules() override { g_settings.resetForTest(); }
};

TEST_F(ScanRules, AcceptanceByLengthAndLinkTest)
{
	struct Case {
		int lenType;
		int codeLength;
		std::string code;
		bool accepted;
	};
	// Under 0 the length must equal CodeLength exactly and a lowercase "http" start is refused
	// while "HTTP" passes; under 1 and 2 lengths are judged apart from CodeLength 5 and 99 (20 and
	// 28 pass under 1, 5 passes under 2); 3 keeps the length test but drops the link test.
	const Case cases[] = {
	    {0, 20, Len(20), true},
	    {0, 20, Len(19), false},
	    {0, 20, Len(21), false},
	    {0, 20, "http" + Len(16), false},
	    {0, 20, "HTTP" + Len(16), true},
	    {0, 3, "abc", true},
	    {7, 3, "abc", true}, // any other value acts as 0
	    {7, 3, "abcd", false},
	    {1, 5, Len(20), true},
	    {1, 5, Len(21), false},
	    {1, 5, Len(27), false},
	    {1, 5, Len(28), true},
	    {1, 5, Len(40) + "Http", false},
	    {2, 99, Len(4), false},
	    {2, 99, Len(5), true},
	    {2, 99, "xx**tp", false},
	    {3, 20, "https://example.com/abc", true}, // no link test under 3
	    {3, 20, Len(19), false},
	    {3, 20, Len(30), true},
	    {0, 5, "Ä€ß中z", true}, // length in UTF-16 units
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.lenType) + " " + c.code);
		g_settings.ScanLenType = c.lenType;
		g_settings.CodeLength = c.codeLength;
		EXPECT_EQ(CheckCodeRule(Text(c.code)), c.accepted);
	}
}

TEST_F(ScanRules, TheTagRuleKeepsTwentyCharactersAfterTheFirstTag)
{
	const std::string twentyFive = "0123456789ABCDEFGHIJKLMNO";
	struct Case {
		int lenType;
		std::string text;
		std::string result;
	};
	// Under types 2 and 3 the text is cut to the 20 units after the first "?2" when at least 20
	// follow: "?2x?2" plus 25 gives "x?2" plus 17, while 19 following, no tag, or types 0 and 1
	// leave it whole.
	const Case cases[] = {
	    {2, "ab?2" + twentyFive, "0123456789ABCDEFGHIJ"},
	    {3, "ab?2" + twentyFive, "0123456789ABCDEFGHIJ"},
	    {2, "ab?2" + twentyFive.substr(0, 19), "ab?2" + twentyFive.substr(0, 19)},
	    {2, "?2" + twentyFive.substr(0, 20), twentyFive.substr(0, 20)},
	    {2, "?2x?2" + twentyFive, "x?2" + twentyFive.substr(0, 17)},
	    {2, twentyFive, twentyFive},
	    {0, "ab?2" + twentyFive, "ab?2" + twentyFive},
	    {1, "ab?2" + twentyFive, "ab?2" + twentyFive},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.lenType) + " " + c.text);
		g_settings.ScanLenType = c.lenType;
		EXPECT_EQ(CutCodeAfterTag(Text(c.text)), Text(c.result));
	}
}

} // namespace
} // namespace vimbrel::test
