// The small preview window: where it stands, that it stays, and the live video it takes over.
#include "PreviewDialog.h"
#include "MainDialog.h"
#include "RecordingLibrary.h"
#include "ScanLibrary.h"
#include "VideoWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace vimbrel::program;
using vimbrel::test::Describe;
using vimbrel::test::LibraryCall;
using vimbrel::test::RecordingLibrary;
using vimbrel::test::TempHome;

namespace {

using Calls = std::vector<LibraryCall>;

QImage grab(uintptr_t window)
{
	return QGuiApplication::primaryScreen()->grabWindow(window).toImage();
}

// Dark bars on a light ground: a code in the camera's view (a window nobody draws into is
// black or one colour).
bool showsCode(const QImage &image)
{
	int dark = 0;
	int light = 0;
	for (int y = 0; y < image.height(); ++y) {
		for (int x = 0; x < image.width(); ++x) {
			const int grey = qGray(image.pixel(x, y));
			dark += grey < 60;
			light += grey > 180;
		}
	}
	const int area = image.width() * image.height();
	return dark > area / 50 && light > area / 5;
}

void saveShot(const QImage &image, const char *name)
{
	const QString path = QCoreApplication::applicationDirPath() + u'/' + QLatin1String(name);
	if (image.save(path))
		qInfo("%s", qPrintable(path));
}

} // namespace

class PreviewDialogTest : public QObject
{
	Q_OBJECT
private slots:
	void init();
	void cleanup();
	void firstOpeningIsTopRightThenWhereItWasClosed();
	void staysOnTopAndOnlyTheCheckBoxClosesIt();
	void withoutLibraryItOpensAndClosesWithoutVideo();
	void liveVideoMovesIntoTheSmallWindowAndBack();
};

void PreviewDialogTest::init()
{
	// Every start of the program places the window afresh.
	g_previewPos = QPoint(-10000, -10000);
}

void PreviewDialogTest::cleanup()
{
	DestroySmallPreview();
}

void PreviewDialogTest::firstOpeningIsTopRightThenWhereItWasClosed()
{
	RecordingLibrary library;
	QDialog owner;
	owner.show();

	OpenSmallPreview(&owner);
	PreviewDialog *first = g_previewDlg.data();
	QVERIFY(first != nullptr);
	QVERIFY(QTest::qWaitForWindowExposed(first));
	// Wholly inside the area that panels leave free, at its top right corner.
	const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
	QTRY_COMPARE(first->frameGeometry(),
	             QRect(free.x() + free.width() - 162, free.y(), 162, 155));
	QCOMPARE(first->picture()->geometry(), QRect(0, 0, 156, 120));
	QCOMPARE(g_previewPicture, uintptr_t(first->picture()->winId()));
	Calls calls = RecordingLibrary::take();
	QVERIFY2(calls == (Calls{{"Dec_ChangeShow", static_cast<long long>(g_previewPicture)}}),
	         qPrintable(Describe(calls)));

	// Checking the box again while it is open does nothing.
	OpenSmallPreview(&owner);
	QVERIFY(g_previewDlg == first);
	QVERIFY(RecordingLibrary::take().empty());

	// Moved by the user, then closed: the video goes back to the main picture.
	first->move(300, 200);
	QTRY_COMPARE(first->frameGeometry().topLeft(), QPoint(300, 200));
	CloseSmallPreview(4242);
	QVERIFY(g_previewDlg == nullptr);
	QCOMPARE(g_previewPicture, uintptr_t(0));
	calls = RecordingLibrary::take();
	QVERIFY2(calls == (Calls{{"Dec_ChangeShow", 4242}}), qPrintable(Describe(calls)));
	CloseSmallPreview(4242);
	QVERIFY(RecordingLibrary::take().empty());

	OpenSmallPreview(&owner);
	PreviewDialog *second = g_previewDlg.data();
	QVERIFY(second != nullptr);
	QVERIFY(QTest::qWaitForWindowExposed(second));
	QTRY_COMPARE(second->frameGeometry(), QRect(300, 200, 162, 155));
}

void PreviewDialogTest::staysOnTopAndOnlyTheCheckBoxClosesIt()
{
	QDialog owner;
	owner.show();
	OpenSmallPreview(&owner);
	PreviewDialog *preview = g_previewDlg.data();
	QVERIFY(preview != nullptr);
	QVERIFY(QTest::qWaitForWindowExposed(preview));
	QVERIFY(preview->windowFlags() & Qt::WindowStaysOnTopHint);
	QVERIFY(!(preview->windowFlags() & Qt::WindowCloseButtonHint));

	preview->close();
	QTest::keyClick(preview, Qt::Key_Escape);
	QTest::keyClick(preview, Qt::Key_Return);
	QCoreApplication::processEvents();
	QVERIFY(g_previewDlg == preview);
	QVERIFY(preview->isVisible());

	// Hiding the main dialog leaves the small window on screen.
	owner.hide();
	QVERIFY(preview->isVisible());
}

void PreviewDialogTest::withoutLibraryItOpensAndClosesWithoutVideo()
{
	QDialog owner;
	OpenSmallPreview(&owner);
	QVERIFY(g_previewDlg != nullptr);
	QVERIFY(QTest::qWaitForWindowExposed(g_previewDlg.data()));
	CloseSmallPreview(4242);
	QVERIFY(g_previewDlg == nullptr);
	QVERIFY(g_previewPos != QPoint(-10000, -10000));
}

void PreviewDialogTest::liveVideoMovesIntoTheSmallWindowAndBack()
{
	TempHome home;
	QVERIFY(home.valid());
	// A message box here would mean the library or the virtual camera failed.
	QString message;
	QTimer boxes;
	connect(&boxes, &QTimer::timeout, this, [&] {
		if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
			message = box->text();
			box->done(0);
		}
	});
	boxes.start(100);

	MainDialog dialog;
	dialog.startUp();
	if (!g_library.bound())
		QSKIP("libVimbrel.so lacks entry points the program binds");
	dialog.show();
	QVERIFY(QTest::qWaitForWindowExposed(&dialog));
	const uintptr_t mainPicture = dialog.videoPicture()->winId();
	QTRY_VERIFY_WITH_TIMEOUT(showsCode(grab(mainPicture)) || !message.isEmpty(), 30000);
	QVERIFY2(message.isEmpty(), qPrintable(message));
	saveShot(grab(dialog.winId()), "main-dialog.png");

	// Wholly on screen, so that a screen grab sees all of it.
	g_previewPos = QPoint(900, 100);
	auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("smallPreview"));
	QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
	PreviewDialog *preview = g_previewDlg.data();
	QVERIFY(preview != nullptr);
	QVERIFY(QTest::qWaitForWindowExposed(preview));
	const uintptr_t small = g_previewPicture;
	// The codes in the camera's view show up in the small picture, and it stays live.
	QTRY_VERIFY_WITH_TIMEOUT(showsCode(grab(small)), 30000);
	saveShot(grab(preview->winId()), "small-preview.png");
	const QImage frame = grab(small);
	QTRY_VERIFY_WITH_TIMEOUT(grab(small) != frame, 30000);

	QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
	QVERIFY(g_previewDlg == nullptr);
	const QImage back = grab(mainPicture);
	QTRY_VERIFY_WITH_TIMEOUT(grab(mainPicture) != back, 30000);
	QVERIFY2(message.isEmpty(), qPrintable(message));
}

QTEST_MAIN(PreviewDialogTest)
#include "PreviewDialogTest.moc"
