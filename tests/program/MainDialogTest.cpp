// The main dialog under Xvfb with a stand-in library: start-up, the open command, the callbacks
// from library threads, the commands, the settings' three steps, keys and shutdown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "AboutDialog.h"
#include "DialogUnits.h"
#include "MainDialog.h"
#include "MessageBoxWatcher.h"
#include "PreviewDialog.h"
#include "ProgramSettings.h"
#include "RulesDialog.h"
#include "ScanLibrary.h"
#include "VideoWidget.h"
#include "WholeTexts.h"
#include "support/TempDir.h"

// Readable failures for texts of the dialog.
void PrintTo(const QString &text, std::ostream *out)
{
	*out << '"' << text.toStdString() << '"';
}

namespace vimbrel::test
{

using namespace vimbrel::program;

namespace
{

// Guards g_calls, because ProbeCall runs on library threads (decode reports, the camera watch) as
// well as on the UI thread.
std::mutex g_callsMutex;
std::vector<std::string> g_calls;                  /* guarded by g_callsMutex */
std::function<void(const std::string &)> g_onCall; // set while no library thread runs

// The library calls this for each of its entry points, through the pointer given to Fake_SetProbe,
// with a text naming the call and its argument. The hook runs before the text is recorded, so it
// sees memory and the settings file as they stood at the moment of the call.
void ProbeCall(const char *call)
{
	if (g_onCall)
		g_onCall(call);
	std::lock_guard lock(g_callsMutex);
	g_calls.emplace_back(call);
}

// Returns a copy taken under the lock, so callers can walk it while library threads keep
// appending.
std::vector<std::string> Calls()
{
	std::lock_guard lock(g_callsMutex);
	return g_calls;
}

void ClearCalls()
{
	std::lock_guard lock(g_callsMutex);
	g_calls.clear();
}

// Matches whole entries only, so "Dec_SetSaveRecord 1" does not match "Dec_SetSaveRecord 10".
bool HasCall(const std::string &call)
{
	const auto calls = Calls();
	return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Each test gets a fresh settings object, its own documents folder, the library loaded from the
// program folder, and an empty call list. TearDown releases all of these in the reverse order.
class MainDialogTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// Keeps stored values from an earlier test out of this one.
		g_programSettings.resetForTest();
		// The program's own load of this file then shares this handle.
		const std::string path = GetExeFolder().toStdString() + "/libVimbrel.so";
		// RTLD_NOW resolves every symbol here, so a library that is incomplete fails at this point
		// and not at its first call.
		fake_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(fake_, nullptr) << dlerror();
		setProbe_ = sym<void (*)(void (*)(const char *))>("Fake_SetProbe");
		setResults = sym<void (*)(int, int)>("Fake_SetResults");
		cameraStatus = sym<void (*)(int)>("Fake_CameraStatus");
		waitCameraStatus = sym<int (*)(int)>("Fake_WaitCameraStatus");
		decode = sym<int (*)(const char *, int, int, int)>("Fake_Decode");
		overlaps = sym<int (*)()>("Fake_Overlaps");
		settingsWindowOpen = sym<int (*)()>("Fake_SettingsWindowOpen");
		closeSettingsWindow = sym<void (*)()>("Fake_CloseSettingsWindow");
		// The first value of setResults is what the open returns and the second is what the
		// capture returns, as the tests below use them. ClearCalls then drops anything recorded
		// before the test body runs.
		setProbe_(ProbeCall);
		setResults(0, 0);
		ClearCalls();
	}

	// The dialog goes first because its destructor still calls the library (close, then unbind).
	// Only after that are the hook and the probe removed, so no library thread reaches ProbeCall
	// once the library is unloaded.
	void TearDown() override
	{
		dialog.reset();
		g_onCall = nullptr;
		setProbe_(nullptr);
		dlclose(fake_);
	}

	// A missing name fails the test and reports the name, and the null pointer is still returned.
	template <typename T> T sym(const char *name)
	{
		auto entry = reinterpret_cast<T>(dlsym(fake_, name));
		EXPECT_NE(entry, nullptr) << name;
		return entry;
	}

	// Starts the dialog as the program does and waits for the start-up open.
	void start()
	{
		dialog = std::make_unique<MainDialog>();
		dialog->startUp();
		dialog->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
		// Dec_SetSaveRecord is the last call of the start-up sequence (see the first test's list).
		// Seeing it means the whole open-and-push has finished. Its value comes from the
		// SaveResult that startUp loaded.
		ASSERT_TRUE(QTest::qWaitFor(
		    [] {
			    return HasCall("Dec_SetSaveRecord " +
			                   std::to_string(g_programSettings.SaveResult));
		    },
		    5000));
	}

	// The open is given the native window id of the video picture, so this text differs for each
	// dialog and can only be built after start().
	std::string openCall() const
	{
		return "Dec_OpenDevice " + std::to_string(dialog->videoPicture()->winId());
	}

