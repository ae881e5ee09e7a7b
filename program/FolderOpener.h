// Opens a folder in the desktop's file manager and says when that failed, also when the opener
// started but gave up.
#pragma once

#include <QString>

#include <functional>

class QObject;

namespace vimbrel::program
{

// Hands folder to xdg-open and watches its exit; where xdg-open is missing, to Qt's own
// launcher. onFailure runs on the calling thread when nothing could open the folder: no
// launcher, an opener that did not start, or one that ended with a non-zero status or a signal.
// Neither runs after context is gone.
void OpenFolder(const QString &folder, QObject *context, std::function<void()> onFailure);

} // namespace vimbrel::program
