// The library's own X11 connections, opened so that an X server that goes away never ends the
// host's process.
//
// Xlib's I/O error handlers are process-wide and its default one exits. The first library
// connection installs an I/O error handler that returns, chained to the handler the host had
// set, and gives each library connection an exit handler that returns; a connection whose server
// has gone is marked lost, logged once and never used again. X protocol errors on library
// connections (a foreign window destroyed under our feet) are recorded instead of ending the
// process; errors on the host's own connections still go to the host's handler.
#pragma once

#include <X11/Xlib.h>

namespace vimbrel {

// Opens a connection to $DISPLAY; null when there is none. purpose names it in the log line
// written when the connection is lost.
Display *OpenLibraryDisplay(const char *purpose);
// Whether the X server of this library connection has gone away.
bool LibraryDisplayLost(Display *display);
// Closes a library connection; a lost one is only forgotten, since Xlib must not touch it again.
void CloseLibraryDisplay(Display *display);
// The error code of the last X protocol error on this connection since the last call (0: none).
int TakeLibraryDisplayError(Display *display);

} // namespace vimbrel
