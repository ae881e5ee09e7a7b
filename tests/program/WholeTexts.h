// Finds the controls of a window whose text the control cannot show whole: each text measured
// with the metrics of the control's own font against the room its style gives the text.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>

namespace vimbrel::test
{

namespace wholetexts
{

inline int advance(const QWidget *control, QString text)
{
	text.remove(QLatin1Char('&'));
	return QFontMetrics(control->font()).horizontalAdvance(text);
}

inline QString describe(const QWidget *control, const QString &text, int needed, int room)
{
	return QStringLiteral("%1 \"%2\": %3 px in %4 px")
	    .arg(control->objectName(), text)
	    .arg(needed)
	    .arg(room);
}

// The room a button's style leaves for its label.
inline int buttonRoom(const QAbstractButton *button)
{
	QStyleOptionButton option;
	option.initFrom(button);
	option.text = button->text();
	QStyle::SubElement element = QStyle::SE_PushButtonContents;
	if (qobject_cast<const QCheckBox *>(button))
		element = QStyle::SE_CheckBoxContents;
	else if (qobject_cast<const QRadioButton *>(button))
		element = QStyle::SE_RadioButtonContents;
	return button->style()->subElementRect(element, &option, button).width();
}

} // namespace wholetexts

// One line per control whose text is cut; empty when every text shows whole.
inline QStringList CutTexts(const QWidget *window)
{
	using namespace wholetexts;
	QStringList cut;
	for (const QWidget *control : window->findChildren<QWidget *>()) {
		if (!control->isVisibleTo(window))
			continue;
		if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
			const int needed = advance(button, button->text());
			const int room = buttonRoom(button);
			if (needed > room)
				cut << describe(control, button->text(), needed, room);
		} else if (const auto *label = qobject_cast<const QLabel *>(control)) {
			if (label->text().isEmpty())
				continue;
			const int needed = advance(label, label->text());
			const int room = label->contentsRect().width() - 2 * label->margin();
			if (needed > room)
				cut << describe(control, label->text(), needed, room);
		} else if (const auto *group = qobject_cast<const QGroupBox *>(control)) {
			if (group->title().isEmpty())
				continue;
			QStyleOptionGroupBox option;
			option.initFrom(group);
			option.text = group->title();
			option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
			option.textAlignment = group->alignment();
			const QRect title = group->style()->subControlRect(
			    QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
			const int needed = advance(group, group->title());
			const int room = std::min(title.width(), group->width() - title.left());
			if (needed > room)
				cut << describe(control, group->title(), needed, room);
		} else if (const auto *combo = qobject_cast<const QComboBox *>(control)) {
			QStyleOptionComboBox option;
			option.initFrom(combo);
			option.editable = combo->isEditable();
			const int room = combo->style()
			                     ->subControlRect(QStyle::CC_ComboBox, &option,
			                                      QStyle::SC_ComboBoxEditField, combo)
			                     .width();
			for (int i = 0; i < combo->count(); ++i) {
				const int needed = advance(combo, combo->itemText(i));
				if (needed > room)
					cut << describe(control, combo->itemText(i), needed, room);
			}
		}
	}
	return cut;
}

} // namespace vimbrel::test
