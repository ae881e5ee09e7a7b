// A library binding whose entry points only note their calls, for tests of the program's windows.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace vimbrel::test {

struct LibraryCall {
	std::string name;
	long long value;
	bool operator==(const LibraryCall &) const = default;
};

// While it lives the program counts the library as bound and every setter and Dec_ChangeShow
// is noted; the others do nothing and answer 0.
class RecordingLibrary
{
public:
	RecordingLibrary();
	~RecordingLibrary();
	RecordingLibrary(const RecordingLibrary &) = delete;
	RecordingLibrary &operator=(const RecordingLibrary &) = delete;

	// The calls since the last take, in order.
	static std::vector<LibraryCall> take();
};

// A home folder of its own for the test: the Documents folder (settings file, log) lies in it.
class TempHome
{
public:
	TempHome();
	bool valid() const { return valid_; }
	QString documents() const;
	// Replaces the settings file with these lines.
	void writeSettings(const QString &text) const;
	// A key of section "SET" of the settings file; -10000 when absent.
	int settingsValue(const char *key) const;

private:
	QTemporaryDir home_;
	bool valid_ = false;
};

QString Describe(const std::vector<LibraryCall> &calls);

} // namespace vimbrel::test
