// The rules dialog as a user drives it: each change reaches the library, memory and file at once.
#include "RulesDialog.h"
#include "ProgramSettings.h"
#include "RecordingLibrary.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

using namespace vimbrel::program;
using vimbrel::test::Describe;
using vimbrel::test::LibraryCall;
using vimbrel::test::RecordingLibrary;
using vimbrel::test::TempHome;

namespace {

using Calls = std::vector<LibraryCall>;

// Ties one rule to the three places a change must reach: its key in the settings file, its atomic
// field in g_programSettings, and the name the RecordingLibrary notes for its setter.
struct Setting {
	const char *key;
	std::atomic<int> ProgramSettings::*field;
	const char *setter;
};

const Setting kScanLenType{"ScanLenType", &ProgramSettings::ScanLenType, "Dec_SetTarvoType"};
const Setting kIntervalType{"IntervalType", &ProgramSettings::IntervalType,
                            "Dec_SetSeparateSymbol"};
const Setting kOutCharTime{"OutCharTime", &ProgramSettings::OutCharTime, "Dec_SetSendCharTime"};
const Setting kCheckType{"saveCodeCheckType", &ProgramSettings::saveCodeCheckType,
                         "Dec_SetSameCodeCheckType"};
const Setting kSaveCodeTime{"SaveCodeTime", &ProgramSettings::SaveCodeTime, "Dec_SetSameCodeTime"};
const Setting kPlayVoice{"isPlayVoice", &ProgramSettings::isPlayVoice, "Dec_PlayVoice"};
const Setting kRepeat{"RepeatSendCount", &ProgramSettings::RepeatSendCount,
                      "Dec_SetRepeatSendCount"};

// The settings file: the defaults, with the given "key=value" lines in place of theirs.
QString settingsText(const QString &changes)
{
	// Each change replaces the default line with the same key, so "OutCharTime=7" takes the place
	// of "OutCharTime=0". A change whose key has no default line is dropped. The key keeps its "="
	// so it never matches a longer key that begins with it. Lines end in a bare LF, not CRLF.
	QStringList lines{"SaveResult=0",  "ScanLenType=0",       "IntervalType=0",
	                  "OutCharTime=0", "saveCodeCheckType=0", "SaveCodeTime=15",
	                  "isPlayVoice=1", "RepeatSendCount=1"};
	for (const QString &change : changes.split(u'\n', Qt::SkipEmptyParts)) {
		const QString key = change.section(u'=', 0, 0) + u'=';
		for (QString &line : lines)
			if (line.startsWith(key))
				line = change;
	}
	return QStringLiteral("[SET]\n") + lines.join(u'\n') + u'\n';
}

// Looks a control up by object name. A missing name or a wrong type gives null, which the tests
// dereference directly.
template <typename T> T *control(QWidget &dialog, const char *name)
{
	return dialog.findChild<T *>(QLatin1String(name));
}

// A click on the button's indicator, where a user clicks.
void click(QAbstractButton *button)
{
	QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Uses real keystrokes rather than setText, so the field reacts to being emptied as it does for a
// user.
void clearEdit(QLineEdit *edit)
{
	edit->setFocus();
	edit->selectAll();
	QTest::keyClick(edit, Qt::Key_Backspace);
}

} // namespace

class RulesDialogTest : public QObject
{
	Q_OBJECT
private slots:
	// QTest runs init before each test function and each data row, so every run starts with its
	// own home and an empty call list.
	void init();
	// The dialog is destroyed first, while the binding and the home folder still exist; then the
	// library and the home go.
	void cleanup();

