// An X server that goes away while the library draws the preview and types codes: the host's
// process lives on and scanning goes on, without preview or typing.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "CameraFixture.h"
#include "Vimbrel.h"
#include "platform/KeyInjector.h"
#include "support/HostWindow.h"

extern char **environ;

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

// An Xvfb of the test's own, without MIT-SHM, so the preview takes the plain XPutImage road.
class PrivateServer
{
public:
	PrivateServer()
	{
		for (int n = 150; n < 250; ++n) {
			const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
			const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
			if (std::filesystem::exists(socket) || std::filesystem::exists(lock))
				continue;
			const std::string display = ":" + std::to_string(n);
			const char *argv[] = {"Xvfb",         display.c_str(), "-screen", "0",
			                      "640x480x24",   "-nolisten",     "tcp",     "-extension",
			                      "MIT-SHM",      nullptr};
			if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char **>(argv),
			                 environ) != 0)
				return;
			for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
				std::this_thread::sleep_for(25ms);
			name_ = display;
			return;
		}
	}
	~PrivateServer() { kill(); }

	const std::string &name() const { return name_; }
	void kill()
	{
		if (pid_ <= 0)
			return;
		::kill(pid_, SIGKILL);
		int status;
		waitpid(pid_, &status, 0);
		pid_ = 0;
	}

private:
	pid_t pid_ = 0;
	std::string name_;
};

class XServerLostTest : public CameraTest
{
protected:
	XServerLostTest()
	{
		if (const char *d = std::getenv("DISPLAY"))
			savedDisplay_ = d;
	}
	~XServerLostTest() override
	{
		if (savedDisplay_.empty())
			unsetenv("DISPLAY");
		else
			setenv("DISPLAY", savedDisplay_.c_str(), 1);
	}

	int count(const std::string &line) const
	{
		int n = 0;
		for (const std::string &l : logLines())
			n += l == line;
		return n;
	}

private:
	std::string savedDisplay_;
};

TEST_F(XServerLostTest, HostSurvivesAndScanningGoesOnWithoutPreviewOrTyping)
{
	PrivateServer server;
	ASSERT_FALSE(server.name().empty()) << "no Xvfb";
	setenv("DISPLAY", server.name().c_str(), 1);
	oneScanner({{kFourccMjpg, 64, 48}});
	const std::vector<uint8_t> frame = Frame(64, 48, 255, 0, 0);

	std::unique_ptr<KeyInjector> typist = CreateX11KeyInjector();
	{
		TestDisplay x;
		HostWindow window(x.get(), 64, 48, {255, 0, 255}, 10, 10);
		// The typed keys go to the test's own window on the test's own server.
		XSetInputFocus(x.get(), static_cast<Window>(window.id()), RevertToParent, CurrentTime);
		ASSERT_EQ(Dec_OpenDevice(window.id()), 0);
		ASSERT_TRUE(fake.deliver(frame));
		EXPECT_EQ(window.waitForPixel(10, 10, {0, 0, 255}), (Rgb{0, 0, 255})) << "drawn without shared memory";
		typist->beginText(U"ab");
		typist->typeCharacter(U'a');
		typist->typeCharacter(U'b');
		typist->endText();
	} // the test's own connection goes before its server does

	server.kill();
	const int callsBefore = decoder.calls();
	for (int i = 0; i < 10; ++i) {
		ASSERT_TRUE(fake.deliver(frame));
		typist->beginText(U"cd");
		typist->typeCharacter(U'c');
		typist->typeCharacter(U'd');
		typist->endText();
		typist->pressReturn();
	}
	EXPECT_TRUE(decoder.waitForCalls(callsBefore + 3)) << "scanning stopped";
	Dec_ChangeShow(12345);
	EXPECT_EQ(Dec_CloseDevice(), 0);
	typist.reset();

	EXPECT_EQ(count("X server connection lost, preview off"), 1);
	EXPECT_EQ(count("X server connection lost, typing off"), 1);
}

} // namespace
} // namespace vimbrel::test
