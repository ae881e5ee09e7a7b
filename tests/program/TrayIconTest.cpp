// The notification-area icon on an X server of its own, with trayer as the notification area.
#include "TrayIcon.h"
#include "NotificationArea.h"
#include "XTestTyping.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QTimer>

using vimbrel::test::ChildProcess;
using vimbrel::test::TrayIconWindow;

namespace
{

QMenu *openMenu()
{
	return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// Chooses "Exit" from the menu as a user does: a click on the item.
void clickExit(QMenu *menu)
{
	QAction *exit = menu->actions().value(0);
	QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(exit).center());
}

// Counts the key presses that reach menus.
class MenuKeys : public QObject
{
public:
	int presses = 0;

protected:
	bool eventFilter(QObject *watched, QEvent *event) override
	{
		if (event->type() == QEvent::KeyPress && qobject_cast<QMenu *>(watched))
			++presses;
		return false;
	}
};

} // namespace

class TrayIconTest : public QObject
{
	Q_OBJECT
private slots:
	void clicksShowTheHiddenDialog();
	void dismissedMenuChangesNothing();
	void exitEndsTheCompanionAndTheDialog_data();
	void exitEndsTheCompanionAndTheDialog();
	void codesTypedIntoTheOpenMenuChooseNothing();
	void withoutNotificationAreaTheDialogStaysAndTheIconComesLater();
	void cleanup() { vimbrel::program::RemoveTrayIcon(nullptr); }
};

void TrayIconTest::clicksShowTheHiddenDialog()
{
	ChildProcess tray;
	QVERIFY(vimbrel::test::StartNotificationArea(tray));
	QDialog dialog;
	dialog.show();
	QVERIFY(vimbrel::program::AddTrayIcon(&dialog));
	QVERIFY(!dialog.isVisible());
	QTRY_VERIFY_WITH_TIMEOUT(TrayIconWindow() != nullptr, 10000);
	QCOMPARE(vimbrel::program::CurrentTrayIcon()->toolTip(), QStringLiteral("Tarvo"));

	for (const bool dbl : {false, true}) {
		dialog.hide();
		if (dbl)
			QTest::mouseDClick(TrayIconWindow(), Qt::LeftButton);
		else
			QTest::mouseClick(TrayIconWindow(), Qt::LeftButton);
		QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), 10000);
	}
	// Again while it shows: nothing moves.
	QVERIFY(QTest::qWaitForWindowExposed(&dialog));
	const QRect before = dialog.geometry();
	QTest::mouseClick(TrayIconWindow(), Qt::LeftButton);
	QCoreApplication::processEvents();
	QVERIFY(dialog.isVisible());
	QCOMPARE(dialog.geometry(), before);

	vimbrel::program::RemoveTrayIcon(&dialog);
	QTRY_VERIFY_WITH_TIMEOUT(TrayIconWindow() == nullptr, 10000);
	QVERIFY(!vimbrel::program::TrayIconShown());
}

void TrayIconTest::dismissedMenuChangesNothing()
{
	ChildProcess tray;
	QVERIFY(vimbrel::test::StartNotificationArea(tray));
	QDialog dialog;
	QVERIFY(vimbrel::program::AddTrayIcon(&dialog));
	QTRY_VERIFY_WITH_TIMEOUT(TrayIconWindow() != nullptr, 10000);

	// The menu runs its own loop: look at it and dismiss it from a timer. A menu that has only
	// just popped up may not take the key yet, so Escape goes again while it stays open.
	QStringList items;
	bool dismissed = false;
	QTimer driver;
	connect(&driver, &QTimer::timeout, this, [&] {
		if (QMenu *menu = openMenu()) {
			if (!dismissed)
				for (QAction *a : menu->actions())
					items << a->text();
			dismissed = true;
			QTest::keyClick(menu, Qt::Key_Escape);
		}
	});
	driver.start(50);
	// A notification area that has only just embedded the icon may not pass the first click on.
	for (int attempt = 0; attempt < 5 && !dismissed; ++attempt) {
		QTest::mouseClick(TrayIconWindow(), Qt::RightButton);
		if (QTest::qWaitFor([&] { return dismissed; }, 2000))
			break;
	}
	QTRY_VERIFY_WITH_TIMEOUT(dismissed && openMenu() == nullptr, 10000);
	driver.stop();
	QCOMPARE(items, QStringList{QStringLiteral("Exit")});

	QVERIFY(!dialog.isVisible());
	QVERIFY(vimbrel::program::TrayIconShown());
	QVERIFY(TrayIconWindow() != nullptr);
}

void TrayIconTest::exitEndsTheCompanionAndTheDialog_data()
{
	QTest::addColumn<QString>("companion");
	QTest::addColumn<bool>("ended");
	QTest::newRow("watchdog runs") << QStringLiteral("TarvoDog.exe") << true;
	// Its name differs only in case: not the companion, so nothing is ended.
	QTest::newRow("other case") << QStringLiteral("tarvodog.exe") << false;
	QTest::newRow("none") << QString() << false;
}

