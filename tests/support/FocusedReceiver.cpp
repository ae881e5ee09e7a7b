// The receiving window of the typing tests.
#include "support/FocusedReceiver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

#include "platform/TextCodec.h"

namespace vimbrel::test {

namespace {

// Latin-1 keysyms equal their code points, and Unicode keysyms are 0x01000000 plus the code point,
// so 0x010020AC gives U+20AC.
char32_t CharacterOf(KeySym keysym)
{
	if (keysym == XK_Return)
		return U'\n';
	if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
		return static_cast<char32_t>(keysym);
	if (keysym >= 0x01000100 && keysym <= 0x0110FFFF)
		return static_cast<char32_t>(keysym - 0x01000000);
	return 0xFFFD;
}

} // namespace

std::string ToUtf8(const std::u32string &text)
{
	std::u16string wide;
	for (char32_t c : text) {
		if (c < 0x10000) {
			wide.push_back(static_cast<char16_t>(c));
		} else {
			// Code points above U+FFFF become surrogate pairs; U+1F600 becomes 0xD83D 0xDE00
			// before the UTF-8 conversion.
			wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
			wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
		}
	}
	return Utf16ToUtf8(wide);
}

FocusedReceiver::FocusedReceiver(Kind kind)
{
	display_ = XOpenDisplay(nullptr);
	// Events are read on display_ by the reading thread, while the test thread sends its requests
	// on control_, so no connection is used by two threads.
	control_ = XOpenDisplay(nullptr);
	if (!display_ || !control_) {
		error_ = "no X display";
		return;
	}
	marker_ = XInternAtom(display_, "VIMBREL_TEST_MARKER", False);
	const int screen = DefaultScreen(display_);
	XSetWindowAttributes attributes{};
	attributes.background_pixel = WhitePixel(display_, screen);
	// An override-redirect window is left alone by the window manager, as a menu is.
	attributes.override_redirect = kind == Kind::MenuOfThisProcess;
	window_ = XCreateWindow(display_, RootWindow(display_, screen), 10, 10, 200, 80, 0,
	                        CopyFromParent, InputOutput, CopyFromParent,
	                        CWBackPixel | CWOverrideRedirect, &attributes);
	if (kind != Kind::Foreign) {
		const unsigned long pid = static_cast<unsigned long>(getpid());
		XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False),
		                XA_CARDINAL, 32, PropModeReplace,
		                reinterpret_cast<const unsigned char *>(&pid), 1);
	}
	XSelectInput(display_, window_, KeyPressMask | FocusChangeMask | StructureNotifyMask);
	XMapRaised(display_, window_);
	XEvent event;
	// The focus or grab is set only once MapNotify shows the window is mapped.
	do
		XWindowEvent(display_, window_, StructureNotifyMask, &event);
	while (event.type != MapNotify);
	// Xlib loads its keymap at the first key lookup and only then asks for keymap change
	// events, in a request that waits in its buffer while events are queued; loaded now, no
	// change made while the first keys are read can pass unseen.
	XKeysymToKeycode(display_, XK_a);
	if (kind == Kind::MenuOfThisProcess) {
		if (XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync,
		                  CurrentTime) != GrabSuccess) {
			error_ = "the menu did not get the keyboard";
			return;
		}
		// XSync makes the grab take effect before the constructor returns.
		XSync(display_, False);
	} else if (!takeFocus()) {
		error_ = "the window did not get the focus";
		return;
	}
	// The thread starts only when everything above succeeded. After an early return there is no
	// thread, and the destructor's joinable check allows for that.
	thread_ = std::thread(&FocusedReceiver::run, this);
}

FocusedReceiver::~FocusedReceiver()
{
	stop_ = true;
	if (thread_.joinable())
		thread_.join();
	if (display_) {
		if (window_)
			XDestroyWindow(display_, window_);
		XCloseDisplay(display_);
	}
	if (control_)
		XCloseDisplay(control_);
}

bool FocusedReceiver::takeFocus()
{
	XSetInputFocus(control_, window_, RevertToParent, CurrentTime);
	XSync(control_, False);
	return hasFocus();
}

bool FocusedReceiver::hasFocus()
{
	Window focus = 0;
	int revert = 0;
	XGetInputFocus(control_, &focus, &revert);
	return focus == window_;
}

void FocusedReceiver::run()
{
	const int fd = ConnectionNumber(display_);
	while (!stop_) {
		if (!XPending(display_)) {
			pollfd p{fd, POLLIN, 0};
			// Polling for at most 10 ms bounds how long stop_ goes unchecked before the
			// destructor's join returns.
			poll(&p, 1, 10);
			continue;
		}
		XEvent event;
		XNextEvent(display_, &event);
		switch (event.type) {
		case MappingNotify:
			XRefreshKeyboardMapping(&event.xmapping);
			break;
		case FocusOut:
			// A focus-out whose detail is NotifyPointer does not count as losing the focus.
			if (event.xfocus.detail != NotifyPointer)
				focusLost_ = true;
			break;
		case KeyPress: {
			char bytes[32];
			KeySym keysym = NoSymbol;
			XLookupString(&event.xkey, bytes, sizeof(bytes), &keysym, nullptr);
			// Modifier keys such as Shift give no character of their own.
			if (IsModifierKey(keysym))
				break;
			{
				std::lock_guard lock(mutex_);
				typed_.push_back(CharacterOf(keysym));
			}
			changed_.notify_all();
			break;
		}
		case ClientMessage:
			if (event.xclient.message_type != marker_)
				break;
			{
				std::lock_guard lock(mutex_);
				++markersSeen_;
			}
			changed_.notify_all();
			break;
		default:
			break;
		}
	}
}

std::u32string FocusedReceiver::takeTyped(size_t atLeast, std::chrono::seconds limit)
{
	// The server hands the window its events in order: once this message is back, every key
	// injected before has been delivered.
	XEvent message{};
	message.xclient.type = ClientMessage;
	message.xclient.window = window_;
	message.xclient.message_type = marker_;
	message.xclient.format = 32;
	XSendEvent(control_, window_, False, NoEventMask, &message);
	XSync(control_, False);
	// markersSent_ is touched only by the test thread, so it needs no lock. Each call waits for
	// its own marker, not for an earlier one.
	const long expected = ++markersSent_;
	std::unique_lock lock(mutex_);
	changed_.wait_for(lock, limit,
	                  [&] { return markersSeen_ >= expected && typed_.size() >= atLeast; });
	// The characters are returned and cleared together; after a timeout, whatever has arrived is
	// returned.
	return std::exchange(typed_, {});
}

} // namespace vimbrel::test
