// Processes a program test starts and always ends.
#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Spawned children get this environment as it stands at spawn time, so a DISPLAY set by
// StartPrivateDisplay reaches every process started after it.
extern char **environ;

namespace vimbrel::test {

namespace {

// Runs program found through PATH with program itself as argv[0], followed by arguments; true only
// when posix_spawnp returns 0.
bool spawn(pid_t &pid, const QString &program, const QStringList &arguments,
           const posix_spawn_file_actions_t *actions = nullptr)
{
	// Holds the encoded bytes that argv points into, so they stay alive until posix_spawnp
	// returns.
	std::vector<QByteArray> storage;
	storage.push_back(program.toLocal8Bit());
	for (const QString &a : arguments)
		storage.push_back(a.toLocal8Bit());
	std::vector<char *> argv;
	for (QByteArray &a : storage)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	// With no file actions the child inherits the caller's open descriptors, which is how Xvfb
	// receives the pipe's write end.
	return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0;
}

} // namespace

ChildProcess::~ChildProcess()
{
	stop();
}

// Clears the reap state so one object can run a new process after an earlier one has ended.
bool ChildProcess::start(const QString &program, const QStringList &arguments)
{
	reaped_ = false;
	signalled_ = false;
	return spawn(pid_, program, arguments);
}

// Fails when the temporary folder could not be made or the copy fails, for example when a file of
// that name is already there; the 600 argument keeps sleep running for ten minutes.
bool ChildProcess::startNamed(const QString &name)
{
	if (!folder_.isValid())
		return false;
	const QString path = folder_.filePath(name);
	if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
		return false;
	QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
	return start(path, {QStringLiteral("600")});
}

// A pid of 0 means nothing was started, which counts as ended; ECHILD means there is no such child
// left to wait for, which also counts as ended but leaves signalled_ false.
bool ChildProcess::ended()
{
	if (pid_ == 0 || reaped_)
		return true;
	int status = 0;
	const pid_t r = waitpid(pid_, &status, WNOHANG);
	if (r == pid_ || (r < 0 && errno == ECHILD)) {
		reaped_ = true;
		signalled_ = r == pid_ && WIFSIGNALED(status);
	}
	return reaped_;
}

// Sends SIGTERM, checks every 10 ms for up to 5 s, then sends SIGKILL and blocks until the child
// is reaped.
void ChildProcess::stop()
{
	if (ended())
		return;
	kill(pid_, SIGTERM);
	QDeadlineTimer deadline(5000);
	while (!ended() && !deadline.hasExpired())
		usleep(10000);
	if (!ended()) {
		kill(pid_, SIGKILL);
		int status = 0;
		waitpid(pid_, &status, 0);
		reaped_ = true;
	}
}

QString StartPrivateDisplay(ChildProcess &server)
{
	int fds[2];
	if (pipe(fds) != 0)
		return QStringLiteral("no pipe");
	// The server writes its display number to the pipe once it accepts connections.
	const bool started = server.start(
	    QStringLiteral("Xvfb"),
	    {QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
	     QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-noreset"),
	     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
	// The parent's copy of the write end is closed so that read sees end of file if Xvfb exits
	// without writing.
	close(fds[1]);
	if (!started) {
		close(fds[0]);
		return QStringLiteral("Xvfb cannot be started");
	}
	QByteArray number;
	pollfd p{fds[0], POLLIN, 0};
	// Reads one byte at a time; each wait for a byte gives up after 20 s, and end of file or an
	// error also stops the loop.
	while (!number.endsWith('\n') && poll(&p, 1, 20000) > 0) {
		char c;
		if (read(fds[0], &c, 1) != 1)
			break;
		number.append(c);
	}
	close(fds[0]);
	if (!number.endsWith('\n'))
		return QStringLiteral("Xvfb gave no display");
	// A reply of "1\n" sets DISPLAY to ":1"; an existing DISPLAY is overwritten.
	setenv("DISPLAY", (":" + number.trimmed()).constData(), 1);
	return {};
}

// False when Qt still sees an earlier tray after 20 s, when trayer cannot be started, or when Qt
// does not see the new tray within 20 s.
bool StartNotificationArea(ChildProcess &tray)
{
	// Qt learns late that an earlier one has gone; a new one counts only once it has.
	if (!QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 20000))
		return false;
	if (!tray.start(QStringLiteral("trayer"),
	                {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
	                 QStringLiteral("right"), QStringLiteral("--widthtype"),
	                 QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
	                 QStringLiteral("--height"), QStringLiteral("24")}))
		return false;
	return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
}

} // namespace vimbrel::test
