// Reading and updating INI text line by line, keeping everything it does not touch as it was.
#include "IniFile.h"

#include "TextCodec.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace vimbrel {

namespace {

// Only space, tab, CR and LF count as blanks.
std::string_view trim(std::string_view s)
{
	const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
	while (!s.empty() && blank(s.front()))
		s.remove_prefix(1);
	while (!s.empty() && blank(s.back()))
		s.remove_suffix(1);
	return s;
}

// Case is folded for ASCII letters only; all other bytes must match exactly.
bool equalNoCase(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i) {
		char x = a[i], y = b[i];
		if (x >= 'A' && x <= 'Z')
			x = static_cast<char>(x - 'A' + 'a');
		if (y >= 'A' && y <= 'Z')
			y = static_cast<char>(y - 'A' + 'a');
		if (x != y)
			return false;
	}
	return true;
}

// The section name of a "[name]" line, or nothing for other lines.
std::optional<std::string_view> sectionName(std::string_view line)
{
	line = trim(line);
	if (line.empty() || line.front() != '[')
		return std::nullopt;
	// A header without ']' still names a section from the rest of the line, so "[Main" gives
	// "Main".
	const size_t close = line.find(']');
	if (close == std::string_view::npos)
		return trim(line.substr(1));
	return trim(line.substr(1, close - 1));
}

// Splits "key=value"; nothing for lines without '=' or comments.
bool splitEntry(std::string_view line, std::string_view &key, std::string_view &value)
{
	const std::string_view t = trim(line);
	if (t.empty() || t.front() == ';' || t.front() == '[')
		return false;
	// The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
	const size_t eq = t.find('=');
	if (eq == std::string_view::npos)
		return false;
	key = trim(t.substr(0, eq));
	value = trim(t.substr(eq + 1));
	return true;
}

} // namespace

IniFile IniFile::load(const std::string &path)
{
	IniFile ini;
	read(path, ini);
	return ini;
}

bool IniFile::read(const std::string &path, IniFile &ini)
{
	// Reset first, so every failing return leaves an empty document.
	ini = IniFile{};
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	std::ostringstream buf;
	buf << in.rdbuf();
	if (in.bad())
		return false;
	std::string text = buf.str();
	// Windows editors save UTF-16 with a byte order mark; its own profile functions read it.
	const bool littleEndian = text.rfind("\xFF\xFE", 0) == 0;
	const bool bigEndian = text.rfind("\xFE\xFF", 0) == 0;
	if (littleEndian || bigEndian) {
		std::u16string units;
		units.reserve(text.size() / 2);
		// Decoding starts after the 2-byte mark, and an odd trailing byte is dropped. For example,
		// the little-endian bytes FF FE 41 00 give the single unit 0x0041.
		for (size_t i = 2; i + 1 < text.size(); i += 2) {
			const auto first = static_cast<unsigned char>(text[i]);
			const auto second = static_cast<unsigned char>(text[i + 1]);
			units.push_back(static_cast<char16_t>(littleEndian ? first | second << 8
			                                                   : first << 8 | second));
		}
		text = Utf16ToUtf8(units);
	}
	// NUL bytes: UTF-16 without a mark, or no text at all.
	if (text.find('\0') != std::string::npos)
		return false;
	ini = parse(text);
	return true;
}

IniFile IniFile::parse(std::string_view text)
{
	IniFile ini;
	// A UTF-8 byte order mark is not part of the first line.
	if (text.substr(0, 3) == "\xEF\xBB\xBF")
		text.remove_prefix(3);
	size_t start = 0;
	while (start < text.size()) {
		// The text is split on '\n', and a trailing '\r' is removed from each line. A text ending
		// in '\n' gives no empty last line: "a\n" is one line, "a\n\n" is two.
		size_t end = text.find('\n', start);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(start, end - start);
		if (!line.empty() && line.back() == '\r')
			line.remove_suffix(1);
		ini.lines_.emplace_back(line);
		start = end + 1;
	}
	return ini;
}

