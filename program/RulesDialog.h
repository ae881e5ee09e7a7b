// The rules dialog: the scanning rules, each change applied to the library, memory and file at
// once.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QString;

namespace vimbrel::program {

class RulesDialog : public QDialog
{
	Q_OBJECT
public:
	explicit RulesDialog(QWidget *parent = nullptr);

	// Control ids of the dialog's resource.
	enum : int {
		IdOk = 1000,
		IdInterval = 1013,
		IdVoice = 1017,
		IdTraceCode = 1020,
		IdTraceUdi = 1021,
		IdAllCodes = 1022,
		IdSeparatorEnter = 1023,
		IdSeparatorComma = 1024,
		IdSeparatorSemicolon = 1025,
		IdSeparatorSpace = 1026,
		IdDedupMode = 1027,
		IdDedupSeconds = 1028,
		IdRepeatCount = 1029,
	};

private:
	void createControls();
	void fillFromSettings();

	void onScanTypeClicked(int id);
	void onSeparatorClicked(int id);
	void onIntervalChanged(const QString &text);
	void onDedupModeChanged(int index);
	void onDedupSecondsChanged(const QString &text);
	void onVoiceClicked(bool checked);
	void onRepeatCountChanged(const QString &text);

	QButtonGroup *scanTypes_ = nullptr;
	QButtonGroup *separators_ = nullptr;
	QLineEdit *interval_ = nullptr;
	QComboBox *dedupMode_ = nullptr;
	QLineEdit *dedupSeconds_ = nullptr;
	QCheckBox *voice_ = nullptr;
	QLineEdit *repeatCount_ = nullptr;
};

} // namespace vimbrel::program
