// Plain X11 windows standing in for a host's video widget, and pixels read back from them.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace vimbrel::test
{

struct Rgb {
	int r = 0;
	int g = 0;
	int b = 0;
	bool operator==(const Rgb &) const = default;
};
std::string ToString(const Rgb &c);

// A connection of the test's own to $DISPLAY.
class TestDisplay
{
public:
	TestDisplay();
	~TestDisplay();
	TestDisplay(const TestDisplay &) = delete;
	TestDisplay &operator=(const TestDisplay &) = delete;

	Display *get() const { return display_; }

private:
	Display *display_ = nullptr;
};

// A mapped top-level window of the given client size and background colour, placed away from
// the typing tests' receiver windows; destroyed with the object unless destroyed before.
class HostWindow
{
public:
	HostWindow(Display *display, int width, int height, Rgb background, int x = 300, int y = 200);
	~HostWindow();
	HostWindow(const HostWindow &) = delete;
	HostWindow &operator=(const HostWindow &) = delete;

	uintptr_t id() const { return window_; }
	Rgb pixel(int x, int y) const;
	// The library's drawing reaches the server on a connection of its own: waits (up to a
	// few seconds) until the pixel has the colour; returns the colour it has last.
	Rgb waitForPixel(int x, int y, const Rgb &colour) const;
	void destroy();

private:
	Display *display_;
	Window window_ = 0;
};

} // namespace vimbrel::test
