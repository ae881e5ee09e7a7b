// Host windows for the preview tests.
#include "HostWindow.h"

#include <X11/Xutil.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vimbrel::test
{

namespace
{

unsigned long Scale(unsigned long mask, int value)
{
	// Scales 0 to 255 into the mask's bit field with rounding. Mask 0xF800 gives shift 11 and a
	// maximum of 31, so 128 becomes (128 * 31 + 127) / 255 = 16, that is 0x8000. Mask 0 gives 0.
	int shift = 0;
	while (mask && !((mask >> shift) & 1))
		++shift;
	return ((static_cast<unsigned long>(value) * (mask >> shift) + 127) / 255) << shift;
}

int Component(unsigned long pixel, unsigned long mask)
{
	// Without this check, the shift loop would never end on a zero mask.
	if (!mask)
		return 0;
	int shift = 0;
	while (!((mask >> shift) & 1))
		++shift;
	const unsigned long max = mask >> shift;
	// This truncates where Scale rounds: 16 in a 5-bit field reads back as 16 * 255 / 31 = 131.
	return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

} // namespace

std::string ToString(const Rgb &c)
{
	return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
	       ")";
}

TestDisplay::TestDisplay() : display_(XOpenDisplay(nullptr))
{
	if (!display_)
		throw std::runtime_error("no X display");
}

TestDisplay::~TestDisplay()
{
	XCloseDisplay(display_);
}

HostWindow::HostWindow(Display *display, int width, int height, Rgb background, int x, int y)
    : display_(display)
{
	const int screen = DefaultScreen(display);
	Visual *visual = DefaultVisual(display, screen);
	XSetWindowAttributes attributes{};
	// Override-redirect keeps the window manager from moving or decorating the window, so the
	// position and size are exact.
	attributes.override_redirect = True;
	attributes.background_pixel = Scale(visual->red_mask, background.r) |
	                              Scale(visual->green_mask, background.g) |
	                              Scale(visual->blue_mask, background.b);
	attributes.event_mask = StructureNotifyMask | ExposureMask;
	window_ = XCreateWindow(display, RootWindow(display, screen), x, y,
	                        static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
	                        CopyFromParent, InputOutput, CopyFromParent,
	                        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
	XMapRaised(display, window_);
	XEvent event;
	do
		XWindowEvent(display, window_, ExposureMask, &event);
	while (event.type != Expose);
	XSync(display, False);
}

HostWindow::~HostWindow()
{
	destroy();
}

void HostWindow::destroy()
{
	// Setting window_ to 0 after destroying makes a second call, such as the destructor's, do
	// nothing.
	if (!window_)
		return;
	XDestroyWindow(display_, window_);
	XSync(display_, False);
	window_ = 0;
}

Rgb HostWindow::pixel(int x, int y) const
{
	// XSync makes the earlier drawing requests reach the server before the pixel is read.
	XSync(display_, False);
	XImage *image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
	if (!image)
		return {-1, -1, -1};
	const unsigned long p = XGetPixel(image, 0, 0);
	const Rgb c{Component(p, image->red_mask), Component(p, image->green_mask),
	            Component(p, image->blue_mask)};
	XDestroyImage(image);
	return c;
}

Rgb HostWindow::waitForPixel(int x, int y, const Rgb &colour) const
{
	// Polls every 5 ms for up to 5 seconds, and returns the last colour seen so a failed
	// comparison shows it.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	Rgb seen = pixel(x, y);
	while (!(seen == colour) && std::chrono::steady_clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		seen = pixel(x, y);
	}
	return seen;
}

} // namespace vimbrel::test
