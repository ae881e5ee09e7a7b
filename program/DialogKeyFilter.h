// Discards Enter and Escape presses and every key release meant for one window's widgets.
#pragma once

#include <QObject>

namespace vimbrel::program
{

// So neither key ends the dialog or presses a button; installed on the application.
class DialogKeyFilter : public QObject
{
	Q_OBJECT
public:
	explicit DialogKeyFilter(QWidget *window);
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	QWidget *window_;
};

} // namespace vimbrel::program
