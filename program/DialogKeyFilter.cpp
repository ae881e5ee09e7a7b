// Key events are looked at before they reach any widget of the window.
#include "DialogKeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace vimbrel::program
{

DialogKeyFilter::DialogKeyFilter(QWidget *window) : QObject(window), window_(window)
{
	// On the application, so it sees events before the window's focused widget does; the QObject
	// parent ties its lifetime to the window.
	qApp->installEventFilter(this);
}

bool DialogKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
	const QEvent::Type type = event->type();
	if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
	    type != QEvent::ShortcutOverride)
		return false;
	auto *widget = qobject_cast<QWidget *>(watched);
	// Events for widgets of other windows, such as a child dialog, pass untouched.
	if (!widget || widget->window() != window_)
		return false;
	// Every key release in the window is swallowed.
	if (type == QEvent::KeyRelease)
		return true;
	const int key = static_cast<QKeyEvent *>(event)->key();
	const bool filtered =
	    key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
	// ShortcutOverride always passes; only the press of these three keys is eaten.
	return filtered && type == QEvent::KeyPress;
}

} // namespace vimbrel::program
