// INI files with the Windows private-profile rules: names match without case, first match wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel {

class IniFile
{
public:
	// A missing or unreadable file gives an empty document.
	static IniFile load(const std::string &path);
	// UTF-8 with or without a byte order mark, or UTF-16 LE/BE with one. False (and an empty
	// document) when the file cannot be read or holds no such text.
	static bool read(const std::string &path, IniFile &ini);
	static IniFile parse(std::string_view text);

	// The value of key in section, blanks and one pair of enclosing quotes removed.
	std::optional<std::string> getString(std::string_view section, std::string_view key) const;
	// Default when the key is absent; otherwise the leading decimal integer (0 when none).
	int getInt(std::string_view section, std::string_view key, int defaultValue) const;

	// Replaces the key's value in place, or appends it to its section (made at the end when
	// missing).
	void setString(std::string_view section, std::string_view key, std::string_view value);
	std::string text() const;
	// Writes through a temporary file and a rename, so the old file survives a failed write.
	bool save(const std::string &path) const;

private:
	std::vector<std::string> lines_; // without line ends
};

// Leading blanks, an optional sign, then decimal digits up to the first other character.
int ParseLeadingInt(std::string_view text);

} // namespace vimbrel
