// XDG user-dirs lookup and dladdr on one of the library's own symbols.
#include "Folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <dlfcn.h>

namespace vimbrel {

namespace {

std::string envOr(const char *name, const std::string &fallback)
{
	const char *v = std::getenv(name);
	return (v && *v) ? std::string(v) : fallback;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from user-dirs.dirs, with $HOME expanded.
std::string xdgDocumentsDir(const std::string &home)
{
	const std::string config = envOr("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
	if (config.empty())
		return {};
	std::ifstream in(config + "/user-dirs.dirs");
	std::string line;
	while (std::getline(in, line)) {
		const std::string key = "XDG_DOCUMENTS_DIR=";
		if (line.rfind(key, 0) != 0)
			continue;
		std::string value = line.substr(key.size());
		if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
			value = value.substr(1, value.size() - 2);
		if (value.rfind("$HOME", 0) == 0)
			value = home + value.substr(5);
		else if (value.empty() || value.front() != '/')
			return {};
		// The XDG rules take $HOME itself to mean "no documents folder".
		if (value == home || value == home + "/")
			return {};
		return value;
	}
	return {};
}

} // namespace

std::string DocumentsFolderPath()
{
	const std::string home = envOr("HOME", "");
	std::string dir = xdgDocumentsDir(home);
	if (dir.empty() && !home.empty())
		dir = home + "/Documents";
	while (dir.size() > 1 && dir.back() == '/')
		dir.pop_back();
	return dir;
}

std::string LibraryFilePath()
{
	// The loader keeps the name the host passed to dlopen, which may be relative: it is made
	// absolute once, before the host can change its working folder again.
	static const std::string path = [] {
		Dl_info info{};
		if (dladdr(reinterpret_cast<void *>(&LibraryFilePath), &info) == 0 ||
		    !info.dli_fname || !*info.dli_fname)
			return std::string();
		std::error_code ec;
		const std::filesystem::path absolute = std::filesystem::absolute(info.dli_fname, ec);
		return ec ? std::string(info.dli_fname) : absolute.lexically_normal().string();
	}();
	return path;
}

} // namespace vimbrel
