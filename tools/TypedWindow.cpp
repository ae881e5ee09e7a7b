// A window that holds the keyboard focus for a given number of seconds and prints each line
// typed into it: what the run command shows of the scanner program's typing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
	const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
	if (seconds <= 0) {
		std::fprintf(stderr, "usage: %s <seconds>\n", argv[0]);
		return 2;
	}
	Display *display = XOpenDisplay(nullptr);
	if (!display) {
		std::fprintf(stderr, "typed-window: no X display\n");
		return 1;
	}
	const int screen = DefaultScreen(display);
	const Window window =
	    XCreateSimpleWindow(display, RootWindow(display, screen), 1100, 40, 160, 60, 1,
	                        BlackPixel(display, screen), WhitePixel(display, screen));
	XStoreName(display, window, "typed codes");
	XSelectInput(display, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
	XMapRaised(display, window);
	XEvent event;
	do
		XWindowEvent(display, window, StructureNotifyMask, &event);
	while (event.type != MapNotify);
	// Keymap loaded before the first key, so its later changes are all seen.
	XKeysymToKeycode(display, XK_a);
	XSetInputFocus(display, window, RevertToParent, CurrentTime);
	XSync(display, False);

	int lines = 0;
	std::string line;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
	while (std::chrono::steady_clock::now() < end) {
		while (XPending(display)) {
			XNextEvent(display, &event);
			if (event.type == MappingNotify) {
				XRefreshKeyboardMapping(&event.xmapping);
			} else if (event.type == FocusOut) {
				// The program's dialog took it when it appeared; take it back.
				XSetInputFocus(display, window, RevertToParent, CurrentTime);
			} else if (event.type == KeyPress) {
				char bytes[32] = {};
				KeySym keysym = NoSymbol;
				const int n = XLookupString(&event.xkey, bytes, sizeof bytes - 1,
				                            &keysym, nullptr);
				if (keysym == XK_Return) {
					std::printf("typed into the focused window: %s⏎\n",
					            line.c_str());
					std::fflush(stdout);
					line.clear();
					++lines;
				} else if (n > 0) {
					line.append(bytes, static_cast<size_t>(n));
				}
			}
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	if (!line.empty())
		std::printf("typed into the focused window: %s\n", line.c_str());
	std::printf("%d lines typed into the focused window\n", lines);
	XCloseDisplay(display);
	return 0;
}
