// Kept apart from the Qt code: the X11 headers define names Qt uses.
#include "XTestTyping.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vimbrel::test
{

void TypeWithXTest(const char *text)
{
	Display *display = XOpenDisplay(nullptr);
	if (!display)
		return;
	for (const char *c = text; *c; ++c) {
		const char name[2] = {*c, 0};
		const KeySym sym = *c == '\n' ? XK_Return : XStringToKeysym(name);
		const KeyCode key = XKeysymToKeycode(display, sym);
		XTestFakeKeyEvent(display, key, True, CurrentTime);
		XTestFakeKeyEvent(display, key, False, CurrentTime);
		XSync(display, False);
	}
	XCloseDisplay(display);
}

} // namespace vimbrel::test
