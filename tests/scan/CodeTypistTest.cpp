// Layouts of a typed batch, the pauses between keys, and what is typed for unusual texts.
#include <gtest/gtest.h>

#include "RecordingKeyInjector.h"
#include "Settings.h"
#include "scan/CodeTypist.h"

namespace vimbrel::test {
namespace {

class CodeTypistTest : public ::testing::Test
{
protected:
	void SetUp() override { g_settings.resetForTest(); }
	void TearDown() override { g_settings.resetForTest(); }

	std::string send(const CodeList &list, int layout, int charTime)
	{
		g_settings.SendIntervalType = layout;
		g_settings.SendCharTime = charTime;
		typist_.SendCodeList(list);
		EXPECT_EQ(trace_.events(), "create;");
		return trace_.take();
	}

	KeyTrace trace_;
	RecordingKeyInjector injector_{trace_};
	CodeTypist typist_{injector_,
	                   [this](int ms) { trace_.add("[" + std::to_string(ms) + "]"); }};
};

TEST_F(CodeTypistTest, EveryLayoutTypesTheAgreedText)
{
	const CodeList abc{u"A1", u"B2", u"C3"};
	const CodeList ab{u"A", u"B"};
	struct Case {
		int layout;
		CodeList list;
		std::string typed;
	} cases[] = {
	    {1, abc, "A1,B2,C3\n[60]"},
	    {2, abc, "A1;B2;C3\n[60]"},
	    {3, abc, "A1 B2 C3\n[60]"},
	    {4, ab, ";1|A=;1|B=\n[60]"},
	    {5, ab, ";2|A=;2|B=\n[60]"},
	    {6, ab, ";3|A=;3|B=\n[60]"},
	    {0, abc, "A1\n[60]B2\n[60]C3\n[60]"},
	    {7, abc, "A1\n[60]B2\n[60]C3\n[60]"},
	    {-1, abc, "A1\n[60]B2\n[60]C3\n[60]"},
	    // One code: no separator; tagged layouts still close it with "=".
	    {1, {u"X9"}, "X9\n[60]"},
	    {2, {u"X9"}, "X9\n[60]"},
	    {3, {u"X9"}, "X9\n[60]"},
	    {4, {u"X9"}, ";1|X9=\n[60]"},
	    // An empty list: nothing under layout 0, a bare Enter under the joined layouts.
	    {0, {}, ""},
	    {9, {}, ""},
	    {1, {}, "\n[60]"},
	    {6, {}, "\n[60]"},
	    // Empty codes keep their place.
	    {1, {u"", u"B", u""}, ",B,\n[60]"},
	    {0, {u"", u"B"}, "\n[60]B\n[60]"},
	    {3, {u"中文ü", u"&<>\"'|;,="}, "中文ü &<>\"'|;,=\n[60]"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE("layout " + std::to_string(c.layout));
		EXPECT_EQ(send(c.list, c.layout, 0), c.typed);
	}
}

TEST_F(CodeTypistTest, PausesFollowEveryCharacterAndEveryEnter)
{
	EXPECT_EQ(send({u"A1", u"B"}, 1, 2), "A[2]1[2],[2]B[2]\n[2][60]");
	EXPECT_EQ(send({u"A", u"B"}, 0, 5), "A[5]\n[5][60]B[5]\n[5][60]");
	// Zero or less: only the fixed pause after Enter.
	EXPECT_EQ(send({u"A1", u"B"}, 2, 0), "A1;B\n[60]");
	EXPECT_EQ(send({u"A1", u"B"}, 2, -3), "A1;B\n[60]");
	// A host's huge value pauses a second, never days.
	EXPECT_EQ(send({u"A"}, 0, 2147483647), "A[1000]\n[1000][60]");
}

TEST_F(CodeTypistTest, CharactersBeyondTheBasicPlaneAreOneKeyWithOnePause)
{
	EXPECT_EQ(send({u"a\U0001F600b"}, 0, 1), "a[1]\U0001F600[1]b[1]\n[1][60]");
	// A lone surrogate half cannot be typed as such; a NUL cannot be typed at all.
	const std::u16string lone{u'x', char16_t(0xD800), u'y', char16_t(0xDC00)};
	EXPECT_EQ(send({lone, std::u16string(u"n\0m", 3)}, 3, 0), "x\uFFFDy\uFFFD nm\n[60]");
}

TEST_F(CodeTypistTest, LayoutIsReadOncePerListAndThePauseAtEveryPause)
{
	g_settings.SendIntervalType = 0;
	g_settings.SendCharTime = 1;
	CodeTypist typist(injector_, [this](int ms) {
		trace_.add("[" + std::to_string(ms) + "]");
		g_settings.SendIntervalType = 1; // too late for the list being typed
		g_settings.SendCharTime = ms + 1;
	});
	typist.SendCodeList({u"A", u"B"});
	EXPECT_EQ(trace_.take(), "A[1]\n[2][60]B[61]\n[62][60]");
	typist.SendCodeList({u"C", u"D"});
	EXPECT_EQ(trace_.take(), "C[61],[62]D[63]\n[64][60]");
}

TEST_F(CodeTypistTest, TextAndEnterCanBeTypedOnTheirOwn)
{
	g_settings.SendCharTime = 4;
	typist_.TypeUnicodeText(u"");
	EXPECT_EQ(trace_.take(), "");
	typist_.TypeUnicodeText(u"é1");
	typist_.PressEnterKey();
	EXPECT_EQ(trace_.take(), "é[4]1[4]\n[4]");
}

} // namespace
} // namespace vimbrel::test
