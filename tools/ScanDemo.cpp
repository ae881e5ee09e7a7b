// The scanner's main road without the tray program: loads libVimbrel.so as a host does, opens
// the scanning camera, prints every decode callback and shows what is typed into its own
// focused window, for a given number of seconds.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Vimbrel.h"

namespace
{

std::mutex g_printMutex;
bool g_quiet = true; /* guarded by g_printMutex; nothing reported since the last batch end */

// Called on the library's barcode thread. ("", 0, 0) comes at a batch end and again at every
// pass that finds nothing; only the first of a row is printed.
void OnDecode(const char *code, int count, int seen)
{
	std::lock_guard lock(g_printMutex);
	const bool empty = !code || !*code;
	if (empty && count == 0 && seen == 0) {
		if (!g_quiet)
			std::printf("callback: (\"\", 0, 0)  the batch is over\n");
		g_quiet = true;
	} else {
		std::printf("callback: (\"%s\", %d, %d)%s\n", empty ? "" : code, count, seen,
		            empty ? "  a code in view was not accepted" : "");
		g_quiet = false;
	}
	std::fflush(stdout);
}

std::string ExecutableFolder()
{
	std::vector<char> path(4096);
	const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
	if (n <= 0)
		return ".";
	std::string text(path.data(), static_cast<size_t>(n));
	return text.substr(0, text.rfind('/'));
}

// A window that holds the keyboard focus and shows the lines typed into it.
class Receiver
{
public:
	bool open()
	{
		display_ = XOpenDisplay(nullptr);
		if (!display_)
			return false;
		const int screen = DefaultScreen(display_);
		window_ =
		    XCreateSimpleWindow(display_, RootWindow(display_, screen), 40, 40, 520, 240, 1,
		                        BlackPixel(display_, screen), WhitePixel(display_, screen));
		XStoreName(display_, window_, "scan-demo: typed codes");
		XSelectInput(display_, window_, KeyPressMask | ExposureMask | StructureNotifyMask);
		XMapRaised(display_, window_);
		XEvent event;
		do
			XWindowEvent(display_, window_, StructureNotifyMask, &event);
		while (event.type != MapNotify);
		// Keymap loaded before the first key, so its later changes are all seen.
		XKeysymToKeycode(display_, XK_a);
		XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
		XSync(display_, False);
		return true;
	}

	~Receiver()
	{
		if (display_)
			XCloseDisplay(display_);
	}

