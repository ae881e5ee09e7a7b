// /proc scan: the executable's file name from /proc/<pid>/exe, else from the command line.
#include "CompanionProcess.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vimbrel::program
{

namespace
{

struct Process {
	pid_t pid;
	std::string name;
};

std::string baseName(const std::string &path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string executableName(pid_t pid)
{
	const std::string dir = "/proc/" + std::to_string(pid);
	char target[4096];
	// readlink writes no terminating NUL, so the string is built from the returned length n; 0 or
	// -1 (no permission, process gone) falls through to cmdline.
	const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
	if (n > 0) {
		std::string path(target, static_cast<size_t>(n));
		const std::string deleted = " (deleted)";
		// The kernel appends " (deleted)" when the executable file was removed; stripping it keeps
		// names comparable, e.g. "/opt/x/TarvoDog.exe (deleted)" gives "TarvoDog.exe".
		if (path.size() > deleted.size() &&
		    path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
			path.resize(path.size() - deleted.size());
		return baseName(path);
	}
	// Another user's process: its first argument.
	std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
	std::string first;
	// cmdline holds NUL-separated arguments, so reading to the first NUL gives the first one; an
	// empty or unreadable file yields an empty name, which snapshot drops.
	std::getline(cmdline, first, '\0');
	return baseName(first);
}

// In ascending process id: the order of a snapshot.
std::vector<Process> snapshot()
{
	std::vector<Process> list;
	DIR *proc = opendir("/proc");
	if (!proc)
		return list;
	while (dirent *entry = readdir(proc)) {
		char *end = nullptr;
		const long pid = std::strtol(entry->d_name, &end, 10);
		// Only all-digit entry names are processes; "self" gives 0 and "123abc" a non-NUL end.
		if (pid <= 0 || *end != '\0')
			continue;
		std::string name = executableName(static_cast<pid_t>(pid));
		if (!name.empty())
			list.push_back({static_cast<pid_t>(pid), std::move(name)});
	}
	closedir(proc);
	// readdir returns entries in no set order, hence the sort.
	std::sort(list.begin(), list.end(),
	          [](const Process &a, const Process &b) { return a.pid < b.pid; });
	return list;
}

// Gone, or only a zombie waiting for its parent.
bool hasEnded(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text;
	// No readable stat line means the process is gone.
	if (!std::getline(stat, text))
		return true;
	// The command name in parentheses may itself hold ')' or spaces, so the last ')' is used; the
	// state letter follows it after one space.
	const size_t paren = text.rfind(')');
	return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

void endProcess(pid_t pid)
{
	// When SIGTERM cannot be sent (no such process, no permission) nothing more is tried.
	if (kill(pid, SIGTERM) != 0)
		return;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	// Polls every 10 ms for up to one second before SIGKILL.
	while (std::chrono::steady_clock::now() < deadline) {
		if (hasEnded(pid))
			return;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	kill(pid, SIGKILL);
}

} // namespace

bool IsCompanionRunning()
{
	// Exact, case-sensitive comparison, unlike KillProcessByName.
	for (const Process &p : snapshot())
		if (p.name == "TarvoDog.exe")
			return true;
	return false;
}

bool KillProcessByName(std::u16string name)
{
	const QString wanted = QString::fromStdU16String(name).toLower();
	for (const Process &p : snapshot()) {
		if (QString::fromStdString(p.name).toLower() != wanted)
			continue;
		// The program's own process matches but is never signalled; it still counts as found.
		if (p.pid != getpid())
			endProcess(p.pid);
		return true;
	}
	return false;
}

} // namespace vimbrel::program
