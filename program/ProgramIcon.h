// The program's icon (the dialog's, the About box's and the tray's).
#pragma once

#include <QIcon>

namespace vimbrel::program
{

QIcon ProgramIcon();

} // namespace vimbrel::program
