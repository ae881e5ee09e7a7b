// Temporary folders and whole-file helpers for tests.
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vimbrel::test {

TempDir::TempDir()
{
	std::string tmpl = (std::filesystem::temp_directory_path() / "vimbrel-test-XXXXXX").string();
	// mkdtemp fills in the X's in place; path_ is set only once it succeeds.
	if (!mkdtemp(tmpl.data()))
		throw std::runtime_error("mkdtemp failed");
	path_ = tmpl;
}

TempDir::~TempDir()
{
	std::error_code ec;
	// Gives the owner full rights on the top folder so remove_all can list and delete it; both
	// calls report failures into ec instead of throwing.
	std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
				     std::filesystem::perm_options::add, ec);
	std::filesystem::remove_all(path_, ec);
}

ScopedHome::ScopedHome()
{
	const char *home = std::getenv("HOME");
	const char *xdg = std::getenv("XDG_CONFIG_HOME");
	hadHome_ = home != nullptr;
	hadXdg_ = xdg != nullptr;
	oldHome_ = home ? home : "";
	oldXdg_ = xdg ? xdg : "";
	// dir_ is declared first, so it exists before this body runs; XDG_CONFIG_HOME is cleared so
	// that configuration resolves under the new HOME.
	setenv("HOME", dir_.path().c_str(), 1);
	unsetenv("XDG_CONFIG_HOME");
	std::filesystem::create_directories(documents());
}

ScopedHome::~ScopedHome()
{
	if (hadHome_)
		setenv("HOME", oldHome_.c_str(), 1);
	else
		unsetenv("HOME");
	// It was unset above, so leaving it unset restores the case where it had none.
	if (hadXdg_)
		setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
}

std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream buf;
	buf << in.rdbuf();
	return buf.str();
}

void WriteFile(const std::string &path, const std::string &content)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << content;
}

} // namespace vimbrel::test
