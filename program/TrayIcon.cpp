// The notification-area icon: its clicks bring the hidden main dialog back, its menu ends the
// program.
#include "TrayIcon.h"

#include "CompanionProcess.h"
#include "ProgramIcon.h"

#include <QCursor>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>

namespace vimbrel::program
{

namespace
{

QPointer<QSystemTrayIcon> g_trayIcon;

// The library types codes as keystrokes into whatever holds the keyboard, and an open menu
// does: the Return after a code would choose an item. So the menu's items are chosen with the
// mouse only; Escape still closes it without a choice.
class MouseOnlyMenu : public QMenu
{
protected:
	void keyPressEvent(QKeyEvent *event) override
	{
		if (event->key() == Qt::Key_Escape)
			QMenu::keyPressEvent(event);
		else
			event->accept();
	}
};

} // namespace

bool AddTrayIcon(QDialog *dialog)
{
	if (!g_trayIcon) {
		g_trayIcon = new QSystemTrayIcon(ProgramIcon(), dialog);
		g_trayIcon->setToolTip(QStringLiteral("Tarvo"));
		// Queued: the menu's "Exit" removes the icon, which must not happen inside its own
		// mouse handling.
		QObject::connect(
		    g_trayIcon, &QSystemTrayIcon::activated, dialog,
		    [dialog](QSystemTrayIcon::ActivationReason reason) {
			    OnTrayNotify(dialog, reason);
		    },
		    Qt::QueuedConnection);
		g_trayIcon->show();
	}
	if (!QSystemTrayIcon::isSystemTrayAvailable())
		return false;
	dialog->hide();
	return true;
}

void RemoveTrayIcon(QDialog *)
{
	if (!g_trayIcon)
		return;
	g_trayIcon->hide();
	g_trayIcon->deleteLater();
	g_trayIcon = nullptr;
}

bool TrayIconShown()
{
	return g_trayIcon && QSystemTrayIcon::isSystemTrayAvailable();
}

QSystemTrayIcon *CurrentTrayIcon()
{
	return g_trayIcon;
}

void OnTrayNotify(QDialog *dialog, QSystemTrayIcon::ActivationReason reason)
{
	switch (reason) {
	case QSystemTrayIcon::Trigger:
	case QSystemTrayIcon::DoubleClick:
		dialog->show();
		break;
	case QSystemTrayIcon::Context: {
		const QPoint at = QCursor::pos();
		MouseOnlyMenu menu;
		QAction *exit = menu.addAction(QStringLiteral("Exit"));
		if (menu.exec(at) == exit)
			ExitProgram(dialog);
		break;
	}
	default:
		break;
	}
}

void ExitProgram(QDialog *dialog)
{
	RemoveTrayIcon(dialog);
	if (IsCompanionRunning())
		KillProcessByName(u"TarvoDog.exe");
	dialog->reject();
}

} // namespace vimbrel::program
