// Typing into a real X server: the window with the focus gets exactly the codes and Enters.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <random>
#include <vector>

#include "support/FocusedReceiver.h"
#include "support/TempDir.h"
#include "Settings.h"
#include "scan/KeyboardOutput.h"

namespace vimbrel::test {
namespace {

using namespace std::chrono_literals;

std::u16string ToUtf16(const std::u32string &text)
{
	std::u16string out;
	for (char32_t c : text) {
		if (c < 0x10000) {
			out.push_back(static_cast<char16_t>(c));
		} else {
			out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
			out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
		}
	}
	return out;
}

// Where the texts first differ, readably, instead of two huge strings.
::testing::AssertionResult SameText(const std::u32string &expected, const std::u32string &typed)
{
	if (expected == typed)
		return ::testing::AssertionSuccess();
	size_t at = 0;
	while (at < expected.size() && at < typed.size() && expected[at] == typed[at])
		++at;
	const size_t from = at > 20 ? at - 20 : 0;
	return ::testing::AssertionFailure()
	       << "expected " << expected.size() << " characters, got " << typed.size()
	       << "; first difference at " << at << ":\n  expected ..."
	       << ToUtf8(expected.substr(from, 60)) << "\n  typed    ..."
	       << ToUtf8(typed.substr(from, 60));
}

class KeyboardOutputX11Test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!std::getenv("DISPLAY"))
			GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
		receiver_ = std::make_unique<FocusedReceiver>();
		ASSERT_EQ(receiver_->error(), "");
		control_ = XOpenDisplay(nullptr);
		ASSERT_NE(control_, nullptr);
		g_settings.resetForTest();
		g_settings.SendCharTime = 0;
	}
	void TearDown() override
	{
		StopSendCodeThread();
		g_settings.resetForTest();
		if (control_) {
			setCapsLock(false);
			XCloseDisplay(control_);
		}
		receiver_.reset();
	}

	// Types the lists on a fresh output thread and returns what the window got.
	std::u32string type(std::vector<std::vector<std::u32string>> lists, size_t expectedLength)
	{
		// Never type unless our window holds the focus.
		EXPECT_TRUE(receiver_->hasFocus());
		if (!receiver_->hasFocus())
			return U"";
		EXPECT_EQ(StartSendCodeThread(), 0);
		for (const auto &codes : lists) {
			auto list = std::make_unique<CodeList>();
			for (const std::u32string &code : codes)
				list->push_back(ToUtf16(code));
			EXPECT_TRUE(PostSendCodeList(std::move(list)));
		}
		StopSendCodeThread();
		EXPECT_FALSE(receiver_->focusWasLost());
		return receiver_->takeTyped(expectedLength, 60s);
	}

	void setCapsLock(bool on)
	{
		XkbLockModifiers(control_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
		XSync(control_, False);
	}
	bool capsLock()
	{
		XkbStateRec state{};
		XkbGetState(control_, XkbUseCoreKbd, &state);
		return state.locked_mods & LockMask;
	}
	// Per key its symbols without the trailing empty ones (the server may widen the table).
	std::vector<std::vector<KeySym>> keymap()
	{
		int min = 0, max = 0, per = 0;
		XDisplayKeycodes(control_, &min, &max);
		KeySym *syms =
		    XGetKeyboardMapping(control_, static_cast<KeyCode>(min), max - min + 1, &per);
		std::vector<std::vector<KeySym>> map;
		for (int key = 0; key <= max - min; ++key) {
			std::vector<KeySym> symbols(syms + key * per, syms + (key + 1) * per);
			while (!symbols.empty() && symbols.back() == NoSymbol)
				symbols.pop_back();
			map.push_back(std::move(symbols));
		}
		XFree(syms);
		return map;
	}

	std::unique_ptr<FocusedReceiver> receiver_;
	Display *control_ = nullptr;
};