	// Searches the whole widget tree below the dialog by object name and reports the name when
	// nothing is found.
	template <typename T> T *control(const char *name)
	{
		T *widget = dialog->findChild<T *>(QString::fromLatin1(name));
		EXPECT_NE(widget, nullptr) << name;
		return widget;
	}

	QString results() { return control<QPlainTextEdit>("results")->toPlainText(); }
	QString counter() { return control<QLabel>("counter")->text(); }
	QString warning() { return control<QLabel>("warning")->text(); }

	// The settings push after an open is eight calls, from Dec_SetTarvoType through
	// Dec_SetSaveRecord. calls must hold at least from + 8 entries.
	std::vector<std::string> pushedSettings(const std::vector<std::string> &calls, size_t from)
	{
		return std::vector<std::string>(calls.begin() + static_cast<long>(from),
		                                calls.begin() + static_cast<long>(from) + 8);
	}

	// Gives each test its own documents folder, where the settings file, the record folder and the
	// log are written.
	ScopedHome home;
	// Answers every message box on a 10 ms timer, so a modal box shown inside a click does not
	// block the test, and keeps each box's text.
	MessageBoxWatcher boxes;
	std::unique_ptr<MainDialog> dialog;
	void *fake_ = nullptr;
	void (*setProbe_)(void (*)(const char *)) = nullptr;
	void (*setResults)(int, int) = nullptr;
	void (*cameraStatus)(int) = nullptr;
	int (*waitCameraStatus)(int) = nullptr;
	int (*decode)(const char *, int, int, int) = nullptr;
	int (*overlaps)() = nullptr;
	int (*settingsWindowOpen)() = nullptr;
	void (*closeSettingsWindow)() = nullptr;
};

// Counts the paint events of one widget.
class PaintCounter : public QObject
{
public:
	// Counting starts at construction and covers every Paint event the widget receives from then
	// on.
	explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
	int paints = 0;

protected:
	bool eventFilter(QObject *, QEvent *event) override
	{
		// Adds 1 for each Paint event. Returning false lets the widget still paint.
		paints += event->type() == QEvent::Paint;
		return false;
	}
};

TEST_F(MainDialogTest, StartUpInstallsCallbacksThenOpensAndPushesTheStoredSettingsInPushOrder)
{
	// Out-of-range values go to the library unchanged.
	WriteFile(
	    home.documents() + "/NorvikScanCfg.ini",
	    "[SET]\r\nSaveResult=1\r\nScanLenType=7\r\nIntervalType=2\r\nOutCharTime=5\r\n"
	    "saveCodeCheckType=1\r\nSaveCodeTime=30\r\nisPlayVoice=0\r\nRepeatSendCount=3\r\n");
	// The file uses CRLF lines. Each value reaches its call as written, e.g. ScanLenType=7 becomes
	// "Dec_SetTarvoType 7".
	start();
	// Both callbacks are installed before the open, so no camera status or decode report can
	// arrive unhandled. Then come the open, seven settings, and SaveRecord last.
	const std::vector<std::string> expected = {"Dec_SetCheckCameraCallBack set",
	                                           "Dec_SetDecodeCallBack set",
	                                           openCall(),
	                                           "Dec_SetTarvoType 7",
	                                           "Dec_SetSeparateSymbol 2",
	                                           "Dec_SetSendCharTime 5",
	                                           "Dec_SetSameCodeCheckType 1",
	                                           "Dec_SetSameCodeTime 30",
	                                           "Dec_PlayVoice 0",
	                                           "Dec_SetRepeatSendCount 3",
	                                           "Dec_SetSaveRecord 1"};
	EXPECT_EQ(Calls(), expected);
	// Checked because the file held SaveResult=1.
	EXPECT_TRUE(control<QCheckBox>("saveRecords")->isChecked());
	// The open succeeded, so no message box was shown.
	EXPECT_TRUE(boxes.texts.isEmpty());
	// No tray icon under bare Xvfb: the dialog stays in view, else nothing could reach it.
	EXPECT_FALSE(dialog->trayIconShown());
	EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MainDialogTest, FailedOpenShowsDeviceNotConnectedAndStillPushesTheSettings)
{
	// The open returns -100, which the dialog treats as not connected.
	setResults(-100, 0);
	start();
	// At start-up the box appears after start() has returned, so the test waits for it.
	ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 5000));
	EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("设备未连接！")});

	ClearCalls();
	boxes.texts.clear();
	// The button path shows its box within the click. It still pushes all eight settings after the
	// failed open: 9 calls, with default values of 0 because there is no settings file.
	control<QPushButton>("openDevice")->click();
	EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("设备未连接！")});
	const auto calls = Calls();
	ASSERT_EQ(calls.size(), 9u);
	EXPECT_EQ(calls[0], openCall());
	EXPECT_EQ(calls[1], "Dec_SetTarvoType 0");
	EXPECT_EQ(calls[8], "Dec_SetSaveRecord 0");
}

