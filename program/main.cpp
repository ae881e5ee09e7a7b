// Start-up of `demo`: one instance per session, then the main dialog until it ends.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "MainDialog.h"
#include "ProgramIcon.h"
#include "SingleInstance.h"

namespace
{

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
	const char byte = 1;
	[[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
	// A second start in the session ends silently.
	if (!vimbrel::program::AcquireSingleInstance("TarvoX"))
		return 0;

	QApplication app(argc, argv);
	app.setQuitOnLastWindowClosed(false);
	app.setWindowIcon(vimbrel::program::ProgramIcon());

	vimbrel::program::MainDialog dialog;
	bool ended = false;
	QObject::connect(&dialog, &QDialog::finished, &app, [&app, &ended] {
		ended = true;
		app.quit();
	});
	QObject::connect(&app, &QGuiApplication::commitDataRequest, &dialog,
	                 [&dialog](QSessionManager &) { dialog.onEndSession(); });

	// SIGTERM and SIGINT end the program as "Exit" does, so the camera is closed and the
	// library released on the way out.
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
		auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
		QObject::connect(notifier, &QSocketNotifier::activated, &dialog,
		                 [&dialog, notifier] {
			                 notifier->setEnabled(false);
			                 dialog.exitProgram();
		                 });
		struct sigaction action {
		};
		action.sa_handler = onTerminate;
		sigemptyset(&action.sa_mask);
		sigaction(SIGTERM, &action, nullptr);
		sigaction(SIGINT, &action, nullptr);
	}

	dialog.startUp();
	// Ended already while the start-up's message was up.
	if (ended)
		return 0;
	dialog.show();
	app.exec();
	return 0;
}
