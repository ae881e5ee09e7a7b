// Where the small preview window first opens on a desktop whose panel holds the notification
// area at the top right: on an X server of its own, with trayer as the panel.
#include "NotificationArea.h"
#include "PreviewDialog.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QScreen>
#include <QTest>

using vimbrel::test::ChildProcess;
using vimbrel::test::TrayIconWindow;
using namespace vimbrel::program;

namespace
{

// The panel's height as StartNotificationArea makes it.
constexpr int kPanelHeight = 24;

// What a window manager publishes for such a panel: the screen less the panel's band.
bool publishWorkArea(const QRect &area)
{
	const QString value = QStringLiteral("%1, %2, %3, %4")
	                          .arg(area.x())
	                          .arg(area.y())
	                          .arg(area.width())
	                          .arg(area.height());
	return QProcess::execute(QStringLiteral("xprop"),
	                         {QStringLiteral("-root"), QStringLiteral("-f"),
	                          QStringLiteral("_NET_WORKAREA"), QStringLiteral("32c"),
	                          QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
	                          value}) == 0;
}

} // namespace

class PreviewPlacementTest : public QObject
{
	Q_OBJECT
private slots:
	void firstOpeningLeavesThePanelAndItsIconFree();
};

void PreviewPlacementTest::firstOpeningLeavesThePanelAndItsIconFree()
{
	ChildProcess tray;
	QVERIFY(vimbrel::test::StartNotificationArea(tray));
	QScreen *screen = QGuiApplication::primaryScreen();
	const QRect free = screen->geometry().adjusted(0, kPanelHeight, 0, 0);
	QVERIFY(publishWorkArea(free));
	QTRY_COMPARE_WITH_TIMEOUT(screen->availableGeometry(), free, 10000);

	// The main dialog hidden behind its icon, as after every start.
	QDialog dialog;
	dialog.show();
	QVERIFY(AddTrayIcon(&dialog));
	QTRY_VERIFY_WITH_TIMEOUT(TrayIconWindow() != nullptr, 10000);

	OpenSmallPreview(&dialog);
	PreviewDialog *preview = g_previewDlg.data();
	QVERIFY(preview != nullptr);
	QVERIFY(QTest::qWaitForWindowExposed(preview));
	QTRY_COMPARE(preview->frameGeometry(),
	             QRect(free.x() + free.width() - PreviewDialog::kWidth, free.y(),
	                   PreviewDialog::kWidth, PreviewDialog::kHeight));
	const QWidget *icon = TrayIconWindow();
	const QRect iconArea(icon->mapToGlobal(QPoint(0, 0)), icon->size());
	QVERIFY2(!preview->frameGeometry().intersects(iconArea),
	         qPrintable(QStringLiteral("icon at %1,%2").arg(iconArea.x()).arg(iconArea.y())));

	const QString shot = QCoreApplication::applicationDirPath() +
	                     QStringLiteral("/small-preview-below-panel.png");
	const QRect corner(screen->geometry().right() - 299, 0, 300, 200);
	if (screen->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height())
	        .save(shot))
		qInfo("%s", qPrintable(shot));

	DestroySmallPreview();
	RemoveTrayIcon(&dialog);
}

int main(int argc, char **argv)
{
	return vimbrel::test::RunOnPrivateDisplay<PreviewPlacementTest>(argc, argv);
}

#include "PreviewPlacementTest.moc"