TEST_F(MainDialogTest, DecodeReportsFromTheBarcodeThreadUpdateResultsCounterAndWarning)
{
	start();
	// code, count and seen go to the decode report; the three texts are what the dialog must show
	// afterwards.
	struct Case {
		const char *code;
		int count, seen;
		QString results, counter, warning;
	};
	const QString missed = QStringLiteral("漏码警告！");
	// Traced: "A" 1/1 gives "A", "1" and no warning. "" 3/5 adds no line, and seen above count
	// shows the warning. A null code with 3/3 clears it again. A count of 0 empties both, even
	// with code "C" and seen 2.
	const Case cases[] = {
	    {"A", 1, 1, "A", "1", ""},
	    {"B", 2, 2, "A\nB", "2", ""},
	    {"", 3, 5, "A\nB", "3", missed},
	    {nullptr, 3, 3, "A\nB", "3", ""},
	    {"码Ü", 4, 6, QStringLiteral("A\nB\n码Ü"), "4", missed},
	    {"", 0, 0, "", "0", ""},
	    {"", 0, 0, "", "0", ""},
	    {"C", 0, 2, "", "0", ""}, // count 0 always empties the box and the warning
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.code ? c.code : "(null)");
		// The callback returns without waiting for the UI thread, which is blocked here.
		ASSERT_EQ(decode(c.code, c.count, c.seen, 3000), 1);
		// Where the counter keeps its text, as for the null code with count 3, this wait passes at
		// once. The processEvents call after it then delivers the queued update before the checks.
		EXPECT_TRUE(QTest::qWaitFor([&] { return counter() == c.counter; }, 5000));
		QCoreApplication::processEvents();
		EXPECT_EQ(results(), c.results);
		EXPECT_EQ(warning(), c.warning);
	}

	// seen 2 above count 1 shows the warning. Clearing afterwards empties only the results box and
	// leaves the counter and the warning as they were.
	ASSERT_EQ(decode("D", 1, 2, 3000), 1);
	ASSERT_TRUE(QTest::qWaitFor([&] { return results() == "D"; }, 5000));
	control<QPushButton>("clearRecords")->click();
	EXPECT_EQ(results(), "");
	EXPECT_EQ(counter(), "1");
	EXPECT_EQ(warning(), missed);
}

TEST_F(MainDialogTest, CameraStatusesCloseOnRemovalReopenHalfASecondAfterArrivalIgnoreOthers)
{
	start();
	// Set in memory only. The reopen then proves it reads the current settings and not those
	// pushed at start-up.
	g_programSettings.ScanLenType = 2; // read again by the reopen
	ClearCalls();

	// Status 2 is neither removal nor arrival and causes no calls. waitCameraStatus returns 1 once
	// the watch thread's callback has returned within the time given.
	cameraStatus(2);
	ASSERT_EQ(waitCameraStatus(3000), 1);
	EXPECT_TRUE(Calls().empty());

	// Removal (0) closes the device inside the callback.
	cameraStatus(0);
	ASSERT_EQ(waitCameraStatus(3000), 1);
	EXPECT_EQ(Calls(), std::vector<std::string>{"Dec_CloseDevice"});

	ClearCalls();
	const auto arrival = std::chrono::steady_clock::now();
	// Arrival (1) reopens inside the callback after at least 500 ms, because all nine calls are
	// recorded by the time the wait returns.
	cameraStatus(1);
	ASSERT_EQ(waitCameraStatus(5000), 1);
	EXPECT_GE(std::chrono::steady_clock::now() - arrival, std::chrono::milliseconds(500));
	const auto calls = Calls();
	ASSERT_EQ(calls.size(), 9u);
	EXPECT_EQ(calls[0], openCall());
	EXPECT_EQ(calls[1], "Dec_SetTarvoType 2");
	// Lets any posted box appear. None must appear, since the reopen succeeded.
	QCoreApplication::processEvents();
	EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(MainDialogTest, ReopenFailureIsShownByTheUiThreadWithoutHoldingTheWatchThread)
{
	start();
	// Only the reopen fails here. The box has to come from the UI thread's event loop, which this
	// test does not run until qWaitFor.
	setResults(-100, 0);
	cameraStatus(1);
	// The UI thread is blocked here, so a callback waiting for it would not return.
	ASSERT_EQ(waitCameraStatus(5000), 1);
	// Still empty because no events have run yet.
	EXPECT_TRUE(boxes.texts.isEmpty());
	ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 5000));
	EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("设备未连接！")});
}

TEST_F(MainDialogTest, OpensAndClosesFromTheUiAndTheWatchThreadNeverOverlap)
{
	start();
	// Rounds 0, 1, 0 alternate removal and arrival. For 700 ms the UI thread also opens and closes
	// while the watch thread handles the status. overlaps() must stay 0, i.e. the two paths never
	// run at once.
	for (int round = 0; round < 3; ++round) {
		cameraStatus(round % 2);
		const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
		while (std::chrono::steady_clock::now() < end) {
			control<QPushButton>("openDevice")->click();
			control<QPushButton>("closeDevice")->click();
		}
		ASSERT_EQ(waitCameraStatus(5000), 1);
	}
	EXPECT_EQ(overlaps(), 0);
}

