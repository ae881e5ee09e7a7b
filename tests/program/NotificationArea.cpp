// The tray icon's window as Qt makes it inside the notification area.
#include "NotificationArea.h"

namespace vimbrel::test {

QWidget *TrayIconWindow()
{
	for (QWidget *w : QApplication::topLevelWidgets())
		if (w->objectName() == QLatin1String("QSystemTrayIconSys") && w->isVisible())
			return w;
	return nullptr;
}

} // namespace vimbrel::test