	void opensWithTheStoredRulesAndAppliesItsThreeNumbersAgain();
	void storedZeroRepeatCountIsCorrectedOnOpening();
	void everyChoiceReachesLibraryMemoryAndFile();
	void typingAppliesTheNumberSoFar_data();
	void typingAppliesTheNumberSoFar();
	void zeroRepeatCountBecomesOne();
	void numbersBeyondTheLargestAreRefused_data();
	void numbersBeyondTheLargestAreRefused();
	void dedupModeSwitchesTheSecondsField();
	void storedValuesOutsideTheChoicesStayUntilChosen();
	void withoutLibraryChangesAreStillKeptAndWritten();
	void closingKeepsTheChanges_data();
	void closingKeepsTheChanges();
	void screenshot();

private:
	// Writes the settings file (defaults with the given lines after them), loads it and opens
	// the dialog; the calls made while it opens are in opened_.
	RulesDialog &open(const QString &changes = {});
	// The change shows in all three places: the library's setter, memory, the file.
	void verifyApplied(const Calls &calls, const Setting &setting, int value);
	// Checks memory and file only. It is used where a value must stay, or where the library's
	// calls are checked separately.
	void verifyStored(const Setting &setting, int value);

	// Owned by the fixture, so init and cleanup decide the order of creation and destruction.
	std::unique_ptr<TempHome> home_;
	std::unique_ptr<RecordingLibrary> library_;
	std::unique_ptr<RulesDialog> dialog_;
	Calls opened_;
};

void RulesDialogTest::init()
{
	home_ = std::make_unique<TempHome>();
	QVERIFY(home_->valid());
	library_ = std::make_unique<RecordingLibrary>();
}

void RulesDialogTest::cleanup()
{
	dialog_.reset();
	library_.reset();
	home_.reset();
}

// The take after LoadSettings throws away whatever loading sent. opened_ then holds only the calls
// the dialog made while being built and shown.
RulesDialog &RulesDialogTest::open(const QString &changes)
{
	home_->writeSettings(settingsText(changes));
	LoadSettings();
	RecordingLibrary::take();
	dialog_ = std::make_unique<RulesDialog>();
	dialog_->show();
	opened_ = RecordingLibrary::take();
	return *dialog_;
}

// Exactly one call is allowed: the matching setter with this value.
void RulesDialogTest::verifyApplied(const Calls &calls, const Setting &setting, int value)
{
	const Calls expected{{setting.setter, value}};
	QVERIFY2(calls == expected, qPrintable(Describe(calls)));
	verifyStored(setting, value);
}

void RulesDialogTest::verifyStored(const Setting &setting, int value)
{
	QCOMPARE((g_programSettings.*setting.field).load(), value);
	QCOMPARE(home_->settingsValue(setting.key), value);
}

// Opening re-sends only the three numbers to the library: the character pause, the time window and
// the repeat count. The radio buttons, the voice box and the dedup mode are only shown.
// saveCodeCheckType stays 0 here, which shows as index 0 with the seconds field disabled.
void RulesDialogTest::opensWithTheStoredRulesAndAppliesItsThreeNumbersAgain()
{
	RulesDialog &d =
	    open(QStringLiteral("ScanLenType=1\nIntervalType=2\nOutCharTime=7\n"
	                        "SaveCodeTime=30\nisPlayVoice=0\nRepeatSendCount=3\n"));
	QVERIFY(control<QRadioButton>(d, "traceUdi")->isChecked());
	QVERIFY(control<QRadioButton>(d, "separatorSemicolon")->isChecked());
	QCOMPARE(control<QComboBox>(d, "dedupMode")->currentIndex(), 0);
	QCOMPARE(control<QComboBox>(d, "dedupMode")->count(), 2);
	QVERIFY(!control<QLineEdit>(d, "dedupSeconds")->isEnabled());
	QVERIFY(!control<QCheckBox>(d, "voice")->isChecked());
	QCOMPARE(control<QLineEdit>(d, "interval")->text(), QStringLiteral("7"));
	QCOMPARE(control<QLineEdit>(d, "dedupSeconds")->text(), QStringLiteral("30"));
	QCOMPARE(control<QLineEdit>(d, "repeatCount")->text(), QStringLiteral("3"));

	const Calls expected{
	    {"Dec_SetSendCharTime", 7}, {"Dec_SetSameCodeTime", 30}, {"Dec_SetRepeatSendCount", 3}};
	QVERIFY2(opened_ == expected, qPrintable(Describe(opened_)));
}

// A stored 0 shows as 1. Opening sends the three numbers and then 1 once more for the correction,
// and memory and file end at 1.
void RulesDialogTest::storedZeroRepeatCountIsCorrectedOnOpening()
{
	RulesDialog &d = open(QStringLiteral("RepeatSendCount=0\n"));
	QCOMPARE(control<QLineEdit>(d, "repeatCount")->text(), QStringLiteral("1"));
	const Calls expected{{"Dec_SetSendCharTime", 0},
	                     {"Dec_SetSameCodeTime", 15},
	                     {"Dec_SetRepeatSendCount", 1},
	                     {"Dec_SetRepeatSendCount", 1}};
	QVERIFY2(opened_ == expected, qPrintable(Describe(opened_)));
	verifyStored(kRepeat, 1);
}

// Each click must apply just its own value. The list ends back on the defaults (traceCode,
// separatorEnter and voice on), so the final checks see those checked. The voice box is clicked
// twice, first turning it off from its default of on.
void RulesDialogTest::everyChoiceReachesLibraryMemoryAndFile()
{
	RulesDialog &d = open();
	const struct {
		const char *button;
		const Setting &setting;
		int value;
	} choices[] = {
	    {"traceUdi", kScanLenType, 1},
	    {"allCodes", kScanLenType, 2},
	    {"traceCode", kScanLenType, 0},
	    {"separatorComma", kIntervalType, 1},
	    {"separatorSemicolon", kIntervalType, 2},
	    {"separatorSpace", kIntervalType, 3},
	    {"separatorEnter", kIntervalType, 0},
	    {"voice", kPlayVoice, 0},
	    {"voice", kPlayVoice, 1},
	};
	for (const auto &c : choices) {
		click(control<QAbstractButton>(d, c.button));
		verifyApplied(RecordingLibrary::take(), c.setting, c.value);
	}
	// Only one radio button of each group is checked.
	QVERIFY(control<QRadioButton>(d, "traceCode")->isChecked());
	QVERIFY(!control<QRadioButton>(d, "allCodes")->isChecked());
	QVERIFY(control<QRadioButton>(d, "separatorEnter")->isChecked());
	QVERIFY(!control<QRadioButton>(d, "separatorSpace")->isChecked());
}

// The setting column is an index: 0 is OutCharTime, 1 SaveCodeTime, 2 RepeatSendCount.
void RulesDialogTest::typingAppliesTheNumberSoFar_data()
{
	QTest::addColumn<QString>("edit");
	QTest::addColumn<int>("setting");
	QTest::addColumn<QString>("typed");
	QTest::newRow("pause per character") << QStringLiteral("interval") << 0 << "150";
	QTest::newRow("seconds of the time window") << QStringLiteral("dedupSeconds") << 1 << "150";
	QTest::newRow("repeat count") << QStringLiteral("repeatCount") << 2 << "15";
}

// saveCodeCheckType=1 enables the seconds field, and the stored 9s show that emptying keeps the
// old value. Every keystroke applies the number so far: typing "150" sends 1, 15, then 150.
void RulesDialogTest::typingAppliesTheNumberSoFar()
{
	QFETCH(QString, edit);
	QFETCH(int, setting);
	QFETCH(QString, typed);
	const Setting &s = setting == 0 ? kOutCharTime : setting == 1 ? kSaveCodeTime : kRepeat;
	RulesDialog &d = open(QStringLiteral("saveCodeCheckType=1\nOutCharTime=9\nSaveCodeTime=9\n"
	                                     "RepeatSendCount=9\n"));
	auto *field = d.findChild<QLineEdit *>(edit);
	d.activateWindow();

	// Emptying the field applies nothing: the last value stays everywhere.
	clearEdit(field);
	QCOMPARE(field->text(), QString());
	QVERIFY2(RecordingLibrary::take().empty(), "emptying applied a value");
	verifyStored(s, 9);

	QTest::keyClicks(field, typed);
	Calls expected;
	for (qsizetype n = 1; n <= typed.size(); ++n)
		expected.push_back({s.setter, typed.left(n).toInt()});
	const Calls calls = RecordingLibrary::take();
	QVERIFY2(calls == expected, qPrintable(Describe(calls)));
	verifyStored(s, typed.toInt());

	// Digits only: a letter is not taken.
	QTest::keyClicks(field, QStringLiteral("x"));
	QCOMPARE(field->text(), typed);
	QVERIFY(RecordingLibrary::take().empty());
}

// A digit is refused once the number would pass the largest allowed: 1000 for the pause, 3600
// seconds, 99 repeats. For "2147483647" the pause keeps "214", since 2147 and every later
// four-digit attempt pass 1000. "3601" keeps "360", and "991" keeps "99".
void RulesDialogTest::numbersBeyondTheLargestAreRefused_data()
{
	QTest::addColumn<QString>("edit");
	QTest::addColumn<int>("setting");
	QTest::addColumn<QString>("typed");
	QTest::addColumn<QString>("kept");
	// A code typed into a field is the case to fear: its digits stop where the number would
	// pass the largest a user sets.
	QTest::newRow("pause per character") << "interval" << 0 << "2147483647" << "214";
	QTest::newRow("pause per character, largest") << "interval" << 0 << "10000" << "1000";
	QTest::newRow("seconds of the time window") << "dedupSeconds" << 1 << "3601" << "360";
	QTest::newRow("seconds, largest") << "dedupSeconds" << 1 << "36001" << "3600";
	QTest::newRow("repeat count") << "repeatCount" << 2 << "100" << "10";
	QTest::newRow("repeat count, largest") << "repeatCount" << 2 << "991" << "99";
}

// The dedup mode opens as the time window so the seconds field takes input. insert replaces the
// selection, and the pasted number is refused whole: the text stays and nothing is applied.
void RulesDialogTest::numbersBeyondTheLargestAreRefused()
{
	QFETCH(QString, edit);
	QFETCH(int, setting);
	QFETCH(QString, typed);
	QFETCH(QString, kept);
	const Setting &s = setting == 0 ? kOutCharTime : setting == 1 ? kSaveCodeTime : kRepeat;
	RulesDialog &d = open(QStringLiteral("saveCodeCheckType=1\n"));
	auto *field = d.findChild<QLineEdit *>(edit);
	d.activateWindow();
	clearEdit(field);
	QTest::keyClicks(field, typed);
	QCOMPARE(field->text(), kept);
	verifyStored(s, kept.toInt());
	RecordingLibrary::take();
	// Pasted whole, it is refused whole.
	field->selectAll();
	field->insert(QStringLiteral("2147483647"));
	QCOMPARE(field->text(), kept);
	QVERIFY(RecordingLibrary::take().empty());
}

// Typing 0 into the emptied repeat count turns the text into 1.
void RulesDialogTest::zeroRepeatCountBecomesOne()
{
	RulesDialog &d = open(QStringLiteral("RepeatSendCount=4\n"));
	auto *field = control<QLineEdit>(d, "repeatCount");
	clearEdit(field);
	RecordingLibrary::take();
	QTest::keyClicks(field, QStringLiteral("0"));
	QCOMPARE(field->text(), QStringLiteral("1"));
	// The corrected text applies 1, and so does the keystroke that brought the 0.
	const Calls expected{{kRepeat.setter, 1}, {kRepeat.setter, 1}};
	const Calls calls = RecordingLibrary::take();
	QVERIFY2(calls == expected, qPrintable(Describe(calls)));
	verifyStored(kRepeat, 1);
}

// Key_Down moves to the time-window mode and enables the seconds field with the stored 42. Key_Up
// returns to single dedup and disables it. Neither switch touches SaveCodeTime, which stays 42 in
// memory and file.
void RulesDialogTest::dedupModeSwitchesTheSecondsField()
{
	RulesDialog &d = open(QStringLiteral("SaveCodeTime=42\n"));
	auto *mode = control<QComboBox>(d, "dedupMode");
	auto *seconds = control<QLineEdit>(d, "dedupSeconds");
	QVERIFY(!seconds->isEnabled());

	mode->setFocus();
	QTest::keyClick(mode, Qt::Key_Down);
	QCOMPARE(mode->currentText(), QStringLiteral("时间段内去重"));
	verifyApplied(RecordingLibrary::take(), kCheckType, 1);
	QVERIFY(seconds->isEnabled());
	QCOMPARE(seconds->text(), QStringLiteral("42"));

	QTest::keyClick(mode, Qt::Key_Up);
	QCOMPARE(mode->currentText(), QStringLiteral("单次去重"));
	verifyApplied(RecordingLibrary::take(), kCheckType, 0);
	QVERIFY(!seconds->isEnabled());
	QCOMPARE(seconds->text(), QStringLiteral("42"));
	verifyStored(kSaveCodeTime, 42);
}

// The stored 3, 7 and 5 fit no choice. The dialog shows traceCode and separatorEnter checked and
// the time-window mode for the nonzero 5. Memory and file still keep 3, 7 and 5 until a choice is
// made.
void RulesDialogTest::storedValuesOutsideTheChoicesStayUntilChosen()
{
	RulesDialog &d =
	    open(QStringLiteral("ScanLenType=3\nIntervalType=7\nsaveCodeCheckType=5\n"));
	QVERIFY(control<QRadioButton>(d, "traceCode")->isChecked());
	QVERIFY(control<QRadioButton>(d, "separatorEnter")->isChecked());
	QCOMPARE(control<QComboBox>(d, "dedupMode")->currentIndex(), 1);
	QVERIFY(control<QLineEdit>(d, "dedupSeconds")->isEnabled());
	verifyStored(kScanLenType, 3);
	verifyStored(kIntervalType, 7);
	verifyStored(kCheckType, 5);

	// A click on the radio button already shown as checked applies its value.
	click(control<QRadioButton>(d, "traceCode"));
	verifyApplied(RecordingLibrary::take(), kScanLenType, 0);
	// Only the scan rule changed; the untouched dedup mode keeps its 5.
	verifyStored(kCheckType, 5);
}

// With the binding emptied, the library counts as unbound and no calls are noted. Memory and file
// still take each change.
void RulesDialogTest::withoutLibraryChangesAreStillKeptAndWritten()
{
	library_.reset();
	RulesDialog &d = open();
	click(control<QRadioButton>(d, "separatorSpace"));
	verifyStored(kIntervalType, 3);
	QTest::keyClicks(control<QLineEdit>(d, "interval"), QStringLiteral("5"));
	verifyStored(kOutCharTime, 5);
}

void RulesDialogTest::closingKeepsTheChanges_data()
{
	// Which way of closing: 0 the OK button, 1 Enter, 2 Escape, 3 close().
	QTest::addColumn<int>("how");
	QTest::newRow("OK") << 0;
	QTest::newRow("Enter") << 1;
	QTest::newRow("Escape") << 2;
	QTest::newRow("close button") << 3;
}

// Each keystroke already applied its number. After any of the four ways of closing, Escape
// included, 25 is still in memory and file.
void RulesDialogTest::closingKeepsTheChanges()
{
	QFETCH(int, how);
	RulesDialog &d = open();
	auto *field = control<QLineEdit>(d, "interval");
	clearEdit(field);
	QTest::keyClicks(field, QStringLiteral("25"));
	switch (how) {
	case 0:
		QTest::mouseClick(control<QPushButton>(d, "ok"), Qt::LeftButton);
		break;
	case 1:
		QTest::keyClick(field, Qt::Key_Return);
		break;
	case 2:
		QTest::keyClick(field, Qt::Key_Escape);
		break;
	default:
		d.close();
		break;
	}
	QTRY_VERIFY(!d.isVisible());
	verifyStored(kOutCharTime, 25);
}

// Opened with the time-window mode and a pause of 2, so the shot shows the seconds field enabled.
// The image is saved next to the test binary.
void RulesDialogTest::screenshot()
{
	RulesDialog &d = open(QStringLiteral("saveCodeCheckType=1\nOutCharTime=2\n"));
	QVERIFY(QTest::qWaitForWindowExposed(&d));
	const QString path =
	    QCoreApplication::applicationDirPath() + QStringLiteral("/rules-dialog.png");
	QVERIFY(d.grab().save(path));
	qInfo("rules dialog: %s", qPrintable(path));
}

QTEST_MAIN(RulesDialogTest)
#include "RulesDialogTest.moc"
