// The program's icon (the dialog's, the About box's and the tray's).
#pragma once

#include <QIcon>

namespace vimbrel {

QIcon ProgramIcon();

} // namespace vimbrel
