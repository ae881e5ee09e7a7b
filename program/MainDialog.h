// The main dialog: live video, the codes of the current batch, counter, warning and commands.
#pragma once

#include <QDateTime>
#include <QDialog>

#include <atomic>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vimbrel::program
{

class DialogUnits;
class VideoWidget;

class MainDialog : public QDialog
{
	Q_OBJECT
public:
	explicit MainDialog(QWidget *parent = nullptr);
	// Closes the preview, removes the tray icon, unbinds the library, logs "OnDestroy".
	~MainDialog() override;

	// Settings, library binding, callbacks, tray icon and the start-up timer. Call once,
	// before the dialog is first shown. The library comes from the program's folder first.
	void startUp();
	void startUp(const QString &libraryFolder);

	// The tray menu's "Exit" (and Close where no tray icon is shown): removes the icon, ends
	// the companion when it runs and ends the dialog.
	void exitProgram();
	// Session end: closes the device between two log lines; the dialog goes on.
	void onEndSession();

	// The open command: the video picture's window to the library, the eight settings after.
	void openCommand();
	void showDecodeResult(const QString &code, int count, int seen);
	void showDeviceNotConnected();

	VideoWidget *videoPicture() const { return video_; }
	bool trayIconShown() const { return trayIconShown_; }

	// The photograph's file name at a given moment, as the program names it.
	static QString PhotoFileName(const QDateTime &time);

protected:
	void closeEvent(QCloseEvent *event) override;
	void contextMenuEvent(QContextMenuEvent *event) override;

private:
	void createControls(const DialogUnits &units);
	void setupFonts();
	void onStartupTimer();
	void onVideoSettings();
	void onViewRecords();
	void onCloseDevice();
	void onTakePhoto();
	void onClearRecords();
	void onSaveRecord();
	void onTopMost();
	void onSetRules();
	void onSmallPreview();
	void showAbout();
	void printReport(const QString &code, int count, int seen);
	void appendResult(const QString &code);
	void setCounterText(const QString &text);

	// Hooks of the tray icon and the small preview window.
	bool addTrayIcon();
	void removeTrayIcon();
	void closeSmallPreview();

	static constexpr int kCounterPixelSize = 56;

	QLabel *counter_ = nullptr;         // 1009
	QLabel *warning_ = nullptr;         // 1012
	QPlainTextEdit *results_ = nullptr; // 1013
	QCheckBox *saveRecords_ = nullptr;  // 1017
	QCheckBox *topMost_ = nullptr;      // 1019
	QCheckBox *smallPreview_ = nullptr; // 1030
	VideoWidget *video_ = nullptr;      // 1005
	bool trayIconShown_ = false;
	bool settingsWindowOpen_ = false;
	bool reportCodes_ = false; // each report also printed, with VIMBREL_DEMO_REPORT=1
};

// The main dialog, set before the callbacks are installed; the callbacks reach it through this.
extern std::atomic<MainDialog *> g_mainDlg;

} // namespace vimbrel::program