TEST_F(KeyboardOutputX11Test, EveryLayoutReachesTheFocusedWindow)
{
	const std::vector<std::u32string> codes{U"A1", U"b&<\"", U"中ü"};
	const struct {
		int layout;
		std::u32string typed;
	} cases[] = {
	    {0, U"A1\nb&<\"\n中ü\n"},         {1, U"A1,b&<\",中ü\n"},
	    {2, U"A1;b&<\";中ü\n"},           {3, U"A1 b&<\" 中ü\n"},
	    {4, U";1|A1=;1|b&<\"=;1|中ü=\n"}, {5, U";2|A1=;2|b&<\"=;2|中ü=\n"},
	    {6, U";3|A1=;3|b&<\"=;3|中ü=\n"},
	};
	const auto before = keymap();
	for (const auto &c : cases) {
		SCOPED_TRACE("layout " + std::to_string(c.layout));
		g_settings.SendIntervalType = c.layout;
		EXPECT_TRUE(SameText(c.typed, type({codes}, c.typed.size())));
	}
	EXPECT_EQ(keymap(), before) << "spare keys are given back when the thread ends";
}

// Many codes of every awkward kind, with Caps Lock on: not one character lost, changed or moved.
TEST_F(KeyboardOutputX11Test, ThousandsOfCharactersArriveExactlyWithCapsLockOn)
{
	std::u32string alphabet = U"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
	                          U"&<>\"'|;,= 中文üéßж€\U0001F600";
	// More different characters than there are spare keys, so spare keys are taken over.
	std::u32string rare;
	for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c)
		rare.push_back(c);

	std::mt19937 random(20261214);
	std::vector<std::vector<std::u32string>> lists(4);
	std::u32string expected;
	for (auto &list : lists) {
		for (int i = 0; i < 260; ++i) {
			std::u32string code;
			const int length = 3 + static_cast<int>(random() % 10);
			for (int k = 0; k < length; ++k) {
				const bool useRare = random() % 30 == 0;
				const std::u32string &from = useRare ? rare : alphabet;
				code.push_back(from[random() % from.size()]);
			}
			if (!list.empty())
				expected += U',';
			expected += code;
			list.push_back(std::move(code));
		}
		expected += U'\n';
	}

	const auto before = keymap();
	setCapsLock(true);
	g_settings.SendIntervalType = 1;
	EXPECT_TRUE(SameText(expected, type(lists, expected.size())));
	EXPECT_TRUE(capsLock()) << "Caps Lock is given back";
	setCapsLock(false);
	EXPECT_EQ(keymap(), before);
}

// The lines of the library log that say the display could not be opened.
int DisplayFailures(const std::string &logPath)
{
	std::ifstream in(logPath);
	int count = 0;
	for (std::string line; std::getline(in, line);)
		count += line.find("] XOpenDisplay failed, codes are not typed") != std::string::npos;
	return count;
}

bool WaitForDisplayFailures(const std::string &logPath, int count)
{
	const auto deadline = std::chrono::steady_clock::now() + 20s;
	while (DisplayFailures(logPath) < count) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(5ms);
	}
	return true;
}

// A display that could not be opened is tried again at the next list, and a new failure after a
// success is logged again.
TEST_F(KeyboardOutputX11Test, DisplayThatCouldNotBeOpenedIsTriedAgainAtTheNextList)
{
	ScopedHome home;
	const std::string log = home.documents() + "/Tessaro.txt";
	const std::string display = std::getenv("DISPLAY");
	setenv("DISPLAY", ":9999", 1); // no server there
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"lost"})));
	ASSERT_TRUE(WaitForDisplayFailures(log, 1));

	// The thread waits for its next list before the display comes back.
	setenv("DISPLAY", display.c_str(), 1);
	ASSERT_TRUE(receiver_->hasFocus());
	ASSERT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"A1"})));
	EXPECT_EQ(receiver_->takeTyped(3, 60s), U"A1\n");
	StopSendCodeThread();
	EXPECT_EQ(DisplayFailures(log), 1);

	setenv("DISPLAY", ":9999", 1);
	ASSERT_EQ(StartSendCodeThread(), 0);
	ASSERT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"lost"})));
	ASSERT_TRUE(PostSendCodeList(std::make_unique<CodeList>(CodeList{u"lost"})));
	StopSendCodeThread();
	setenv("DISPLAY", display.c_str(), 1);
	EXPECT_EQ(DisplayFailures(log), 2) << "one line for the new failure";
	EXPECT_FALSE(receiver_->focusWasLost());
}