TEST_F(MainDialogTest, EverySetterCallsTheLibraryThenKeepsTheValueThenWritesTheFile)
{
	start();
	const std::string file = home.documents() + "/NorvikScanCfg.ini";
	struct Case {
		// apply is the program's setter, call the library entry, key the name in the file, field
		// the member of g_programSettings.
		void (*apply)(int);
		const char *call;
		const char *key;
		std::atomic<int> ProgramSettings::*field;
	};
	const Case cases[] = {
	    {ApplyScanLenType, "Dec_SetTarvoType", "ScanLenType", &ProgramSettings::ScanLenType},
	    {ApplyIntervalType, "Dec_SetSeparateSymbol", "IntervalType",
	     &ProgramSettings::IntervalType},
	    {ApplyOutCharTime, "Dec_SetSendCharTime", "OutCharTime", &ProgramSettings::OutCharTime},
	    {ApplySameCodeCheckType, "Dec_SetSameCodeCheckType", "saveCodeCheckType",
	     &ProgramSettings::saveCodeCheckType},
	    {ApplySameCodeTime, "Dec_SetSameCodeTime", "SaveCodeTime",
	     &ProgramSettings::SaveCodeTime},
	    {ApplyPlayVoice, "Dec_PlayVoice", "isPlayVoice", &ProgramSettings::isPlayVoice},
	    {ApplyRepeatSendCount, "Dec_SetRepeatSendCount", "RepeatSendCount",
	     &ProgramSettings::RepeatSendCount},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.key);
		// 42 differs from each field's value before the call, so memory and file can only show it
		// after the setter has reached them.
		const int value = 42;
		int memoryAtCall = -1;
		std::string fileAtCall;
		// Runs at the library call and records memory and file as they were then. The checks below
		// prove the order: library first, then memory, then file.
		g_onCall = [&](const std::string &call) {
			memoryAtCall = g_programSettings.*c.field;
			fileAtCall = ReadFile(file);
			(void)call;
		};
		ClearCalls();
		c.apply(value);
		g_onCall = nullptr;
		EXPECT_EQ(Calls(), std::vector<std::string>{std::string(c.call) + " 42"});
		EXPECT_NE(memoryAtCall, value);
		EXPECT_EQ(fileAtCall.find(std::string(c.key) + "=42"), std::string::npos);
		EXPECT_EQ(g_programSettings.*c.field, value);
		// The file line ends in CRLF.
		EXPECT_NE(ReadFile(file).find(std::string(c.key) + "=42\r\n"), std::string::npos);
	}
}

TEST_F(MainDialogTest, SaveRecordsCheckBoxAppliesInThreeStepsAndWritesTheLowerCaseSection)
{
	start();
	const std::string file = home.documents() + "/NorvikScanCfg.ini";
	ClearCalls();
	// The box starts unchecked, so one click sets 1. The check covers the header and the key
	// together, so the value sits right under [SET].
	control<QCheckBox>("saveRecords")->click();
	EXPECT_EQ(Calls(), std::vector<std::string>{"Dec_SetSaveRecord 1"});
	EXPECT_EQ(g_programSettings.SaveResult, 1);
	EXPECT_NE(ReadFile(file).find("[SET]\r\nSaveResult=1\r\n"), std::string::npos);

	// Where the file has no such section, the write makes one headed "set".
	std::remove(file.c_str());
	control<QCheckBox>("saveRecords")->click();
	// The whole file is this one section with this one key, so no other setting is written
	// alongside.
	EXPECT_EQ(ReadFile(file), "[set]\r\nSaveResult=0\r\n");
	EXPECT_EQ(g_programSettings.SaveResult, 0);
}

