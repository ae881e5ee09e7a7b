// Library X11 connections that survive the loss of their server.
#include "X11Connection.h"

#include <poll.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "LibraryLog.h"
#include "NeverDestroyed.h"

namespace vimbrel {

namespace {

struct ConnectionState {
	std::string purpose;
	bool lost = false;
	int lastError = 0;
	unsigned serial = 0; // tells a reused address from the connection that had it
};

std::mutex g_mutex;
// Never destroyed: the slots close their preview connections from their own destructors at unload,
// which may run after this file's objects are gone.
NeverDestroyed<std::map<Display *, ConnectionState>> g_connectionTable;
std::map<Display *, ConnectionState> &g_connections = g_connectionTable.get(); /* guarded by g_mutex */
XIOErrorHandler g_previousIoHandler = nullptr;     // set once, before any library connection
XErrorHandler g_previousErrorHandler = nullptr;    // likewise
unsigned g_nextSerial = 1;                          /* guarded by g_mutex */

// A lost library connection: logged once; the handler returns, so Xlib goes on to the
// connection's own exit handler, which returns as well.
int OnIoError(Display *display)
{
	std::string purpose;
	bool known = false;
	bool first = false;
	{
		std::lock_guard lock(g_mutex);
		const auto it = g_connections.find(display);
		if (it != g_connections.end()) {
			known = true;
			first = !it->second.lost;
			it->second.lost = true;
			purpose = it->second.purpose;
		}
	}
	if (!known)
		return g_previousIoHandler ? g_previousIoHandler(display) : 0;
	if (first)
		WriteLibraryLog("X server connection lost, " + purpose + " off");
	return 0;
}

void OnIoErrorExit(Display *, void *)
{
}

int OnError(Display *display, XErrorEvent *event)
{
	{
		std::lock_guard lock(g_mutex);
		const auto it = g_connections.find(display);
		if (it != g_connections.end()) {
			it->second.lastError = event->error_code;
			return 0;
		}
	}
	return g_previousErrorHandler ? g_previousErrorHandler(display, event) : 0;
}

std::atomic<bool> g_handlersInstalled{false};

void InstallHandlers()
{
	static std::once_flag once;
	std::call_once(once, [] {
		g_previousIoHandler = XSetIOErrorHandler(OnIoError);
		g_previousErrorHandler = XSetErrorHandler(OnError);
		g_handlersInstalled = true;
	});
}

// Xlib's handlers are process-wide: once the library is unloaded ours would point into unmapped
// code, so the host's own are given back (unless someone installed others after ours).
struct HandlerRestore {
	~HandlerRestore()
	{
		if (!g_handlersInstalled)
			return;
		if (XIOErrorHandler current = XSetIOErrorHandler(g_previousIoHandler); current != OnIoError)
			XSetIOErrorHandler(current);
		if (XErrorHandler current = XSetErrorHandler(g_previousErrorHandler); current != OnError)
			XSetErrorHandler(current);
	}
} g_handlerRestore;

} // namespace

Display *OpenLibraryDisplay(const char *purpose)
{
	InstallHandlers();
	Display *display = XOpenDisplay(nullptr);
	if (!display)
		return nullptr;
	{
		std::lock_guard lock(g_mutex);
		g_connections[display] = ConnectionState{purpose, false, 0, g_nextSerial++};
	}
	XSetIOErrorExitHandler(display, OnIoErrorExit, nullptr);
	return display;
}

bool LibraryDisplayLost(Display *display)
{
	{
		std::lock_guard lock(g_mutex);
		const auto it = g_connections.find(display);
		if (it == g_connections.end())
			return false;
		if (it->second.lost)
			return true;
	}
	// A server that has gone shows as the end of the connection's stream; seen here, Xlib
	// never runs into its I/O error path for it.
	pollfd connection{ConnectionNumber(display), POLLRDHUP, 0};
	if (poll(&connection, 1, 0) <= 0 || !(connection.revents & (POLLRDHUP | POLLHUP | POLLERR)))
		return false;
	OnIoError(display);
	return true;
}

void CloseLibraryDisplay(Display *display)
{
	if (!display)
		return;
	bool lost = false;
	unsigned serial = 0;
	{
		std::lock_guard lock(g_mutex);
		const auto it = g_connections.find(display);
		if (it != g_connections.end()) {
			lost = it->second.lost;
			serial = it->second.serial;
			if (!lost)
				it->second.lost = true; // no handler call may take it for alive while closing
		}
	}
	if (!lost)
		XCloseDisplay(display);
	std::lock_guard lock(g_mutex);
	const auto it = g_connections.find(display);
	if (it != g_connections.end() && it->second.serial == serial)
		g_connections.erase(it);
}

int TakeLibraryDisplayError(Display *display)
{
	std::lock_guard lock(g_mutex);
	const auto it = g_connections.find(display);
	if (it == g_connections.end())
		return 0;
	const int error = it->second.lastError;
	it->second.lastError = 0;
	return error;
}

} // namespace vimbrel
