// A fresh folder for one test, removed afterwards; also stands in as $HOME for the Documents folder.
#pragma once

#include <string>

namespace vimbrel::test {

class TempDir
{
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const std::string &path() const { return path_; }
	std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

// Points HOME at a temporary folder (with Documents inside) while it lives; restores it after.
class ScopedHome
{
public:
	ScopedHome();
	~ScopedHome();
	ScopedHome(const ScopedHome &) = delete;
	ScopedHome &operator=(const ScopedHome &) = delete;

	const std::string &home() const { return dir_.path(); }
	std::string documents() const { return dir_.path() + "/Documents"; }

private:
	TempDir dir_;
	std::string oldHome_;
	std::string oldXdg_;
	bool hadHome_;
	bool hadXdg_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);

} // namespace vimbrel::test
