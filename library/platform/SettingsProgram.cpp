// Starting qv4l2 for a camera and waiting for it.
#include "SettingsProgram.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char **environ;

namespace vimbrel {

namespace {

// How often a wait that can be ended looks whether the program has ended by itself.
constexpr std::chrono::milliseconds kLookEvery{50};
// How long a program asked to end may take before it is killed.
constexpr std::chrono::milliseconds kEndGrace{500};

// Ended by a signal, or exited: false only while it still runs.
bool reaped(pid_t pid, int &status, bool block)
{
	for (;;) {
		const pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
		if (r == pid)
			return true;
		if (r == 0)
			return false;
		if (errno != EINTR) {
			status = 0;
			return true; // reaped elsewhere (SIGCHLD ignored): it has ended
		}
	}
}

} // namespace

void SettingsWindowEnd::request()
{
	{
		std::lock_guard lock(mutex_);
		requested_ = true;
	}
	changed_.notify_all();
}

bool SettingsWindowEnd::requested()
{
	std::lock_guard lock(mutex_);
	return requested_;
}

bool SettingsWindowEnd::waitFor(std::chrono::milliseconds time)
{
	std::unique_lock lock(mutex_);
	return changed_.wait_for(lock, time, [this] { return requested_; });
}

CaptureStatus RunCameraSettingsProgram(const std::string &deviceNode, const char *program,
				       SettingsWindowEnd *end)
{
	if (deviceNode.empty())
		return CaptureStatus::NotSupported;
	const std::string device = "--device=" + deviceNode;
	char *const argv[] = {const_cast<char *>(program), const_cast<char *>(device.c_str()),
			      nullptr};
	// A group of its own, so that ending it reaches whatever it started.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
	posix_spawnattr_setpgroup(&attributes, 0);
	pid_t pid = 0;
	const int spawned = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
	posix_spawnattr_destroy(&attributes);
	if (spawned != 0)
		return CaptureStatus::NotSupported;

	int status = 0;
	if (!end) {
		reaped(pid, status, true);
	} else {
		bool asked = false;
		bool killed = false;
		std::chrono::steady_clock::time_point askedAt;
		while (!reaped(pid, status, false)) {
			if (!asked) {
				if (!end->waitFor(kLookEvery))
					continue;
				kill(-pid, SIGTERM);
				asked = true;
				askedAt = std::chrono::steady_clock::now();
			} else if (!killed &&
				   std::chrono::steady_clock::now() - askedAt >= kEndGrace) {
				kill(-pid, SIGKILL);
				killed = true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	// 127: the program was not found by a spawn that could not report it.
	if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
		return CaptureStatus::NotSupported;
	return CaptureStatus::Ok;
}

} // namespace vimbrel
