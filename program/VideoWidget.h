// The native child window the library draws the live video into.
#pragma once

#include <QWidget>

namespace vimbrel::program
{

// Qt must never paint it: the library puts its pictures straight into the X window.
class VideoWidget : public QWidget
{
	Q_OBJECT
public:
	explicit VideoWidget(QWidget *parent = nullptr);
	QPaintEngine *paintEngine() const override { return nullptr; }

protected:
	void paintEvent(QPaintEvent *) override {}
};

} // namespace vimbrel::program
