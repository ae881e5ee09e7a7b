// Whether the X keyboard is with a window of this process: the focus window's owner, or an open
// menu of ours, which takes the keyboard with a grab while the focus stays where it was.
//
// Toolkits put the process id on their windows (_NET_WM_PID, with the host's name in
// WM_CLIENT_MACHINE), menus and other pop-ups included; a window without it is looked up through
// its parents, as a window manager's frame or a native child window carries none.
#include "KeyboardHolder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include "X11Connection.h"

namespace vimbrel {

namespace {

using Clock = std::chrono::steady_clock;

// A window id can come back for another client once its owner has gone, so what was found out
// about the focus window is asked again after a while.
constexpr std::chrono::milliseconds kFocusVerdictLife{500};
// Without a display it is tried again after this long, as the display may come (back).
constexpr std::chrono::seconds kReopenAfter{1};
// Windows between the focus window and the screen's root that are looked at.
constexpr int kMaxDepth = 32;

class X11KeyboardHolder final : public KeyboardHolder
{
public:
	~X11KeyboardHolder() override
	{
		if (display_)
			CloseLibraryDisplay(display_);
	}

	bool heldByThisProcess() override;
	// The screen's window events are not read while nothing is typed: the connection goes, and
	// the next question opens it again.
	void idle() override
	{
		if (display_)
			CloseLibraryDisplay(display_);
		display_ = nullptr;
		opened_ = false;
		ourPopups_.clear();
		focus_ = 0;
	}

private:
	bool ensureDisplay();
	void readEvents();
	void noteMapped(Window window);
	bool ownedHere(Window window);
	bool isPopupOfOurs(Window window);
	bool cardinal(Window window, Atom property, unsigned long &value);

	Display *display_ = nullptr;
	Clock::time_point openTried_{};
	bool opened_ = false;
	Window root_ = 0;
	Atom pid_ = 0;
	Atom machine_ = 0;
	Atom type_ = 0;
	std::set<Atom> passiveTypes_; // pop-ups that never take the keyboard
	std::string host_;

