// Starting qv4l2 for a camera and waiting for it.
#include "SettingsProgram.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char **environ;

namespace vimbrel {

CaptureStatus RunCameraSettingsProgram(const std::string &deviceNode, const char *program)
{
	if (deviceNode.empty())
		return CaptureStatus::NotSupported;
	const std::string device = "--device=" + deviceNode;
	char *const argv[] = {const_cast<char *>(program), const_cast<char *>(device.c_str()),
			      nullptr};
	pid_t pid = 0;
	if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
		return CaptureStatus::NotSupported;
	int status = 0;
	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR)
			return CaptureStatus::Ok; // reaped elsewhere (SIGCHLD ignored): it has ended
	}
	// 127: the program was not found by a spawn that could not report it.
	if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
		return CaptureStatus::NotSupported;
	return CaptureStatus::Ok;
}

} // namespace vimbrel
