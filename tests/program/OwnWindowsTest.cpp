// The program's own windows never receive typed codes: with the rules dialog's millisecond field
// or the tray's menu holding the keyboard a batch waits, and reaches the user's window after.
#include "ProgramSettings.h"
#include "RecordingLibrary.h"
#include "RulesDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

#include "Settings.h"
#include "scan/KeyboardOutput.h"
#include "support/FocusedReceiver.h"

using namespace vimbrel;
using namespace vimbrel::program;
using vimbrel::test::FocusedReceiver;
using vimbrel::test::TempHome;

namespace {

const char16_t kCode[] = u"12345678901234567890";

void PostCode()
{
	QVERIFY(PostSendCodeList(std::make_unique<CodeList>(CodeList{kCode})));
}

} // namespace

class OwnWindowsTest : public QObject
{
	Q_OBJECT
private slots:
	void init();
	void cleanup();
	void batchWaitsWhileTheRulesDialogHasTheFocus();
	void batchWaitsWhileTheMenuIsOpen();

private:
	std::unique_ptr<TempHome> home_;
	std::unique_ptr<FocusedReceiver> user_;
};

void OwnWindowsTest::init()
{
	home_ = std::make_unique<TempHome>();
	QVERIFY(home_->valid());
	home_->writeSettings(QStringLiteral("[SET]\nOutCharTime=7\n"));
	LoadSettings();
	g_settings.resetForTest();
	g_settings.SendCharTime = 0;
	user_ = std::make_unique<FocusedReceiver>();
	QCOMPARE(QString::fromStdString(user_->error()), QString());
	QCOMPARE(StartSendCodeThread(), 0);
}

void OwnWindowsTest::cleanup()
{
	StopSendCodeThread();
	g_settings.resetForTest();
	user_.reset();
	home_.reset();
}

void OwnWindowsTest::batchWaitsWhileTheRulesDialogHasTheFocus()
{
	RulesDialog dialog;
	dialog.show();
	QVERIFY(QTest::qWaitForWindowExposed(&dialog));
	auto *interval = dialog.findChild<QLineEdit *>(QStringLiteral("interval"));
	dialog.activateWindow();
	interval->setFocus();
	QTRY_VERIFY(!user_->hasFocus() && interval->hasFocus());

	PostCode();
	QTRY_VERIFY_WITH_TIMEOUT(SendCodeThreadWaitsForFocus(), 30000);
	QTest::qWait(200); // a key sent by mistake would show in the field meanwhile
	QCOMPARE(interval->text(), QStringLiteral("7"));
	QCOMPARE(g_programSettings.OutCharTime.load(), 7);
	QVERIFY(dialog.isVisible());

	QVERIFY(user_->takeFocus());
	QCOMPARE(user_->takeTyped(21, std::chrono::seconds(60)),
	         std::u32string(U"12345678901234567890\n"));
	QCOMPARE(interval->text(), QStringLiteral("7"));
}

void OwnWindowsTest::batchWaitsWhileTheMenuIsOpen()
{
	// The tray's menu takes the keyboard and leaves the focus with the user's window.
	QMenu menu;
	menu.addAction(QStringLiteral("Exit"));
	menu.popup(QPoint(300, 300));
	QVERIFY(QTest::qWaitForWindowExposed(&menu));
	QVERIFY(user_->hasFocus());

	PostCode();
	QTRY_VERIFY_WITH_TIMEOUT(SendCodeThreadWaitsForFocus(), 30000);
	QCOMPARE(user_->takeTyped(0, std::chrono::seconds(1)), std::u32string());

	menu.close();
	QCOMPARE(user_->takeTyped(21, std::chrono::seconds(60)),
	         std::u32string(U"12345678901234567890\n"));
}

QTEST_MAIN(OwnWindowsTest)
#include "OwnWindowsTest.moc"
