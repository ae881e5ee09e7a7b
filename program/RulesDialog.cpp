// The rules dialog: the scanning rules, each change applied to the library, memory and file at
// once.
#include "RulesDialog.h"

#include "DialogUnits.h"
#include "ProgramSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>

#include "platform/IniFile.h"

namespace vimbrel::program {

namespace {

// An edit's number: leading blanks, an optional sign, then digits up to the first other character.
int readNumber(const QString &text)
{
	return ParseLeadingInt(text.toStdString());
}

// Digits only, up to a largest number: a keystroke that would pass it is refused, as a letter is.
class DigitsUpTo : public QValidator
{
public:
	DigitsUpTo(int largest, QObject *parent) : QValidator(parent), largest_(largest) {}

	State validate(QString &input, int &) const override
	{
		long long value = 0;
		for (const QChar c : input) {
			if (c < u'0' || c > u'9')
				return Invalid;
			value = value * 10 + (c.unicode() - u'0');
			if (value > largest_)
				return Invalid;
		}
		return input.isEmpty() ? Intermediate : Acceptable;
	}

private:
	int largest_;
};

int largestOf(int id)
{
	switch (id) {
	case RulesDialog::IdInterval:
		return kMaxOutCharTime;
	case RulesDialog::IdDedupSeconds:
		return kMaxSaveCodeTime;
	default:
		return kMaxRepeatSendCount;
	}
}

// The dialog's resource: 255 x 216 units in "MS Shell Dlg" 8.
constexpr int kWidth = 255;
constexpr int kHeight = 216;

enum class Kind { Group, Radio, RadioFirst, Edit, Label, Button, Combo, Check };

struct ControlRow {
	int id; // 0: a control without an id
	const char *name;
	Kind kind;
	const char16_t *text;
	int x, y, w, h;
};

// In the resource's order: the creation order, so also the tab order.
constexpr ControlRow kControls[] = {
    {0, "", Kind::Group, u"扫描码制", 8, 7, 113, 87},
    {RulesDialog::IdTraceCode, "traceCode", Kind::RadioFirst, u"追溯码", 30, 27, 42, 10},
    {RulesDialog::IdTraceUdi, "traceUdi", Kind::Radio, u"追溯码_UDI码", 30, 51, 66, 10},
    {RulesDialog::IdAllCodes, "allCodes", Kind::Radio, u"全码扫描", 30, 74, 50, 10},
    {0, "", Kind::Group, u"上传设置", 131, 7, 117, 87},
    {RulesDialog::IdSeparatorEnter, "separatorEnter", Kind::RadioFirst, u"回车换行上传", 154, 27,
     67, 10},
    {RulesDialog::IdSeparatorComma, "separatorComma", Kind::Radio, u"逗号分隔上传", 154, 43, 67,
     10},
    {RulesDialog::IdSeparatorSemicolon, "separatorSemicolon", Kind::Radio, u"分号分隔上传", 154, 59,
     67, 10},
    {RulesDialog::IdSeparatorSpace, "separatorSpace", Kind::Radio, u"空格分隔上传", 154, 75, 67,
     10},
    {0, "", Kind::Group, u"上传时间设置", 132, 103, 113, 39},
    {RulesDialog::IdInterval, "interval", Kind::Edit, u"", 185, 119, 19, 12},
    {0, "", Kind::Label, u"间隔时间:", 142, 121, 38, 8},
    {0, "", Kind::Label, u"ms(毫秒)", 208, 121, 34, 8},
    {RulesDialog::IdOk, "ok", Kind::Button, u"OK", 103, 193, 52, 16},
    {0, "", Kind::Group, u"去重码方式", 7, 103, 114, 39},
    {RulesDialog::IdDedupMode, "dedupMode", Kind::Combo, u"", 9, 119, 68, 30},
    {RulesDialog::IdDedupSeconds, "dedupSeconds", Kind::Edit, u"", 80, 119, 28, 12},
    {0, "", Kind::Label, u"秒", 108, 121, 10, 8},
    {RulesDialog::IdVoice, "voice", Kind::Check, u"语音提示", 36, 164, 50, 10},
    {0, "", Kind::Group, u"单码重复上传设置", 132, 151, 113, 31},
    {0, "", Kind::Label, u"次 数:", 157, 166, 23, 8},
    {RulesDialog::IdRepeatCount, "repeatCount", Kind::Edit, u"", 185, 164, 20, 12},
    {0, "", Kind::Group, u"", 7, 151, 114, 31},
};

} // namespace

RulesDialog::RulesDialog(QWidget *parent) : QDialog(parent)
{
	createControls();
	fillFromSettings();
}

void RulesDialog::createControls()
{
	setWindowTitle(QString::fromUtf16(u"设置规则"));
	QFont dialogFont = FaceFont({QStringLiteral("MS Shell Dlg")});
	dialogFont.setPointSize(8);
	setFont(dialogFont);
	const DialogUnits units(font());
	setFixedSize(units.size(kWidth, kHeight));
	QButtonGroup *group = nullptr;
	QList<QWidget *> frames;
	for (const ControlRow &row : kControls) {
		const QString text = QString::fromUtf16(row.text);
		QWidget *control = nullptr;
		switch (row.kind) {
		case Kind::Group: {
			auto *box = new QGroupBox(text, this);
			frames.append(box);
			control = box;
			break;
		}
		case Kind::RadioFirst:
			// A radio button that starts a group ends the one before it.
			group = new QButtonGroup(this);
			(row.id == IdTraceCode ? scanTypes_ : separators_) = group;
			[[fallthrough]];
		case Kind::Radio: {
			auto *radio = new QRadioButton(text, this);
			group->addButton(radio, row.id);
			control = radio;
			break;
		}
		case Kind::Edit: {
			auto *edit = new QLineEdit(this);
			// As typed; a text set by the program is taken as it is.
			edit->setValidator(new DigitsUpTo(largestOf(row.id), edit));
			control = edit;
			break;
		}
		case Kind::Label:
			control = new QLabel(text, this);
			break;
		case Kind::Button: {
			auto *button = new QPushButton(text, this);
			button->setDefault(true);
			connect(button, &QPushButton::clicked, this, &QDialog::reject);
			control = button;
			break;
		}
		case Kind::Combo:
			dedupMode_ = new QComboBox(this);
			control = dedupMode_;
			break;
		case Kind::Check:
			voice_ = new QCheckBox(text, this);
			control = voice_;
			break;
		}
		if (row.id != 0) {
			control->setObjectName(QString::fromLatin1(row.name));
			control->setProperty("controlId", row.id);
		}
		// A drop-down list's height in the resource includes its list; the box shows one
		// line.
		const int h = row.kind == Kind::Combo ? 12 : row.h;
		control->setGeometry(units.rect(row.x, row.y, row.w, h));
		if (row.id == IdInterval)
			interval_ = static_cast<QLineEdit *>(control);
		else if (row.id == IdDedupSeconds)
			dedupSeconds_ = static_cast<QLineEdit *>(control);
		else if (row.id == IdRepeatCount)
			repeatCount_ = static_cast<QLineEdit *>(control);
	}
	// Group boxes only frame the controls in them: keep them beneath, so they never take a
	// click.
	for (QWidget *frame : frames)
		frame->lower();

	connect(scanTypes_, &QButtonGroup::idClicked, this, &RulesDialog::onScanTypeClicked);
	connect(separators_, &QButtonGroup::idClicked, this, &RulesDialog::onSeparatorClicked);
	connect(interval_, &QLineEdit::textChanged, this, &RulesDialog::onIntervalChanged);
	connect(dedupSeconds_, &QLineEdit::textChanged, this, &RulesDialog::onDedupSecondsChanged);
	connect(voice_, &QCheckBox::clicked, this, &RulesDialog::onVoiceClicked);
	connect(repeatCount_, &QLineEdit::textChanged, this, &RulesDialog::onRepeatCountChanged);
}

void RulesDialog::fillFromSettings()
{
	const ProgramSettings &s = g_programSettings;
	dedupMode_->addItem(QString::fromUtf16(u"单次去重"));
	dedupMode_->addItem(QString::fromUtf16(u"时间段内去重"));

	const int scanType = s.ScanLenType;
	const int scanId = scanType == 1 ? IdTraceUdi : scanType == 2 ? IdAllCodes : IdTraceCode;
	scanTypes_->button(scanId)->setChecked(true);
	const int separator = s.IntervalType;
	const int separatorId =
	    separator >= 1 && separator <= 3 ? IdSeparatorEnter + separator : IdSeparatorEnter;
	separators_->button(separatorId)->setChecked(true);

	dedupMode_->setCurrentIndex(s.saveCodeCheckType == 0 ? 0 : 1);
	dedupSeconds_->setEnabled(s.saveCodeCheckType != 0);
	// Only the user's choice counts as a change of the rule, not the selection made here.
	connect(dedupMode_, &QComboBox::currentIndexChanged, this,
	        &RulesDialog::onDedupModeChanged);

	voice_->setChecked(s.isPlayVoice != 0);

	// Each of these raises its edit's change, which applies the value once more.
	interval_->setText(QString::number(s.OutCharTime));
	dedupSeconds_->setText(QString::number(s.SaveCodeTime));
	repeatCount_->setText(QString::number(s.RepeatSendCount));
}

void RulesDialog::onScanTypeClicked(int id)
{
	if (scanTypes_->button(id)->isChecked())
		ApplyScanLenType(id - IdTraceCode);
}

void RulesDialog::onSeparatorClicked(int id)
{
	if (separators_->button(id)->isChecked())
		ApplyIntervalType(id - IdSeparatorEnter);
}

void RulesDialog::onIntervalChanged(const QString &text)
{
	if (!text.isEmpty())
		ApplyOutCharTime(readNumber(text));
}

void RulesDialog::onDedupModeChanged(int index)
{
	ApplySameCodeCheckType(index != 0 ? 1 : 0);
	dedupSeconds_->setEnabled(index != 0);
}

void RulesDialog::onDedupSecondsChanged(const QString &text)
{
	if (!text.isEmpty())
		ApplySameCodeTime(readNumber(text));
}

void RulesDialog::onVoiceClicked(bool checked)
{
	ApplyPlayVoice(checked ? 1 : 0);
}

void RulesDialog::onRepeatCountChanged(const QString &text)
{
	if (text.isEmpty())
		return;
	int n = readNumber(text);
	if (n < 1) {
		// The new text raises this handler again, which applies 1 as well.
		repeatCount_->setText(QStringLiteral("1"));
		n = 1;
	}
	ApplyRepeatSendCount(n);
}

} // namespace vimbrel::program