// The codes must arrive as they are whatever layout is active: with a second layout locked, keys
// are looked up in that layout and what it lacks goes to spare keys.
// An X server of the test's own, so the layouts it sets never reach the other tests' server.
class PrivateXServer
{
public:
	PrivateXServer()
	{
		const char *old = std::getenv("DISPLAY");
		oldDisplay_ = old ? old : "";
		hadDisplay_ = old != nullptr;
		for (int n = 150; n < 250 && pid_ < 0; ++n) {
			const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
			if (access(socket.c_str(), F_OK) == 0 ||
			    access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
				continue;
			const std::string display = ":" + std::to_string(n);
			const char *argv[] = {"Xvfb", display.c_str(), "-screen", "0", "640x480x24",
			                      "-noreset", "-nolisten", "tcp", nullptr};
			posix_spawn_file_actions_t quiet;
			posix_spawn_file_actions_init(&quiet);
			posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
			posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
			pid_t pid = -1;
			const int spawned = posix_spawnp(&pid, "Xvfb", &quiet, nullptr,
			                                 const_cast<char **>(argv), environ);
			posix_spawn_file_actions_destroy(&quiet);
			if (spawned != 0)
				return;
			const auto deadline = std::chrono::steady_clock::now() + 20s;
			while (access(socket.c_str(), F_OK) != 0 &&
			       waitpid(pid, nullptr, WNOHANG) == 0 &&
			       std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(10ms);
			if (waitpid(pid, nullptr, WNOHANG) != 0)
				continue; // it could not take that display
			pid_ = pid;
			setenv("DISPLAY", display.c_str(), 1);
		}
	}
	~PrivateXServer()
	{
		if (pid_ > 0) {
			kill(pid_, SIGTERM);
			waitpid(pid_, nullptr, 0);
		}
		if (hadDisplay_)
			setenv("DISPLAY", oldDisplay_.c_str(), 1);
		else
			unsetenv("DISPLAY");
	}
	bool running() const { return pid_ > 0; }

private:
	pid_t pid_ = -1;
	std::string oldDisplay_;
	bool hadDisplay_ = false;
};

TEST(KeyboardOutputX11Layouts, CodesArriveUnchangedWithASecondLayoutActive)
{
	if (!std::getenv("DISPLAY"))
		GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
	const PrivateXServer server;
	ASSERT_TRUE(server.running()) << "Xvfb could not be started";
	Display *control = XOpenDisplay(nullptr);
	ASSERT_NE(control, nullptr);
	g_settings.resetForTest();
	g_settings.SendCharTime = 0;
	g_settings.SendIntervalType = 0;
	// Only characters of the first layout: what no layout has goes to spare keys, which the
	// other tests cover.
	const std::vector<std::u32string> codes{U"AbC-123/x.Y,Q9", U"yzYZ;:'[]<>?", U"\\|=+_~`"};
	std::u32string expected;
	for (const std::u32string &code : codes)
		expected += code + U"\n";
	for (const char *layouts : {"us,ru", "us,de"}) {
		SCOPED_TRACE(layouts);
		const std::string command = std::string("setxkbmap -layout ") + layouts;
		ASSERT_EQ(std::system(command.c_str()), 0) << command;
		XkbLockGroup(control, XkbUseCoreKbd, 1);
		XSync(control, False);
		{
			FocusedReceiver receiver;
			ASSERT_EQ(receiver.error(), "");
			ASSERT_TRUE(receiver.hasFocus());
			ASSERT_EQ(StartSendCodeThread(), 0);
			auto list = std::make_unique<CodeList>();
			for (const std::u32string &code : codes)
				list->push_back(ToUtf16(code));
			ASSERT_TRUE(PostSendCodeList(std::move(list)));
			StopSendCodeThread();
			EXPECT_TRUE(SameText(expected, receiver.takeTyped(expected.size(), 60s)));
			EXPECT_FALSE(receiver.focusWasLost());
			XkbStateRec state{};
			XkbGetState(control, XkbUseCoreKbd, &state);
			EXPECT_EQ(state.group, 1) << "the layout the user chose stays active";
		}
		XkbLockGroup(control, XkbUseCoreKbd, 0);
		XSync(control, False);
	}
	XCloseDisplay(control);
	g_settings.resetForTest();
}

} // namespace
} // namespace vimbrel::test