TEST_F(MainDialogTest, PhotographIsNamedByTheTimeWithoutPaddingAndSavedInTheProgramFolder)
{
	// Fields are joined without padding: 2024, 3, 5, 9, 7, 2. The milliseconds are right-aligned
	// in three places, so 45 becomes " 45", giving "202435972 45.jpg".
	const QDateTime morning(QDate(2024, 3, 5), QTime(9, 7, 2, 45));
	EXPECT_EQ(MainDialog::PhotoFileName(morning), "202435972 45.jpg");
	// 1 November and 11 January give the same date digits.
	EXPECT_EQ(MainDialog::PhotoFileName(QDateTime(QDate(2024, 11, 1), QTime(0, 0, 0, 0))),
	          MainDialog::PhotoFileName(QDateTime(QDate(2024, 1, 11), QTime(0, 0, 0, 0))));
	EXPECT_EQ(MainDialog::PhotoFileName(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999))),
	          "20241231235959999.jpg");

	start();
	ClearCalls();
	// One capture into the program folder. The prefix ends in "/2" because the name begins with
	// the year.
	control<QPushButton>("takePhoto")->click();
	auto calls = Calls();
	ASSERT_EQ(calls.size(), 1u);
	const std::string prefix = "Dec_Capture " + GetExeFolder().toStdString() + "/2";
	EXPECT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
	EXPECT_EQ(calls[0].substr(calls[0].size() - 4), ".jpg");
	ASSERT_EQ(boxes.texts.size(), 1);
	// substr(12) drops "Dec_Capture " (eleven letters and a space), leaving the saved path the box
	// names.
	EXPECT_EQ(boxes.texts[0],
	          QStringLiteral("图片已保存:") + QString::fromStdString(calls[0].substr(12)));

	// The capture returns -1, and no box is shown.
	setResults(0, -1);
	boxes.texts.clear();
	control<QPushButton>("takePhoto")->click();
	EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(MainDialogTest, ViewRecordsMakesTheRecordFolderAndNamesItWhenTheOpenerFails)
{
	start();
	const QString folder = QString::fromStdString(home.documents() + "/ScanRecord");
	const QByteArray path = qgetenv("PATH");
	// Runs once with an opener that exits 0 and once with one that exits 4.
	for (const int status : {0, 4}) {
		SCOPED_TRACE(status);
		// The desktop's opener, which records what it was given and ends as it is told.
		TempDir bin;
		const std::string given = bin.file("given");
		// The script writes each argument on its own line to the given file, then exits with the
		// status of the round.
		WriteFile(bin.file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + given +
		                                    "'\nexit " + std::to_string(status) + "\n");
		// Without the execute bit the search path would skip the script.
		chmod(bin.file("xdg-open").c_str(), 0755);
		qputenv("PATH", QByteArray::fromStdString(bin.path()) + ':' + path);
		control<QPushButton>("viewRecords")->click();
		// The opener is looked up during the click. Restoring PATH right after keeps the next
		// round and later tests off the temporary folder.
		qputenv("PATH", path);
		// Made before the first record is written.
		EXPECT_TRUE(QDir(folder).exists());
		// The opener runs as its own process, so its output appears some time after the click.
		ASSERT_TRUE(QTest::qWaitFor([&] { return !ReadFile(given).empty(); }, 10000));
		EXPECT_EQ(ReadFile(given), folder.toStdString() + "\n");
	}
	// Only the status-4 round shows a message, so exactly one text is expected.
	ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 10000));
	// The opener that ended well showed nothing.
	EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("无法打开文件夹:") + folder});
}

TEST_F(MainDialogTest, ViewRecordsNamesTheFolderInAMessageWhenNothingCanOpenIt)
{
	start();
	const QString folder = QString::fromStdString(home.documents() + "/ScanRecord");
	// The folder exists beforehand, so the message can only come from nothing being able to open
	// it.
	QDir().mkpath(folder);
	// No file manager, no browser: nothing on the search path could open the folder.
	TempDir emptyBin;
	const QByteArray path = qgetenv("PATH");
	qputenv("PATH", QByteArray::fromStdString(emptyBin.path()));
	control<QPushButton>("viewRecords")->click();
	qputenv("PATH", path);
	// Here the message is shown within the click.
	EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("无法打开文件夹:") + folder});
}

TEST_F(MainDialogTest, EnterAndEscapeDoNothingAnywhereInTheDialog)
{
	start();
	ClearCalls();
	// The dialog itself, a button and the text edit each get focus in turn.
	QWidget *targets[] = {dialog.get(), control<QPushButton>("openDevice"),
	                      control<QPlainTextEdit>("results")};
	for (QWidget *target : targets) {
		target->setFocus();
		// In a QDialog, Return and Enter would press the default button and Escape would reject.
		// The checks prove that neither happens.
		for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
			QTest::keyClick(target, key);
	}
	// Lets any queued close or click land before the checks.
	QTest::qWait(50);
	EXPECT_TRUE(dialog->isVisible());
	EXPECT_TRUE(Calls().empty());
}

TEST_F(MainDialogTest, WithoutATrayIconClosingEndsTheProgramAndShutdownUnbindsInOrder)
{
	start();
	// Closing emits finished once and hides the dialog, since no tray icon is there to keep the
	// program running.
	QSignalSpy finished(dialog.get(), &QDialog::finished);
	dialog->close();
	EXPECT_EQ(finished.count(), 1);
	EXPECT_FALSE(dialog->isVisible());

	ClearCalls();
	// Destruction closes the device, then unbinds the camera callback, and leaves the library
	// unbound.
	dialog.reset();
	EXPECT_EQ(Calls(),
	          (std::vector<std::string>{"Dec_CloseDevice", "Dec_SetCheckCameraCallBack null"}));
	EXPECT_FALSE(g_library.bound());
	const std::string log = ReadFile(home.documents() + "/demo.txt");
	ASSERT_GE(log.size(), 33u);
	// The last log line is "OnDestroy\r\n", 11 characters.
	EXPECT_EQ(log.substr(log.size() - 11), "OnDestroy\r\n");
}

