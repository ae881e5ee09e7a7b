// Without these attributes Qt paints its background over the library's picture.
#include "VideoWidget.h"

namespace vimbrel::program
{

VideoWidget::VideoWidget(QWidget *parent) : QWidget(parent)
{
	setAttribute(Qt::WA_NativeWindow);
	setAttribute(Qt::WA_PaintOnScreen);
	setAttribute(Qt::WA_NoSystemBackground);
	setAttribute(Qt::WA_OpaquePaintEvent);
	setAutoFillBackground(false);
}

} // namespace vimbrel::program
