// Loading and unloading the shared library: nothing is started or touched at load, a host that
// unloads without closing does not hang, and load-open-close-unload cycles leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Vimbrel.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int ThreadCount()
{
	int n = 0;
	for (const auto &entry : fs::directory_iterator("/proc/self/task")) {
		(void)entry;
		++n;
	}
	return n;
}

std::set<std::string> OpenDescriptors()
{
	std::set<std::string> fds;
	for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
		std::error_code ec;
		fds.insert(entry.path().filename().string() + " " +
			   fs::read_symlink(entry.path(), ec).string());
	}
	return fds;
}

// Resident memory once the allocator has given back what it keeps free.
long ResidentKb()
{
	malloc_trim(0);
	std::ifstream status("/proc/self/status");
	std::string key;
	while (status >> key) {
		if (key == "VmRSS:") {
			long kb = 0;
			status >> kb;
			return kb;
		}
		std::string rest;
		std::getline(status, rest);
	}
	return 0;
}

// Every file below a folder with its size and time of change.
std::map<std::string, std::string> FolderState(const std::string &folder)
{
	std::map<std::string, std::string> state;
	std::error_code ec;
	for (auto it = fs::recursive_directory_iterator(folder, ec);
	     it != fs::recursive_directory_iterator(); it.increment(ec)) {
		std::error_code e;
		const auto time = fs::last_write_time(it->path(), e).time_since_epoch().count();
		const auto size = it->is_regular_file(e) ? fs::file_size(it->path(), e) : 0;
		state[it->path().string()] = std::to_string(size) + "@" + std::to_string(time);
	}
	return state;
}

bool Loaded()
{
	void *lib = dlopen(VIMBREL_SO, RTLD_NOW | RTLD_NOLOAD);
	if (lib)
		dlclose(lib);
	return lib != nullptr;
}

// Waits for the thread count to come back to n (threads end just after they are joined).
bool ThreadsBackTo(int n)
{
	for (int i = 0; i < 500 && ThreadCount() != n; ++i)
		std::this_thread::sleep_for(10ms);
	return ThreadCount() == n;
}

template <typename F>
F Bind(void *lib, const char *name)
{
	return reinterpret_cast<F>(dlsym(lib, name));
}

std::atomic<int> g_frames{0};
void OnFrame(unsigned char *, int, int)
{
	++g_frames;
}

void OnStatus(int)
{
}

// One camera picture for the virtual camera.
std::string WriteCameraPicture(const TempDir &dir)
{
	const std::string path = dir.file("frame.png");
	cv::imwrite(path, cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 80, 120)));
	return path;
}

// Opens slot A as the scanner and slot B as a second camera, waits for B's frames.
bool OpenAAndB(void *lib)
{
	auto openDevice = Bind<int (*)(HWND)>(lib, "Dec_OpenDevice");
	auto formats = Bind<int (*)(int)>(lib, "QV_BGetVideoFormatCount");
	auto resolutions = Bind<int (*)(int, int)>(lib, "QV_BGetResolutionCount");
	auto openB = Bind<int (*)(int, int, int, int, HWND)>(lib, "QV_BOpenCamera");
	auto setRgb = Bind<int (*)(VideoSRGBCallBack)>(lib, "QV_BSetVideoSRGBCallBack");
	if (!openDevice || !formats || !resolutions || !openB || !setRgb)
		return false;
	setRgb(OnFrame);
	g_frames = 0;
	if (openDevice(0) != 0 || formats(0) <= 0 || resolutions(0, 0) <= 0 ||
	    openB(0, 0, 640, 480, 0) != 0)
		return false;
	for (int i = 0; i < 1000 && g_frames < 2; ++i)
		std::this_thread::sleep_for(10ms);
	return g_frames >= 2;
}

class LoadUnloadTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_FALSE(Loaded());
		// OpenCV's pool of worker threads is OpenCV's, and stays while OpenCV is loaded.
		cv::setNumThreads(0);
		setenv("VIMBREL_VIRTUAL_CAMERA", WriteCameraPicture(pictures_).c_str(), 1);
		// The typing of the output thread has nothing to do here.
		unsetenv("DISPLAY");
	}
	void TearDown() override { unsetenv("VIMBREL_VIRTUAL_CAMERA"); }

	ScopedHome home_;
	TempDir pictures_;
};