TEST_F(MainDialogTest, SessionEndClosesTheDeviceBetweenTwoLogLinesAndTheDialogGoesOn)
{
	start();
	ClearCalls();
	// Only the device is closed. The "\r\n[" after the start line shows another log line follows
	// it, and the end line comes after that.
	dialog->onEndSession();
	EXPECT_EQ(Calls(), std::vector<std::string>{"Dec_CloseDevice"});
	const std::string log = ReadFile(home.documents() + "/demo.txt");
	EXPECT_NE(log.find("] OnEndSession start\r\n["), std::string::npos);
	EXPECT_NE(log.find("] OnEndSession end\r\n"), std::string::npos);
	EXPECT_TRUE(dialog->isVisible());
	// Unlike destruction, the library stays bound.
	EXPECT_TRUE(g_library.bound());
}

TEST_F(MainDialogTest, AlwaysOnTopKeepsTheVideoWindowPositionAndSize)
{
	start();
	// The open was given this native id. A new id after changing window flags would leave the
	// library drawing into a window that no longer exists.
	const WId video = dialog->videoPicture()->winId();
	const QRect geometry = dialog->geometry();
	control<QCheckBox>("topMost")->click();
	// Gives the window system time to apply the flag change.
	QTest::qWait(50);
	EXPECT_TRUE(dialog->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
	control<QCheckBox>("topMost")->click();
	QTest::qWait(50);
	EXPECT_FALSE(dialog->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
	EXPECT_EQ(dialog->videoPicture()->winId(), video);
	EXPECT_EQ(dialog->geometry(), geometry);
}

TEST_F(MainDialogTest, ControlsLieInsideTheDialogAndGroupBoxesFrameTheirControls)
{
	start();
	const QRect inside = dialog->rect();
	// Only direct children that carry a controlId property are checked.
	for (QWidget *child : dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
		if (child->property("controlId").isValid()) {
			EXPECT_TRUE(inside.contains(child->geometry()))
			    << child->objectName().toStdString();
		}
	}
	// Each group box must enclose the geometry of every control listed for it.
	const std::pair<const char *, std::vector<const char *>> groups[] = {
	    {"deviceGroup", {"openDevice", "videoSettings", "closeDevice", "takePhoto"}},
	    {"resultGroup", {"counterLabel", "counter", "warning"}},
	    {"saveGroup", {"saveRecords", "viewRecords"}},
	    {"scanGroup", {"setRules", "topMost", "smallPreview"}},
	};
	for (const auto &[group, members] : groups)
		for (const char *member : members)
			EXPECT_TRUE(control<QGroupBox>(group)->geometry().contains(
			    control<QWidget>(member)->geometry()))
			    << group << " / " << member;
	EXPECT_FALSE(control<QWidget>("videoPicture")
	                 ->geometry()
	                 .intersects(control<QWidget>("results")->geometry()));
}

TEST_F(MainDialogTest, ResultsBoxShowsATwentyCharacterCodeWholeAndScrollsLongerOnes)
{
	start();
	auto *box = control<QPlainTextEdit>("results");
	// DialogUnits converts these dialog-unit values to pixels for the dialog's font.
	EXPECT_EQ(box->geometry(), DialogUnits(dialog->font()).rect(429, 59, 157, 249));
	EXPECT_EQ(box->font().pointSize(), 16);
	const QFontMetrics metrics(box->font());
	// Finds the digit with the largest advance, starting from '0', so the width check uses the
	// worst case.
	QChar widest = u'0';
	for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1))
		if (metrics.horizontalAdvance(digit) > metrics.horizontalAdvance(widest))
			widest = digit;
	// Half-width digits beside full-width ideographs, as the designed face has them.
	EXPECT_LE(2 * metrics.horizontalAdvance(widest), metrics.horizontalAdvance(u'码') + 1);
	// The usable width is the viewport minus the document margin on both sides, and it must hold
	// 20 of the widest digit.
	const int textArea =
	    box->viewport()->width() - 2 * static_cast<int>(box->document()->documentMargin());
	EXPECT_GE(textArea, metrics.horizontalAdvance(QString(20, widest)))
	    << "digit " << metrics.horizontalAdvance(widest) << " px";

	const std::string code(20, static_cast<char>(widest.toLatin1()));
	ASSERT_EQ(decode(code.c_str(), 1, 1, 3000), 1);
	ASSERT_TRUE(
	    QTest::qWaitFor([&] { return results() == QString::fromStdString(code); }, 5000));
	QCoreApplication::processEvents();
	// A maximum of 0 means no sideways scrolling. If lines wrapped, the 34-character code below
	// would also give 0, so the next check proves they do not wrap.
	EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0);
	// A UDI code of 28 characters and more scrolls sideways.
	const std::string udi(34, static_cast<char>(widest.toLatin1()));
	ASSERT_EQ(decode(udi.c_str(), 2, 2, 3000), 1);
	// Waits on the counter, since the box now holds two lines.
	ASSERT_TRUE(QTest::qWaitFor([&] { return counter() == "2"; }, 5000));
	QCoreApplication::processEvents();
	EXPECT_GT(box->horizontalScrollBar()->maximum(), 0);
}