	// Handles the window's events for the given time.
	void run(std::chrono::milliseconds duration)
	{
		const auto end = std::chrono::steady_clock::now() + duration;
		while (std::chrono::steady_clock::now() < end) {
			while (XPending(display_)) {
				XEvent event;
				XNextEvent(display_, &event);
				handle(event);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}

	const std::vector<std::string> &typed() const { return typed_; }

private:
	void handle(XEvent &event)
	{
		if (event.type == MappingNotify) {
			XRefreshKeyboardMapping(&event.xmapping);
		} else if (event.type == Expose) {
			draw();
		} else if (event.type == KeyPress) {
			char bytes[32] = {};
			KeySym keysym = NoSymbol;
			const int n =
			    XLookupString(&event.xkey, bytes, sizeof bytes - 1, &keysym, nullptr);
			if (keysym == XK_Return) {
				typed_.push_back(line_);
				{
					std::lock_guard lock(g_printMutex);
					std::printf("typed into the window: %s⏎\n", line_.c_str());
					std::fflush(stdout);
				}
				line_.clear();
			} else if (n > 0) {
				line_.append(bytes, static_cast<size_t>(n));
			}
			draw();
		}
	}

	void draw()
	{
		XClearWindow(display_, window_);
		GC gc = DefaultGC(display_, DefaultScreen(display_));
		int y = 20;
		const std::string title = "Typed codes (this window has the focus):";
		XDrawString(display_, window_, gc, 10, y, title.c_str(),
		            static_cast<int>(title.size()));
		const size_t first = typed_.size() > 12 ? typed_.size() - 12 : 0;
		for (size_t i = first; i < typed_.size(); ++i) {
			y += 16;
			XDrawString(display_, window_, gc, 10, y, typed_[i].c_str(),
			            static_cast<int>(typed_[i].size()));
		}
		y += 16;
		XDrawString(display_, window_, gc, 10, y, line_.c_str(),
		            static_cast<int>(line_.size()));
		XFlush(display_);
	}

	Display *display_ = nullptr;
	Window window_ = 0;
	std::string line_;
	std::vector<std::string> typed_;
};

template <typename T> T Bind(void *library, const char *name)
{
	void *symbol = dlsym(library, name);
	if (!symbol) {
		std::fprintf(stderr, "scan-demo: %s is missing from libVimbrel.so\n", name);
		std::exit(1);
	}
	return reinterpret_cast<T>(symbol);
}

std::string FirstLine(const std::filesystem::path &file)
{
	std::ifstream in(file);
	std::string line;
	std::getline(in, line);
	return line;
}

// What the system offers, so that a failed open can be told apart: the video nodes with their
// names and USB identifiers, and the virtual camera when one is chosen.
void PrintCamerasSeen()
{
	namespace fs = std::filesystem;
	std::printf("cameras seen:\n");
	int count = 0;
	std::error_code ec;
	std::vector<fs::path> nodes;
	for (const fs::directory_entry &e : fs::directory_iterator("/sys/class/video4linux", ec))
		nodes.push_back(e.path());
	std::sort(nodes.begin(), nodes.end());
	for (const fs::path &node : nodes) {
		std::string ids = "not USB";
		// The USB device is the parent of the interface the node hangs on.
		const fs::path usb = fs::canonical(node / "device", ec).parent_path();
		const std::string vendor = FirstLine(usb / "idVendor");
		const std::string product = FirstLine(usb / "idProduct");
		if (!vendor.empty() && !product.empty())
			ids = "VID_" + vendor + "&PID_" + product;
		for (char &c : ids)
			if (ids != "not USB")
				c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
		std::printf("  /dev/%s \"%s\" %s\n", node.filename().c_str(),
		            FirstLine(node / "name").c_str(), ids.c_str());
		++count;
	}
	if (const char *pictures = std::getenv("VIMBREL_VIRTUAL_CAMERA")) {
		std::printf("  virtual camera on %s %s\n", pictures, VIMBREL_CAMERA_TYPE0_ID1);
		++count;
	}
	if (count == 0)
		std::printf("  none (no /dev/video* node; VIMBREL_VIRTUAL_CAMERA is not set)\n");
}

// Dec_OpenDevice's result in words.
void ExplainFailedOpen(int result, int scannerCameras)
{
	std::printf("scan-demo: the open failed: ");
	if (result == -100 || scannerCameras <= 0)
		std::printf("no camera with the scanner's identifiers (%s or %s)\n",
		            VIMBREL_CAMERA_TYPE0_ID1, VIMBREL_CAMERA_TYPE0_ID2);
	else if (result == -101)
		std::printf("the scanner camera offers no video format\n");
	else
		std::printf("the scanner camera was found but did not stream (a virtual camera "
		            "needs readable pictures); Tessaro.txt in the Documents folder says "
		            "which step failed\n");
	PrintCamerasSeen();
}

} // namespace

int main(int argc, char **argv)
{
	const int seconds = argc > 1 ? std::atoi(argv[1]) : 16;
	if (seconds <= 0) {
		std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
		return 2;
	}

	Receiver receiver;
	if (!receiver.open()) {
		std::fprintf(stderr,
		             "scan-demo: no X display (set DISPLAY or use scripts/run.sh)\n");
		return 1;
	}

	const std::string path = ExecutableFolder() + "/libVimbrel.so";
	void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!library) {
		std::fprintf(stderr, "scan-demo: %s\n", dlerror());
		return 1;
	}
	auto setDecodeCallBack = Bind<int (*)(DecodeCallBack)>(library, "Dec_SetDecodeCallBack");
	auto openDevice = Bind<int (*)(HWND)>(library, "Dec_OpenDevice");
	auto closeDevice = Bind<int (*)()>(library, "Dec_CloseDevice");
	auto cameraCount = Bind<int (*)()>(library, "QV_GetCameraCount");
	auto cameraName = Bind<int (*)(int, char *)>(library, "QV_GetCameraName");

	const int scannerCameras = cameraCount();
	std::printf("scanner cameras: %d\n", scannerCameras);
	char name[1024] = {};
	if (cameraName(0, name) == 0)
		std::printf("camera: %s\n", name);
	setDecodeCallBack(OnDecode);
	const int opened = openDevice(0);
	std::printf("Dec_OpenDevice: %d\n", opened);
	std::fflush(stdout);
	if (opened != 0) {
		ExplainFailedOpen(opened, scannerCameras);
		std::fflush(stdout);
		dlclose(library);
		return 1;
	}

	receiver.run(std::chrono::seconds(seconds));
	closeDevice();
	receiver.run(std::chrono::milliseconds(500));
	setDecodeCallBack(nullptr);
	dlclose(library);

	std::printf("%zu codes typed into the window\n", receiver.typed().size());
	return receiver.typed().empty() ? 1 : 0;
}
