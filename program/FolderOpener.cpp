// xdg-open as a watched child: Qt's launcher starts it detached and so never learns its status.
#include "FolderOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace vimbrel::program
{

void OpenFolder(const QString &folder, QObject *context, std::function<void()> onFailure)
{
	const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
	if (opener.isEmpty()) {
		if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
			onFailure();
		return;
	}
	// A file manager that xdg-open runs in the foreground outlives it: ending the program
	// (which ends a still running xdg-open) leaves the folder open.
	auto *process = new QProcess(context);
	process->setProcessChannelMode(QProcess::ForwardedChannels);
	process->setStandardInputFile(QProcess::nullDevice());
	QObject::connect(process, &QProcess::finished, context,
	                 [process, onFailure](int code, QProcess::ExitStatus status) {
		                 process->deleteLater();
		                 if (status != QProcess::NormalExit || code != 0)
			                 onFailure();
	                 });
	QObject::connect(process, &QProcess::errorOccurred, context,
	                 [process, onFailure](QProcess::ProcessError error) {
		                 if (error != QProcess::FailedToStart)
			                 return;
		                 process->deleteLater();
		                 onFailure();
	                 });
	process->start(opener, {folder});
}

} // namespace vimbrel::program