TEST_F(MainDialogTest, ResultsBoxFollowsTheNewestCodeOfALongBatch)
{
	start();
	auto *box = control<QPlainTextEdit>("results");
	// A line counts as in view only if the cursor rectangles at both its start and its end lie
	// inside the viewport.
	const auto inView = [box](const QTextBlock &line) {
		QTextCursor start(line);
		QTextCursor end(line);
		end.movePosition(QTextCursor::EndOfBlock);
		const QRect room = box->viewport()->rect();
		return room.contains(box->cursorRect(start)) && room.contains(box->cursorRect(end));
	};
	std::string code;
	for (int n = 1; n <= 24; ++n) {
		// Each code is 20 characters, e.g. n = 7 gives eighteen zeros followed by "07". Count and
		// seen are equal, so no warning is shown.
		code = std::string(18, '0') + (n < 10 ? "0" : "") + std::to_string(n);
		ASSERT_EQ(decode(code.c_str(), n, n, 3000), 1);
	}
	ASSERT_TRUE(QTest::qWaitFor([&] { return counter() == "24"; }, 5000));
	QCoreApplication::processEvents();
	// 24 lines: each code has its own line and none was dropped.
	ASSERT_EQ(box->document()->blockCount(), 24);
	EXPECT_EQ(box->document()->lastBlock().text().toStdString(), code);
	EXPECT_TRUE(inView(box->document()->lastBlock()));
	// More codes than the box has lines: the first ones went out at the top.
	EXPECT_FALSE(inView(box->document()->firstBlock()));
}

TEST_F(MainDialogTest, CounterShowsEveryCountWholeInItsDesignedRoom)
{
	start();
	auto *counterLabel = control<QLabel>("counter");
	const QRect designed = DialogUnits(dialog->font()).rect(510, 14, 40, 28);
	// Two digits in the designed size; more in a smaller one, and the designed size again
	// after.
	const std::pair<int, bool> cases[] = {{7, true}, {100, false}, {1000, false}, {42, true}};
	for (const auto &[count, designedSize] : cases) {
		SCOPED_TRACE(count);
		// An empty code changes only the counter.
		ASSERT_EQ(decode("", count, count, 3000), 1);
		ASSERT_TRUE(
		    QTest::qWaitFor([&] { return counter() == QString::number(count); }, 5000));
		// CutTexts lists texts not shown whole, so an empty list means every text fits.
		EXPECT_EQ(CutTexts(dialog.get()), QStringList());
		// The label keeps its geometry; only the font shrinks.
		EXPECT_EQ(counterLabel->geometry(), designed);
		EXPECT_EQ(counterLabel->font().pixelSize() == 56, designedSize)
		    << counterLabel->font().pixelSize() << " px";
	}
}

TEST_F(MainDialogTest, WhileTheSettingsWindowIsOpenTheDialogPaintsAndCountsAndOpensNoSecond)
{
	start();
	ClearCalls();
	// Looked at while the window is open; the click below returns once it has closed.
	bool openThroughout = false;
	int paints = 0;
	std::vector<std::string> callsWhileOpen;
	// The click below does not return while the settings window is up, but events still run, so
	// this lambda runs with the window open.
	QTimer::singleShot(0, dialog.get(), [&] {
		const bool opened =
		    QTest::qWaitFor([&] { return settingsWindowOpen() == 1; }, 10000);
		PaintCounter counterPaints(control<QLabel>("counter"));
		// A decode report while the window is open must still update and repaint the counter.
		decode("01234567890123456789", 1, 1, 3000);
		const bool shown = QTest::qWaitFor(
		    [&] { return counter() == "1" && counterPaints.paints > 0; }, 5000);
		paints = counterPaints.paints;
		// A second click and the dialog's other buttons take nothing meanwhile.
		control<QPushButton>("videoSettings")->click();
		QTest::mouseClick(control<QPushButton>("videoSettings"), Qt::LeftButton);
		QTest::mouseClick(control<QPushButton>("openDevice"), Qt::LeftButton);
		callsWhileOpen = Calls();
		openThroughout = opened && shown && settingsWindowOpen() == 1;
		// Closing the window lets the outer click return.
		closeSettingsWindow();
	});
	control<QPushButton>("videoSettings")->click();

	EXPECT_TRUE(openThroughout);
	EXPECT_GT(paints, 0);
	EXPECT_EQ(results(), "01234567890123456789");
	EXPECT_EQ(callsWhileOpen, std::vector<std::string>{"Dec_ShowVideoSettingWindow"});
	// Closed: the dialog takes clicks again.
	QTimer::singleShot(0, dialog.get(), [&] {
		if (QTest::qWaitFor([&] { return settingsWindowOpen() == 1; }, 10000))
			closeSettingsWindow();
	});
	QTest::mouseClick(control<QPushButton>("videoSettings"), Qt::LeftButton);
	EXPECT_EQ(Calls(), std::vector<std::string>(2, "Dec_ShowVideoSettingWindow"));
}