std::optional<std::string> IniFile::getString(std::string_view section, std::string_view key) const
{
	bool inSection = false;
	for (const std::string &line : lines_) {
		// Any header ends the section being read, so a later section of the same name is ignored.
		if (auto name = sectionName(line)) {
			if (inSection)
				break; // only the first section of that name is read
			inSection = equalNoCase(*name, section);
			continue;
		}
		std::string_view k, v;
		if (inSection && splitEntry(line, k, v) && equalNoCase(k, key)) {
			// Quotes are removed only when the same quote character opens and closes the value.
			if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
				v = v.substr(1, v.size() - 2);
			return std::string(v);
		}
	}
	return std::nullopt;
}

int IniFile::getInt(std::string_view section, std::string_view key, int defaultValue) const
{
	const auto value = getString(section, key);
	// A present value without digits gives 0, not defaultValue.
	return value ? ParseLeadingInt(*value) : defaultValue;
}

void IniFile::setString(std::string_view section, std::string_view key, std::string_view value)
{
	const std::string entry = std::string(key) + "=" + std::string(value);
	bool inSection = false;
	// Starts at the section's header and then moves to its last non-blank line. A new key
	// therefore goes after the section's content, ahead of blank lines before the next header.
	std::optional<size_t> lastOfSection;
	for (size_t i = 0; i < lines_.size(); ++i) {
		if (auto name = sectionName(lines_[i])) {
			if (inSection)
				break; // only the first section of that name is used
			inSection = equalNoCase(*name, section);
			if (inSection)
				lastOfSection = i;
			continue;
		}
		if (!inSection)
			continue;
		std::string_view k, v;
		if (splitEntry(lines_[i], k, v) && equalNoCase(k, key)) {
			// The key keeps its spelling from the file, and any blanks around '=' on this line are
			// dropped.
			lines_[i] = std::string(k) + "=" + std::string(value); // the file's own spelling stays
			return;
		}
		if (!trim(lines_[i]).empty())
			lastOfSection = i;
	}
	if (lastOfSection) {
		// For example, with the lines "[A]", "x=1", "", "[B]", lastOfSection is 1 and the entry is
		// inserted at index 2.
		lines_.insert(lines_.begin() + static_cast<long>(*lastOfSection) + 1, entry);
		return;
	}
	// One trailing empty line is dropped before the new section is appended at the end.
	if (!lines_.empty() && lines_.back().empty())
		lines_.pop_back();
	lines_.push_back("[" + std::string(section) + "]");
	lines_.push_back(entry);
}

std::string IniFile::text() const
{
	std::string out;
	for (const std::string &line : lines_) {
		out += line;
		// Every line, the last included, ends in CRLF. A parsed text without a final line end gets
		// one when written out.
		out += "\r\n";
	}
	return out;
}

bool IniFile::save(const std::string &path) const
{
	// Data is flushed and synced before the rename, so path holds either the old file or the
	// complete new one. On any failure the temporary file is removed.
	const std::string tmp = path + ".tmp";
	FILE *f = std::fopen(tmp.c_str(), "wb");
	if (!f)
		return false;
	const std::string content = text();
	bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
	// Each step still runs after an earlier one fails, so the file is always closed; ok collects
	// every failure.
	ok = std::fflush(f) == 0 && ok;
	ok = fsync(fileno(f)) == 0 && ok;
	ok = std::fclose(f) == 0 && ok;
	if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
		std::remove(tmp.c_str());
		return false;
	}
	return true;
}

int ParseLeadingInt(std::string_view text)
{
	size_t i = 0;
	while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
		++i;
	bool negative = false;
	if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
		negative = text[i] == '-';
		++i;
	}
	// The value saturates at INT_MAX + 1, so "-2147483648" gives INT_MIN. "99999999999" ends as
	// INT_MAX and "-99999999999" as INT_MIN. " 12ab" gives 12, and an empty text gives 0.
	long long value = 0;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
		value = value * 10 + (text[i] - '0');
		if (value > static_cast<long long>(INT_MAX) + 1)
			value = static_cast<long long>(INT_MAX) + 1; // saturate, never overflow
	}
	if (negative)
		value = -value;
	if (value > INT_MAX)
		value = INT_MAX;
	return static_cast<int>(value);
}

} // namespace vimbrel
