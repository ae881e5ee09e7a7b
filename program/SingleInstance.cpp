// flock on "<folder>/<name>": the kernel drops the lock with the process, never a stale one.
#include "SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vimbrel::program
{

namespace
{

// A folder that only this user owns and can enter; made when missing.
bool privateFolder(const std::string &path)
{
	if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
		return false;
	struct stat st {
	};
	return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
	       (st.st_mode & 0077) == 0;
}

} // namespace

std::string SessionLockFolder()
{
	const char *runtime = std::getenv("XDG_RUNTIME_DIR");
	if (runtime && *runtime) {
		struct stat st {
		};
		if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
			return runtime;
	}
	std::error_code ec;
	const std::string folder =
	    (std::filesystem::temp_directory_path(ec) / ("vimbrel-" + std::to_string(getuid())))
	        .string();
	return privateFolder(folder) ? folder : std::string();
}

bool AcquireSingleInstance(const std::string &name)
{
	const std::string folder = SessionLockFolder();
	if (folder.empty())
		return true;
	const std::string path = folder + "/" + name;
	const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0)
		return true;
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		const bool held = errno == EWOULDBLOCK;
		close(fd);
		return !held;
	}
	// Kept open on purpose: the lock lives as long as the process.
	return true;
}

} // namespace vimbrel::program
