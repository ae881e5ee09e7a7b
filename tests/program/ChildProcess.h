// Processes a program test starts and always ends: a private X server, a notification area,
// a stand-in companion under a chosen name.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace vimbrel::test {

class ChildProcess
{
public:
	ChildProcess() = default;
	~ChildProcess();
	ChildProcess(const ChildProcess &) = delete;
	ChildProcess &operator=(const ChildProcess &) = delete;

	// Starts program (searched in PATH) with its arguments; false when it cannot be started.
	bool start(const QString &program, const QStringList &arguments);
	// Starts a copy of /bin/sleep named name, so it runs under that executable name.
	bool startNamed(const QString &name);
	// Reaps the process when it has ended; true once it has.
	bool ended();
	// Whether it was ended by a signal (rather than exiting by itself).
	bool killedBySignal() const { return signalled_; }
	pid_t pid() const { return pid_; }
	// Ends it (SIGTERM, then SIGKILL after a while) and reaps it.
	void stop();

private:
	pid_t pid_ = 0;
	bool reaped_ = false;
	bool signalled_ = false;
	QTemporaryDir folder_;
};

// Starts an Xvfb of its own and points DISPLAY at it; call before QApplication is made.
// Empty on success, else what went wrong.
QString StartPrivateDisplay(ChildProcess &server);

// A notification area (trayer) on the current display; true once Qt sees it.
bool StartNotificationArea(ChildProcess &tray);

} // namespace vimbrel::test