	std::set<Window> ourPopups_; // mapped override-redirect windows of this process
	Window focus_ = 0;
	bool focusOurs_ = false;
	Clock::time_point focusAsked_{};
};

bool X11KeyboardHolder::ensureDisplay()
{
	if (display_ && LibraryDisplayLost(display_)) {
		CloseLibraryDisplay(display_);
		display_ = nullptr;
		ourPopups_.clear();
		focus_ = 0;
	}
	if (display_)
		return true;
	const auto now = Clock::now();
	if (opened_ && now - openTried_ < kReopenAfter)
		return false;
	opened_ = true;
	openTried_ = now;
	display_ = OpenLibraryDisplay("focus");
	if (!display_)
		return false;
	root_ = DefaultRootWindow(display_);
	pid_ = XInternAtom(display_, "_NET_WM_PID", False);
	machine_ = XInternAtom(display_, "WM_CLIENT_MACHINE", False);
	type_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
	for (const char *name : {"_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
	                         "_NET_WM_WINDOW_TYPE_DND", "_NET_WM_WINDOW_TYPE_SPLASH"})
		passiveTypes_.insert(XInternAtom(display_, name, False));
	char host[256] = {};
	if (gethostname(host, sizeof host - 1) == 0)
		host_ = host;

	// Pop-ups are the screen's own children: they are followed from their mapping on, and
	// those already open are looked up once.
	XSelectInput(display_, root_, SubstructureNotifyMask);
	Window rootBack = 0, parent = 0, *children = nullptr;
	unsigned count = 0;
	if (XQueryTree(display_, root_, &rootBack, &parent, &children, &count)) {
		for (unsigned i = 0; i < count; ++i) {
			XWindowAttributes attributes{};
			if (XGetWindowAttributes(display_, children[i], &attributes) &&
			    attributes.map_state != IsUnmapped && attributes.override_redirect)
				noteMapped(children[i]);
		}
		if (children)
			XFree(children);
	}
	return true;
}

bool X11KeyboardHolder::cardinal(Window window, Atom property, unsigned long &value)
{
	Atom type = 0;
	int format = 0;
	unsigned long items = 0, after = 0;
	unsigned char *data = nullptr;
	const int status = XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL,
	                                      &type, &format, &items, &after, &data);
	const bool found = status == Success && type == XA_CARDINAL && format == 32 && items == 1;
	if (found)
		value = *reinterpret_cast<unsigned long *>(data);
	if (data)
		XFree(data);
	return found;
}

// The process id names this process only on this host: a window of a program on another machine
// may carry the same number.
bool X11KeyboardHolder::ownedHere(Window window)
{
	unsigned long pid = 0;
	if (!cardinal(window, pid_, pid) || pid != static_cast<unsigned long>(getpid()))
		return false;
	XTextProperty machine{};
	if (!XGetTextProperty(display_, window, &machine, machine_))
		return true; // pop-ups often carry only the process id
	const std::string name(reinterpret_cast<const char *>(machine.value), machine.nitems);
	XFree(machine.value);
	return host_.empty() || name == host_;
}

bool X11KeyboardHolder::isPopupOfOurs(Window window)
{
	if (!ownedHere(window))
		return false;
	Atom type = 0;
	int format = 0;
	unsigned long items = 0, after = 0;
	unsigned char *data = nullptr;
	bool passive = false;
	if (XGetWindowProperty(display_, window, type_, 0, 16, False, XA_ATOM, &type, &format,
	                       &items, &after, &data) == Success &&
	    type == XA_ATOM && format == 32) {
		const auto *atoms = reinterpret_cast<unsigned long *>(data);
		for (unsigned long i = 0; i < items; ++i)
			passive = passive || passiveTypes_.count(static_cast<Atom>(atoms[i]));
	}
	if (data)
		XFree(data);
	return !passive;
}

void X11KeyboardHolder::noteMapped(Window window)
{
	if (isPopupOfOurs(window))
		ourPopups_.insert(window);
}

// Only what is already queued: the reply just read came after every event sent before it.
void X11KeyboardHolder::readEvents()
{
	while (XEventsQueued(display_, QueuedAlready) > 0) {
		XEvent event;
		XNextEvent(display_, &event);
		switch (event.type) {
		case MapNotify:
			if (event.xmap.event == root_ && event.xmap.override_redirect)
				noteMapped(event.xmap.window);
			break;
		case UnmapNotify:
			ourPopups_.erase(event.xunmap.window);
			break;
		case DestroyNotify:
			ourPopups_.erase(event.xdestroywindow.window);
			break;
		case ReparentNotify:
			if (event.xreparent.parent != root_)
				ourPopups_.erase(event.xreparent.window);
			break;
		default:
			break;
		}
	}
}

bool X11KeyboardHolder::heldByThisProcess()
{
	if (!ensureDisplay())
		return false;
	Window focus = 0;
	int revert = 0;
	XGetInputFocus(display_, &focus, &revert);
	if (LibraryDisplayLost(display_))
		return false;
	readEvents();
	if (!ourPopups_.empty())
		return true;
	if (focus == None || focus == PointerRoot || focus == root_)
		return false;

	const auto now = Clock::now();
	if (focus == focus_ && now - focusAsked_ < kFocusVerdictLife)
		return focusOurs_;
	focus_ = focus;
	focusAsked_ = now;
	focusOurs_ = false;
	Window window = focus;
	for (int depth = 0; depth < kMaxDepth && window && window != root_; ++depth) {
		unsigned long pid = 0;
		if (cardinal(window, pid_, pid)) {
			focusOurs_ = ownedHere(window);
			break;
		}
		Window rootBack = 0, parent = 0, *children = nullptr;
		unsigned count = 0;
		if (!XQueryTree(display_, window, &rootBack, &parent, &children, &count))
			break;
		if (children)
			XFree(children);
		window = parent;
	}
	// A window that went away meanwhile only leaves a recorded error behind.
	TakeLibraryDisplayError(display_);
	return focusOurs_;
}

} // namespace

std::unique_ptr<KeyboardHolder> CreateX11KeyboardHolder()
{
	return std::make_unique<X11KeyboardHolder>();
}

} // namespace vimbrel
