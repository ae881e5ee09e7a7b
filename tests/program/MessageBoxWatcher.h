// Records and answers every message box the program shows, so no test waits on one.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace vimbrel::test
{

class MessageBoxWatcher : public QObject
{
public:
	MessageBoxWatcher()
	{
		timer_.setInterval(10);
		connect(&timer_, &QTimer::timeout, this, [this] {
			for (QWidget *widget : QApplication::topLevelWidgets()) {
				auto *box = qobject_cast<QMessageBox *>(widget);
				if (box && box->isVisible()) {
					texts.push_back(box->text());
					box->done(QMessageBox::Ok);
				}
			}
		});
		timer_.start();
	}
	QStringList texts;

private:
	QTimer timer_;
};

} // namespace vimbrel::test
