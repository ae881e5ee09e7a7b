// Finds the controls of a window whose text the control cannot show whole: each text measured
// with the metrics of the control's own font against the room its style gives the text.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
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

// True when the label's text, drawn as the label draws it but without clipping, has ink above
// or below the label's room: a line taller than the label is cut there.
inline bool cutAtTopOrBottom(const QLabel *label)
{
	const int m = label->margin();
	const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
	const int pad = room.height();
	QImage image(room.width(), room.height() + 2 * pad, QImage::Format_RGB32);
	const int dotsPerMetre = qRound(label->logicalDpiY() / 0.0254);
	image.setDotsPerMeterX(dotsPerMetre);
	image.setDotsPerMeterY(dotsPerMetre);
	image.fill(Qt::white);
	{
		QPainter painter(&image);
		painter.setFont(label->font());
		painter.setPen(Qt::black);
		painter.drawText(QRect(0, pad, room.width(), room.height()),
		                 static_cast<int>(label->alignment()) | Qt::TextDontClip,
		                 label->text());
	}
	const QRgb white = QColor(Qt::white).rgb();
	for (int y = 0; y < image.height(); ++y) {
		if (y == pad)
			y = pad + room.height();
		for (int x = 0; x < image.width(); ++x)
			if (image.pixel(x, y) != white)
				return true;
	}
	return false;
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
			else if (cutAtTopOrBottom(label))
				cut << label->objectName() + QStringLiteral(" \"") + label->text() +
				           QStringLiteral("\": cut at the top or bottom");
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
