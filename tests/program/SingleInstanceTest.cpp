// One instance per session: a held lock stops a second start, a left-over lock file does not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "SingleInstance.h"
#include "support/TempDir.h"

namespace vimbrel::test
{

using namespace vimbrel::program;

namespace
{

class ScopedRuntimeDir
{
public:
	ScopedRuntimeDir()
	{
		const char *old = std::getenv("XDG_RUNTIME_DIR");
		had_ = old != nullptr;
		old_ = old ? old : "";
		setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
	}
	~ScopedRuntimeDir()
	{
		if (had_)
			setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
		else
			unsetenv("XDG_RUNTIME_DIR");
	}
	TempDir dir;

private:
	bool had_;
	std::string old_;
};

// Runs demo without a display; true when it ended by itself within the limit, with its status.
bool RunDemo(int &status)
{
	const pid_t pid = fork();
	if (pid == 0) {
		unsetenv("DISPLAY");
		setenv("QT_QPA_PLATFORM", "offscreen", 1);
		execl(DEMO_PATH, DEMO_PATH, static_cast<char *>(nullptr));
		_exit(127);
	}
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (std::chrono::steady_clock::now() < end) {
		if (waitpid(pid, &status, WNOHANG) == pid)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return false;
}

TEST(SingleInstanceTest, AHeldLockEndsASecondStartSilently)
{
	ScopedRuntimeDir runtime;
	ScopedHome home;
	// The lock as a running instance holds it.
	const int fd = open(runtime.dir.file("TarvoX").c_str(), O_RDWR | O_CREAT, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
	EXPECT_FALSE(AcquireSingleInstance("TarvoX"));

	int status = -1;
	ASSERT_TRUE(RunDemo(status)) << "a second start kept running";
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	// It ended before reading or writing anything of its own.
	EXPECT_FALSE(std::filesystem::exists(home.documents() + "/NorvikScanCfg.ini"));
	close(fd);
}

TEST(SingleInstanceTest, ALeftOverLockFileOrAnotherSessionDoesNotBlock)
{
	{
		ScopedRuntimeDir runtime;
		WriteFile(runtime.dir.file("TarvoX"), "left by a crashed instance");
		EXPECT_TRUE(AcquireSingleInstance("TarvoX"));
		// The same session now has its instance; another session has its own folder.
		EXPECT_FALSE(AcquireSingleInstance("TarvoX"));
		ScopedRuntimeDir other;
		EXPECT_TRUE(AcquireSingleInstance("TarvoX"));
	}
}

TEST(SingleInstanceTest, WithoutARuntimeFolderTheLockLivesInAPrivateTemporaryFolder)
{
	ScopedRuntimeDir runtime;
	unsetenv("XDG_RUNTIME_DIR");
	const std::string folder = SessionLockFolder();
	ASSERT_FALSE(folder.empty());
	struct stat st {
	};
	ASSERT_EQ(stat(folder.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);
	EXPECT_EQ(st.st_uid, getuid());
}

} // namespace

} // namespace vimbrel::test
