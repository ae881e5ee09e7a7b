// Saves a PNG of the top-level window with the given title (or of a window by its id), as the X
// server shows it (child windows included): the run command's screenshot of the scanner program.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace
{

std::string windowTitle(Display *display, Window window)
{
	// Reads _NET_WM_NAME as UTF-8, up to 1024 32-bit units; a window without that property, even
	// one with a WM_NAME, gives an empty title.
	const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
	const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
	Atom type = None;
	int format = 0;
	unsigned long count = 0, after = 0;
	unsigned char *data = nullptr;
	std::string title;
	if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count,
	                       &after, &data) == Success &&
	    data) {
		// For 8-bit data, count is the number of bytes, so title holds exactly the property's
		// text.
		title.assign(reinterpret_cast<char *>(data), count);
		XFree(data);
	}
	return title;
}

Window findWindow(Display *display, Window parent, const std::string &title)
{
	// A window is checked before its children, and only a viewable exact match counts; 0 means
	// nothing matched anywhere below.
	if (windowTitle(display, parent) == title) {
		XWindowAttributes attributes;
		if (XGetWindowAttributes(display, parent, &attributes) &&
		    attributes.map_state == IsViewable)
			return parent;
	}
	Window root = 0, up = 0, *children = nullptr;
	unsigned int count = 0;
	Window found = 0;
	if (XQueryTree(display, parent, &root, &up, &children, &count)) {
		// XQueryTree lists children bottom of the stack first, and the loop stops at the first
		// hit, so the earliest match in that order is kept.
		for (unsigned int i = 0; i < count && !found; ++i)
			found = findWindow(display, children[i], title);
		if (children)
			XFree(children);
	}
	return found;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: %s <window title | 0xid> <file.png>\n", argv[0]);
		return 2;
	}
	Display *display = XOpenDisplay(nullptr);
	if (!display) {
		std::fprintf(stderr, "window-shot: no X display\n");
		return 1;
	}
	// A window id ("0x...") is taken as it is.
	const Window window = std::strncmp(argv[1], "0x", 2) == 0
	                          ? static_cast<Window>(std::strtoul(argv[1], nullptr, 16))
	                          : findWindow(display, DefaultRootWindow(display), argv[1]);
	// strtoul with base 16 accepts the 0x prefix; an id that does not parse becomes 0 and lands
	// here too.
	if (!window) {
		std::fprintf(stderr, "window-shot: no window \"%s\" in view\n", argv[1]);
		XCloseDisplay(display);
		return 1;
	}
	XWindowAttributes attributes;
	XGetWindowAttributes(display, window, &attributes);
	// The attributes' width and height exclude the border, so the picture is the window's inside
	// taken from its own origin.
	XImage *image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
	                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
	if (!image) {
		std::fprintf(stderr, "window-shot: the window could not be read\n");
		XCloseDisplay(display);
		return 1;
	}
	cv::Mat picture(attributes.height, attributes.width, CV_8UC3);
	for (int y = 0; y < attributes.height; ++y) {
		for (int x = 0; x < attributes.width; ++x) {
			const unsigned long pixel = XGetPixel(image, x, y);
			// Each channel is masked and shifted down by its mask's trailing zeros: a red mask of
			// 0xff0000 shifts by 16, so pixel 0x123456 gives red 0x12; OpenCV takes blue, green,
			// red order.
			picture.at<cv::Vec3b>(y, x) =
			    cv::Vec3b(static_cast<unsigned char>((pixel & image->blue_mask) >>
			                                         __builtin_ctzl(image->blue_mask)),
			              static_cast<unsigned char>((pixel & image->green_mask) >>
			                                         __builtin_ctzl(image->green_mask)),
			              static_cast<unsigned char>((pixel & image->red_mask) >>
			                                         __builtin_ctzl(image->red_mask)));
		}
	}
	// Image and display are released before writing, so a failed write still frees them.
	XDestroyImage(image);
	XCloseDisplay(display);
	if (!cv::imwrite(argv[2], picture)) {
		std::fprintf(stderr, "window-shot: %s could not be written\n", argv[2]);
		return 1;
	}
	return 0;
}