TEST_F(LoadUnloadTest, LoadingStartsNoThreadAndTouchesNoFile)
{
	const std::string libraryFolder = fs::path(VIMBREL_SO).parent_path().string();
	const int threads = ThreadCount();
	const std::set<std::string> fds = OpenDescriptors();
	const auto documents = FolderState(home_.documents());
	const auto library = FolderState(libraryFolder);

	void *lib = dlopen(VIMBREL_SO, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(lib, nullptr) << dlerror();
	EXPECT_EQ(ThreadCount(), threads);
	EXPECT_EQ(OpenDescriptors(), fds);
	EXPECT_EQ(dlclose(lib), 0);
	EXPECT_FALSE(Loaded());

	EXPECT_EQ(ThreadCount(), threads);
	EXPECT_EQ(OpenDescriptors(), fds);
	EXPECT_EQ(FolderState(home_.documents()), documents);
	EXPECT_EQ(FolderState(libraryFolder), library);
}

// A host that unloads with slots A and B open and the device watch running: the unload stops
// every thread first and returns. Run in a child, so that a hang fails instead of blocking.
TEST_F(LoadUnloadTest, UnloadWithoutCloseStopsEveryThreadAndReturns)
{
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		alarm(60);
		const int threads = ThreadCount();
		void *lib = dlopen(VIMBREL_SO, RTLD_NOW | RTLD_LOCAL);
		if (!lib)
			_exit(2);
		auto setStatus = Bind<int (*)(CheckCameraCallBack)>(lib, "Dec_SetCheckCameraCallBack");
		if (!setStatus || setStatus(OnStatus) != 0 || !OpenAAndB(lib))
			_exit(3);
		auto openC = Bind<int (*)(int, int, int, int, HWND)>(lib, "QV_COpenCamera");
		auto formatsC = Bind<int (*)(int)>(lib, "QV_CGetVideoFormatCount");
		if (formatsC(0) <= 0 || openC(0, 0, 640, 480, 0) != 0)
			_exit(4);
		if (ThreadCount() <= threads + 3)
			_exit(5);
		dlclose(lib);
		if (Loaded())
			_exit(6);
		if (!ThreadsBackTo(threads)) {
			for (const auto &t : fs::directory_iterator("/proc/self/task"))
				std::fprintf(stderr, "left: %s\n",
					     ReadFile(t.path().string() + "/comm").c_str());
			_exit(7);
		}
		_exit(0);
	}
	int status = 0;
	pid_t done = 0;
	for (int i = 0; i < 900 && done == 0; ++i) {
		done = waitpid(child, &status, WNOHANG);
		if (done == 0)
			std::this_thread::sleep_for(100ms);
	}
	if (done == 0) {
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		FAIL() << "the unload hung";
	}
	ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LoadUnloadTest, LoadOpenCloseUnloadCyclesLeaveNothingBehind)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	// The sanitizers keep freed memory in quarantine and change what stays loaded; the normal
	// build measures the process's figures.
	GTEST_SKIP() << "resource figures are measured in the normal build";
#endif
	auto cycle = [] {
		void *lib = dlopen(VIMBREL_SO, RTLD_NOW | RTLD_LOCAL);
		if (!lib)
			return false;
		const bool opened = OpenAAndB(lib);
		Bind<int (*)()>(lib, "QV_BCloseCamera")();
		Bind<int (*)()>(lib, "Dec_CloseDevice")();
		return dlclose(lib) == 0 && opened && !Loaded();
	};
	setvbuf(stdout, nullptr, _IOLBF, 0);
	// The first cycle loads what stays for the process (libraries the library pulls in).
	ASSERT_TRUE(cycle());
	const int threads = ThreadCount();
	const std::set<std::string> fds = OpenDescriptors();
	const long rss = ResidentKb();

	const int cycles = 200;
	for (int i = 1; i <= cycles; ++i) {
		ASSERT_TRUE(cycle()) << i;
		if (i % 25 == 0)
			std::printf("after %d cycles: %d threads, %zu descriptors, %ld kB resident\n", i,
				    ThreadCount(), OpenDescriptors().size(), ResidentKb());
	}
	std::printf("baseline: %d threads, %zu descriptors, %ld kB resident; after: %ld kB\n",
		    threads, fds.size(), rss, ResidentKb());
	EXPECT_TRUE(ThreadsBackTo(threads));
	EXPECT_EQ(OpenDescriptors(), fds);
	// Heap pages the allocator keeps are no leak; a leak of a frame a cycle would be 200 MB.
	EXPECT_LT(ResidentKb() - rss, 32 * 1024);
}

} // namespace
} // namespace vimbrel::test
