// Finding the companion by its exact name and ending the first one found without regard to case.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CompanionProcess.h"
#include "support/TempDir.h"

namespace vimbrel::test
{

using namespace vimbrel::program;

namespace
{

// A child running a copy of sleep under the given file name, optionally deaf to SIGTERM.
class Child
{
public:
	// SIGTERM is ignored before exec, and that setting carries over into the exec'd sleep; argv[0]
	// is the copy's path, and if exec fails the child exits with 127.
	Child(const std::string &program, bool ignoreTerm)
	{
		pid_ = fork();
		if (pid_ == 0) {
			if (ignoreTerm)
				::signal(SIGTERM, SIG_IGN);
			execl(program.c_str(), program.c_str(), "60", static_cast<char *>(nullptr));
			_exit(127);
		}
	}
	// Kills and reaps the child unless running() has already reaped it.
	~Child()
	{
		if (!reaped_) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
	}
	pid_t pid() const { return pid_; }
	// Checks without blocking; once the child is reaped it records the signal that ended it, or 0
	// if it exited normally.
	bool running()
	{
		if (reaped_)
			return false;
		int status = 0;
		const pid_t r = waitpid(pid_, &status, WNOHANG);
		if (r == pid_) {
			reaped_ = true;
			signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
		}
		return !reaped_;
	}
	int signal() const { return signal_; }

private:
	pid_t pid_ = -1;
	bool reaped_ = false;
	int signal_ = 0;
};

class CompanionProcessTest : public testing::Test
{
protected:
	// Copies /bin/sleep into the temporary folder under name, so a process started from the
	// returned path runs under that name.
	std::string program(const std::string &name)
	{
		const std::string path = dir.file(name);
		std::filesystem::copy_file("/bin/sleep", path);
		return path;
	}
	TempDir dir;
};

TEST_F(CompanionProcessTest, RunningCheckWantsTheExactNameAndKillIgnoresCase)
{
	ASSERT_FALSE(IsCompanionRunning());
	Child other(program("tarvodog.EXE"), false);
	// Gives the child time to get past exec, so it shows the copy's name before the checks.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_FALSE(IsCompanionRunning());
	// Only the extension differs here, so nothing is ended; the same name in another case does end
	// the child further down.
	EXPECT_FALSE(KillProcessByName(u"TarvoDog.com"));
	EXPECT_TRUE(other.running());

	EXPECT_TRUE(KillProcessByName(u"TarvoDog.exe"));
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (other.running() && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(other.running());
	EXPECT_EQ(other.signal(), SIGTERM);
}

TEST_F(CompanionProcessTest, KillEndsOnlyTheFirstOfTwoAndForcesOneThatIgnoresTerm)
{
	const std::string path = program("TarvoDog.exe");
	Child first(path, true);
	Child second(path, false);
	// The test counts the lower pid as the one found first, so the order is asserted before
	// anything is killed.
	ASSERT_LT(first.pid(), second.pid());
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!IsCompanionRunning() && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	std::this_thread::sleep_for(std::chrono::milliseconds(100)); // both past exec
	ASSERT_TRUE(IsCompanionRunning());

	EXPECT_TRUE(KillProcessByName(u"TARVODOG.EXE"));
	const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (first.running() && std::chrono::steady_clock::now() < limit)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(first.running());
	// SIGKILL shows that the kill escalated after the ignored SIGTERM.
	EXPECT_EQ(first.signal(), SIGKILL);
	EXPECT_TRUE(second.running());
	// The second copy still matches the exact name, so the companion is still reported as running.
	EXPECT_TRUE(IsCompanionRunning());
}

} // namespace

} // namespace vimbrel::test