void TrayIconTest::exitEndsTheCompanionAndTheDialog()
{
	QFETCH(QString, companion);
	QFETCH(bool, ended);
	ChildProcess tray;
	QVERIFY(vimbrel::test::StartNotificationArea(tray));
	ChildProcess dummy;
	if (!companion.isEmpty())
		QVERIFY(dummy.startNamed(companion));

	QDialog dialog;
	QVERIFY(vimbrel::program::AddTrayIcon(&dialog));
	QTRY_VERIFY_WITH_TIMEOUT(TrayIconWindow() != nullptr, 10000);

	// The dialog runs modally, as the program runs it; the user right-clicks and picks "Exit".
	bool clicked = false;
	QTimer driver;
	connect(&driver, &QTimer::timeout, this, [&] {
		if (!clicked && TrayIconWindow()) {
			clicked = true;
			QTest::mouseClick(TrayIconWindow(), Qt::RightButton);
		} else if (QMenu *menu = openMenu()) {
			clickExit(menu);
		}
	});
	driver.start(50);
	QTimer::singleShot(30000, &dialog, [&] { dialog.done(2); });
	const int result = dialog.exec();
	driver.stop();

	QCOMPARE(result, int(QDialog::Rejected));
	QVERIFY(vimbrel::program::CurrentTrayIcon() == nullptr);
	QTRY_VERIFY_WITH_TIMEOUT(TrayIconWindow() == nullptr, 10000);
	if (companion.isEmpty())
		return;
	if (ended) {
		QTRY_VERIFY_WITH_TIMEOUT(dummy.ended(), 10000);
		QVERIFY(dummy.killedBySignal());
	} else {
		// A kill would have been sent before the dialog ended; give it time to land.
		QTest::qWait(300);
		QVERIFY(!dummy.ended());
	}
}

void TrayIconTest::codesTypedIntoTheOpenMenuChooseNothing()
{
	ChildProcess tray;
	QVERIFY(vimbrel::test::StartNotificationArea(tray));
	QDialog dialog;
	QVERIFY(vimbrel::program::AddTrayIcon(&dialog));
	QTRY_VERIFY_WITH_TIMEOUT(TrayIconWindow() != nullptr, 10000);

	// Three codes, each with its Return, typed while the menu is open; then "Exit" clicked.
	const char codes[] = "01234567890123456789\n98765432109876543210\n55555555555555555555\n";
	const int keys = static_cast<int>(sizeof codes) - 1;
	MenuKeys seen;
	qApp->installEventFilter(&seen);
	enum { Closed, Open, Typed, Clicked } step = Closed;
	bool openAfterTyping = false;
	QTimer driver;
	connect(&driver, &QTimer::timeout, this, [&] {
		QMenu *menu = openMenu();
		if (step == Closed && TrayIconWindow()) {
			step = Open;
			QTest::mouseClick(TrayIconWindow(), Qt::RightButton);
		} else if (step == Open && menu) {
			step = Typed;
			vimbrel::test::TypeWithXTest(codes);
		} else if (step == Typed && seen.presses >= keys) {
			step = Clicked;
			openAfterTyping = menu != nullptr;
			if (menu)
				clickExit(menu);
		}
	});
	driver.start(50);
	QTimer::singleShot(30000, &dialog, [&] { dialog.done(2); });
	const int result = dialog.exec();
	driver.stop();
	qApp->removeEventFilter(&seen);

	QCOMPARE(seen.presses, keys);
	QVERIFY(openAfterTyping);
	// The click on "Exit" ended the dialog.
	QCOMPARE(result, int(QDialog::Rejected));
	QVERIFY(vimbrel::program::CurrentTrayIcon() == nullptr);
}

void TrayIconTest::withoutNotificationAreaTheDialogStaysAndTheIconComesLater()
{
	QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 10000);
	QDialog dialog;
	dialog.show();
	QVERIFY(!vimbrel::program::AddTrayIcon(&dialog));
	QVERIFY(dialog.isVisible());
	QVERIFY(!vimbrel::program::TrayIconShown());

	// A panel started after the program: the icon shows up in it by itself.
	ChildProcess tray;
	QVERIFY(vimbrel::test::StartNotificationArea(tray));
	QTRY_VERIFY_WITH_TIMEOUT(TrayIconWindow() != nullptr, 10000);
	QVERIFY(vimbrel::program::TrayIconShown());
	dialog.hide();
	QTest::mouseClick(TrayIconWindow(), Qt::LeftButton);
	QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), 10000);
}

int main(int argc, char **argv)
{
	return vimbrel::test::RunOnPrivateDisplay<TrayIconTest>(argc, argv);
}

#include "TrayIconTest.moc"
