// Controls from the dialog resource, the start-up order, the commands and the shutdown order.
#include "MainDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <thread>

#include "AboutDialog.h"
#include "DialogKeyFilter.h"
#include "DialogUnits.h"
#include "FolderOpener.h"
#include "PreviewDialog.h"
#include "ProgramIcon.h"
#include "ProgramSettings.h"
#include "RulesDialog.h"
#include "ScanLibrary.h"
#include "TrayIcon.h"
#include "VideoWidget.h"

namespace vimbrel::program
{

std::atomic<MainDialog *> g_mainDlg{nullptr};

namespace
{

template <typename T>
T *place(T *control, const DialogUnits &units, const char *name, int id, int x, int y, int width,
         int height)
{
	control->setObjectName(QString::fromLatin1(name));
	control->setProperty("controlId", id);
	control->setGeometry(units.rect(x, y, width, height));
	return control;
}

QPushButton *button(QWidget *parent, const DialogUnits &units, const char *name, int id,
                    const QString &text, int x, int y, int width, int height)
{
	auto *b = place(new QPushButton(text, parent), units, name, id, x, y, width, height);
	b->setAutoDefault(false);
	return b;
}

// What a modal window does to its owner: the owner keeps painting and showing what comes
// in, but takes no input until the window closes.
class OwnerInputBlock : public QObject
{
public:
	explicit OwnerInputBlock(QWidget *owner) : owner_(owner) { qApp->installEventFilter(this); }
	~OwnerInputBlock() override { qApp->removeEventFilter(this); }
	OwnerInputBlock(const OwnerInputBlock &) = delete;
	OwnerInputBlock &operator=(const OwnerInputBlock &) = delete;

protected:
	bool eventFilter(QObject *watched, QEvent *event) override
	{
		auto *widget = qobject_cast<QWidget *>(watched);
		if (!widget || widget->window() != owner_)
			return false;
		switch (event->type()) {
		case QEvent::MouseButtonPress:
		case QEvent::MouseButtonRelease:
		case QEvent::MouseButtonDblClick:
		case QEvent::Wheel:
		case QEvent::KeyPress:
		case QEvent::KeyRelease:
		case QEvent::ContextMenu:
			return true;
		case QEvent::Close:
			return event->spontaneous();
		default:
			return false;
		}
	}

private:
	QWidget *owner_;
};

void showMessage(QWidget *parent, const QString &text)
{
	QMessageBox box(QMessageBox::NoIcon, QStringLiteral("demo"), text, QMessageBox::Ok, parent);
	box.exec();
}

} // namespace

MainDialog::MainDialog(QWidget *parent) : QDialog(parent)
{
	setWindowTitle(QStringLiteral("药品溯源码扫描程序"));
	setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
	               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
	setWindowIcon(ProgramIcon());
	// Latin letters as wide as the designed face's, so that the dialog units give the
	// ideographs of the labels the room they were drawn with.
	QFont font =
	    FaceFont({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("DejaVu Sans")});
	font.setPointSize(9);
	setFont(font);
	const DialogUnits units(font);
	setFixedSize(units.size(593, 371));
	// The box-to-text gap of a Windows check box; the labels are sized for it.
	setStyleSheet(QStringLiteral("QCheckBox { spacing: 3px; }"));
	createControls(units);
	new DialogKeyFilter(this);
	reportCodes_ = qEnvironmentVariableIntValue("VIMBREL_DEMO_REPORT") == 1;
}

MainDialog::~MainDialog()
{
	closeSmallPreview();
	removeTrayIcon();
	UnloadScanLibrary();
	WriteLog(QStringLiteral("OnDestroy"));
	MainDialog *self = this;
	g_mainDlg.compare_exchange_strong(self, nullptr);
}

void MainDialog::createControls(const DialogUnits &u)
{
	counter_ =
	    place(new QLabel(QStringLiteral("0"), this), u, "counter", 1009, 510, 14, 40, 28);
	// Centred: the face's line is taller than the designed face's and the label, but its
	// digits are not.
	counter_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
	warning_ = place(new QLabel(this), u, "warning", 1012, 431, 43, 77, 14);
	warning_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
	auto *clear =
	    button(this, u, "clearRecords", 1008, QStringLiteral("清除记录"), 429, 309, 157, 12);
	auto *photo = button(this, u, "takePhoto", 1007, QStringLiteral("拍照"), 208, 340, 40, 14);
	auto *close =
	    button(this, u, "closeDevice", 1003, QStringLiteral("关闭设备"), 149, 340, 40, 15);
	auto *open =
	    button(this, u, "openDevice", 1002, QStringLiteral("开启设备"), 31, 340, 40, 15);
	auto *label = place(new QLabel(QStringLiteral("条码数目："), this), u, "counterLabel", 1010,
	                    462, 25, 38, 10);
	label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
	auto *records =
	    button(this, u, "viewRecords", 1001, QStringLiteral("查看记录"), 515, 340, 40, 14);
	auto *settings =
	    button(this, u, "videoSettings", 1000, QStringLiteral("视频设置"), 90, 340, 40, 15);
	video_ = place(new VideoWidget(this), u, "videoPicture", 1005, 7, 7, 418, 313);
	results_ = place(new QPlainTextEdit(this), u, "results", 1013, 429, 59, 157, 249);
	results_->setReadOnly(true);
	results_->setLineWrapMode(QPlainTextEdit::NoWrap);
	results_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
	QGroupBox *groups[] = {
	    place(new QGroupBox(QStringLiteral("设备"), this), u, "deviceGroup", 1014, 7, 325, 264,
	          39),
	    place(new QGroupBox(QStringLiteral("扫描结果"), this), u, "resultGroup", 1015, 429, 3,
	          157, 55),
	    place(new QGroupBox(QStringLiteral("保存设置"), this), u, "saveGroup", 1016, 429, 325,
	          157, 39),
	    nullptr,
	};
	saveRecords_ = place(new QCheckBox(QStringLiteral("保存扫码记录"), this), u, "saveRecords",
	                     1017, 446, 342, 56, 10);
	groups[3] = place(new QGroupBox(QStringLiteral("扫码设置"), this), u, "scanGroup", -1, 274,
	                  325, 152, 39);
	auto *rules =
	    button(this, u, "setRules", 1018, QStringLiteral("设置规则"), 283, 340, 40, 14);
	topMost_ = place(new QCheckBox(QStringLiteral("窗口置顶"), this), u, "topMost", 1019, 333,
	                 342, 42, 10);
	smallPreview_ = place(new QCheckBox(QStringLiteral("小窗口预览"), this), u, "smallPreview",
	                      1030, 377, 342, 47, 10);
	// Group boxes only frame their neighbours; below them they would take their clicks.
	for (QGroupBox *group : groups)
		group->lower();
	video_->lower();

	// Tab order is creation order, as in the resource.
	QWidget *order[] = {clear,    photo,        close, open,     records,      settings,
	                    results_, saveRecords_, rules, topMost_, smallPreview_};
	for (size_t i = 1; i < std::size(order); ++i)
		setTabOrder(order[i - 1], order[i]);

	connect(settings, &QPushButton::clicked, this, &MainDialog::onVideoSettings);
	connect(records, &QPushButton::clicked, this, &MainDialog::onViewRecords);
	connect(open, &QPushButton::clicked, this, &MainDialog::openCommand);
	connect(close, &QPushButton::clicked, this, &MainDialog::onCloseDevice);
	connect(photo, &QPushButton::clicked, this, &MainDialog::onTakePhoto);
	connect(clear, &QPushButton::clicked, this, &MainDialog::onClearRecords);
	connect(saveRecords_, &QCheckBox::clicked, this, &MainDialog::onSaveRecord);
	connect(rules, &QPushButton::clicked, this, &MainDialog::onSetRules);
	connect(topMost_, &QCheckBox::clicked, this, &MainDialog::onTopMost);
	connect(smallPreview_, &QCheckBox::clicked, this, &MainDialog::onSmallPreview);
}

void MainDialog::setupFonts()
{
	// Half-width digits and letters beside full-width ideographs, as the designed face has
	// them: the box then shows a 20-character code whole.
	const QStringList songti = {QStringLiteral("宋体"), QStringLiteral("SimSun"),
	                            QStringLiteral("WenQuanYi Zen Hei Mono")};
	QFont results = FaceFont(songti);
	results.setPointSize(16);
	results_->setFont(results);

	QFont counter = FaceFont(songti);
	counter.setPixelSize(kCounterPixelSize);
	counter_->setFont(counter);

	QFont warning = FaceFont({QStringLiteral("黑体"), QStringLiteral("SimHei")});
	warning.setPixelSize(22);
	warning.setWeight(QFont::Bold);
	warning_->setFont(warning);

	QPalette green = counter_->palette();
	green.setColor(QPalette::WindowText, QColor(0, 255, 0));
	counter_->setPalette(green);
	QPalette red = warning_->palette();
	red.setColor(QPalette::WindowText, QColor(255, 0, 0));
	warning_->setPalette(red);
}

void MainDialog::startUp()
{
	startUp(GetExeFolder());
}

void MainDialog::startUp(const QString &libraryFolder)
{
	g_mainDlg = this;
	setupFonts();
	LoadSettings();
	saveRecords_->setChecked(g_programSettings.SaveResult != 0);
	const bool bound = LoadScanLibraryFrom(libraryFolder);
	if (bound && QSystemTrayIcon::isSystemTrayAvailable()) {
		// No taskbar button: the tray icon stands for the program. Set before the native
		// windows exist, since changing it later would make the video picture a new window.
		setWindowFlag(Qt::Tool, true);
	}
	SetMainVideoWindow(video_->winId());
	if (!bound) {
		showMessage(this, QStringLiteral("加载库失败！"));
		return;
	}
	g_library.SetCheckCameraCallBack(OnCheckCamera);
	g_library.SetDecodeCallBack(OnDecodeResult);
	trayIconShown_ = addTrayIcon();
	QTimer::singleShot(1, this, &MainDialog::onStartupTimer);
}

void MainDialog::onStartupTimer()
{
	// Without a tray icon a hidden dialog could not be reached again.
	if (trayIconShown_)
		hide();
	openCommand();
}

void MainDialog::openCommand()
{
	const HWND window = video_->winId();
	SetMainVideoWindow(window);
	if (OpenDeviceAndPushSettings(window) != 0)
		showDeviceNotConnected();
}

void MainDialog::showDeviceNotConnected()
{
	showMessage(this, QStringLiteral("设备未连接！"));
}

void MainDialog::showDecodeResult(const QString &code, int count, int seen)
{
	if (reportCodes_)
		printReport(code, count, seen);
	if (!code.isEmpty())
		appendResult(code);
	setCounterText(QString::number(count));
	warning_->setText(count == seen ? QString() : QStringLiteral("漏码警告！"));
	if (count == 0) {
		results_->clear();
		warning_->clear();
	}
}

void MainDialog::appendResult(const QString &code)
{
	if (results_->document()->isEmpty())
		results_->setPlainText(code);
	else
		results_->appendPlainText(code);
	// The newest code stays in view, as in an edit control whose text grows at its caret; its
	// line is shown from its start, where every code begins.
	QTextCursor newest(results_->document()->lastBlock());
	results_->setTextCursor(newest);
	results_->ensureCursorVisible();
}

void MainDialog::setCounterText(const QString &text)
{
	// The designed digits fit two to the counter's room; longer counts take a smaller size
	// rather than losing digits.
	QFont font = counter_->font();
	int size = kCounterPixelSize;
	font.setPixelSize(size);
	const int room = counter_->contentsRect().width();
	const int needed = QFontMetrics(font).horizontalAdvance(text);
	if (needed > room) {
		size = size * room / needed;
		font.setPixelSize(size);
		while (size > 1 && QFontMetrics(font).horizontalAdvance(text) > room)
			font.setPixelSize(--size);
	}
	if (font != counter_->font())
		counter_->setFont(font);
	counter_->setText(text);
}

// For scripts that run the program without looking at it (the run command).
void MainDialog::printReport(const QString &code, int count, int seen)
{
	if (!code.isEmpty())
		std::printf("demo: counted \"%s\", %d of %d in view\n", code.toUtf8().constData(),
		            count, seen);
	else if (count == 0 && counter_->text() != QStringLiteral("0"))
		std::printf("demo: batch over\n");
	else if (count != seen && warning_->text().isEmpty())
		std::printf("demo: %d counted, %d in view: 漏码警告！\n", count, seen);
	std::fflush(stdout);
}

QString MainDialog::PhotoFileName(const QDateTime &time)
{
	const QDate d = time.date();
	const QTime t = time.time();
	return QString::asprintf("%4d%d%d", d.year(), d.month(), d.day()) +
	       QString::asprintf("%d%d%d%3d", t.hour(), t.minute(), t.second(), t.msec()) +
	       QStringLiteral(".jpg");
}

void MainDialog::onVideoSettings()
{
	// One settings window at a time.
	if (!g_library.bound() || settingsWindowOpen_)
		return;
	settingsWindowOpen_ = true;
	// The library's call returns only when the window closes: it waits on a thread of its
	// own while the dialog and the tray icon go on here.
	const OwnerInputBlock block(this);
	QEventLoop loop;
	// The dialog ending ("Exit", a signal) ends the wait too.
	connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
	std::atomic<bool> closed{false};
	std::thread window([&loop, &closed] {
		ShowVideoSettingWindow();
		closed = true;
		QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
	});
	loop.exec();
	// Returns early only when the program is ending: scanning and typing stop now, and the
	// close ends the window, whatever it would do by itself.
	if (!closed)
		CloseDevice();
	window.join();
	settingsWindowOpen_ = false;
}

void MainDialog::onViewRecords()
{
	const QString folder = GetDocumentsPath() + QStringLiteral("/ScanRecord");
	// Where it cannot be opened the user would otherwise see nothing at all.
	const QString message = QStringLiteral("无法打开文件夹:") + folder;
	// Made before the first record is written, so that the user sees where records go.
	if (!QDir().mkpath(folder)) {
		showMessage(this, message);
		return;
	}
	OpenFolder(folder, this, [this, message] { showMessage(this, message); });
}

void MainDialog::onCloseDevice()
{
	CloseDevice();
}

void MainDialog::onTakePhoto()
{
	if (!g_library.bound())
		return;
	const QString path = GetExeFolder() + u'/' + PhotoFileName(QDateTime::currentDateTime());
	if (g_library.Capture(path.toUtf8().constData()) == 0)
		showMessage(this, QStringLiteral("图片已保存:") + path);
}

void MainDialog::onClearRecords()
{
	results_->clear();
}

void MainDialog::onSaveRecord()
{
	const int value = saveRecords_->isChecked() ? 1 : 0;
	if (g_library.bound())
		g_library.SetSaveRecord(value);
	g_programSettings.SaveResult = value;
	WriteSettingsKey("set", "SaveResult", value);
}

void MainDialog::onTopMost()
{
	// Through the window itself: changing the widget's flags would make new native windows
	// and take the video picture away from the library.
	if (!windowHandle())
		create();
	windowHandle()->setFlag(Qt::WindowStaysOnTopHint, topMost_->isChecked());
}

void MainDialog::onSetRules()
{
	RulesDialog rules(this);
	rules.exec();
}

void MainDialog::onSmallPreview()
{
	if (smallPreview_->isChecked())
		OpenSmallPreview(this);
	else
		CloseSmallPreview(video_->winId());
}

bool MainDialog::addTrayIcon()
{
	return AddTrayIcon(this);
}

void MainDialog::removeTrayIcon()
{
	RemoveTrayIcon(this);
}

void MainDialog::closeSmallPreview()
{
	if (!g_previewDlg)
		return;
	DestroySmallPreview();
	if (g_library.bound())
		g_library.ChangeShow(0);
}

void MainDialog::exitProgram()
{
	ExitProgram(this);
}

void MainDialog::onEndSession()
{
	WriteLog(QStringLiteral("OnEndSession start"));
	CloseDevice();
	WriteLog(QStringLiteral("OnEndSession end"));
}

void MainDialog::closeEvent(QCloseEvent *event)
{
	event->ignore();
	// A notification area that started after the program shows the icon too.
	if (TrayIconShown())
		hide();
	else
		exitProgram();
}

void MainDialog::contextMenuEvent(QContextMenuEvent *event)
{
	QMenu menu(this);
	menu.addAction(QStringLiteral("关于 demo(&A)..."), this, &MainDialog::showAbout);
	menu.exec(event->globalPos());
}

void MainDialog::showAbout()
{
	AboutDialog about(this);
	about.exec();
}

} // namespace vimbrel::program
