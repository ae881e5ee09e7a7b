// A 170 x 62 dialog-unit box with the icon, one line of text and "确定".
#include "AboutDialog.h"

#include <QLabel>
#include <QPushButton>

#include "DialogUnits.h"
#include "ProgramIcon.h"

namespace vimbrel::program
{

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
	setWindowTitle(QStringLiteral("关于 demo"));
	setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
	               Qt::WindowCloseButtonHint);
	// The face list and the 8-point size feed DialogUnits below, so the box's size and every
	// control's place scale with this font.
	QFont font = FaceFont({QStringLiteral("MS Shell Dlg")});
	font.setPointSize(8);
	setFont(font);
	const DialogUnits units(font);
	setFixedSize(units.size(170, 62));

	auto *icon = new QLabel(this);
	// The pixmap is requested at 20 by 20 dialog units, so its pixel size follows the font.
	icon->setPixmap(ProgramIcon().pixmap(units.x(20), units.y(20)));
	icon->setGeometry(units.rect(14, 14, 21, 20));
	auto *text = new QLabel(QStringLiteral("demo，版本 1.0"), this);
	text->setGeometry(units.rect(42, 14, 114, 8));
	auto *ok = new QPushButton(QStringLiteral("确定"), this);
	ok->setGeometry(units.rect(113, 41, 50, 14));
	// Enter pressed in this box triggers this button.
	ok->setDefault(true);
	// A click ends exec() with Accepted.
	connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace vimbrel::program