// The session end and "Exit" while the settings window is up close the device at once, with the
// window still up, so scanning and typing stop; the library's close ends the window, and nothing
// waits for the user to close it (the stand-in's window would stay up for 20 s).
TEST_F(MainDialogTest, SessionEndAndExitWhileTheSettingsWindowIsUpCloseTheDeviceAtOnce)
{
	start();
	// Session end runs first and Exit last, since Exit ends the dialog.
	for (const bool exit : {false, true}) {
		SCOPED_TRACE(exit ? "Exit" : "session end");
		std::atomic<int> openAtClose{-1};
		// compare_exchange from -1 keeps only the first close's view of whether the settings
		// window was open.
		g_onCall = [&](const std::string &call) {
			int unseen = -1;
			if (call == "Dec_CloseDevice")
				openAtClose.compare_exchange_strong(unseen, settingsWindowOpen());
		};
		QElapsedTimer clock;
		QTimer::singleShot(0, dialog.get(), [&] {
			if (!QTest::qWaitFor([&] { return settingsWindowOpen() == 1; }, 10000))
				return;
			// Started right before the close, so the elapsed time measures how long the outer
			// click waited after it.
			clock.start();
			if (exit)
				dialog->exitProgram();
			else
				dialog->onEndSession();
		});
		control<QPushButton>("videoSettings")->click();
		// An invalid clock means the lambda returned early because the window never opened.
		ASSERT_TRUE(clock.isValid()) << "the settings window never opened";
		EXPECT_LT(clock.elapsed(), 5000);
		EXPECT_EQ(openAtClose, 1);
		// The library's close ended the window without the user.
		EXPECT_EQ(settingsWindowOpen(), 0);
		g_onCall = nullptr;
	}
	EXPECT_FALSE(dialog->isVisible()) << "ended by Exit";
}

TEST_F(MainDialogTest, EveryTextOfTheFourWindowsShowsWhole)
{
	start();
	// The counter with two digits and the warning shown.
	ASSERT_EQ(decode("", 12, 13, 3000), 1);
	ASSERT_TRUE(QTest::qWaitFor([&] { return counter() == "12"; }, 5000));
	ASSERT_FALSE(warning().isEmpty());
	// Built as children of the dialog, so its font and style apply to them.
	RulesDialog rules(dialog.get());
	AboutDialog about(dialog.get());
	PreviewDialog preview(dialog.get());
	const std::pair<const char *, QWidget *> windows[] = {
	    {"main dialog", dialog.get()},
	    {"rules", &rules},
	    {"about", &about},
	    {"small preview", &preview},
	};
	for (const auto &[name, window] : windows) {
		window->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << name;
		EXPECT_EQ(CutTexts(window), QStringList()) << name;
	}
}

TEST_F(MainDialogTest, WithoutAUsableLibraryTheDialogRunsWithoutCameraAndKeepsSettings)
{
	// The folder holds a library that lacks one entry point. Loading it fails with the
	// load-failure text and leaves nothing bound.
	dialog = std::make_unique<MainDialog>();
	dialog->startUp(QStringLiteral(PARTIAL_LIBRARY_FOLDER));
	dialog->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
	EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("加载库失败！")});
	EXPECT_FALSE(g_library.bound());
	// A library lacking one name is released at once.
	const std::string partial = std::string(PARTIAL_LIBRARY_FOLDER) + "/libVimbrel.so";
	// RTLD_NOLOAD returns a handle only for a library still loaded, so null proves it was
	// released.
	EXPECT_EQ(dlopen(partial.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

	boxes.texts.clear();
	control<QPushButton>("openDevice")->click();
	control<QPushButton>("takePhoto")->click();
	// The two clicks together show the not-connected text once.
	EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("设备未连接！")});
	// Without a library, settings still reach memory and the file, and no library call is
	// recorded.
	ApplyRepeatSendCount(4);
	control<QCheckBox>("saveRecords")->click();
	const std::string file = ReadFile(home.documents() + "/NorvikScanCfg.ini");
	EXPECT_NE(file.find("RepeatSendCount=4\r\n"), std::string::npos);
	EXPECT_NE(file.find("SaveResult=1\r\n"), std::string::npos);
	EXPECT_TRUE(Calls().empty());
}

} // namespace

} // namespace vimbrel::test
