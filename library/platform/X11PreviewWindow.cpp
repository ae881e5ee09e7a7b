// The preview drawn into a foreign X11 window from a connection of the library's own.
//
// The surface is one XImage of the drawn size, in shared memory when the server offers it (a
// remote server or one without MIT-SHM gets plain XPutImage). The window's size is read for every
// frame; its destruction is seen through DestroyNotify (and a failing size query), after which
// nothing more is sent for it.
#include "PreviewWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "X11Connection.h"

namespace vimbrel {

namespace {

unsigned long ComponentBits(unsigned long mask, unsigned value)
{
	if (!mask)
		return 0;
	int shift = 0;
	while (!((mask >> shift) & 1))
		++shift;
	const unsigned long max = mask >> shift;
	return ((value * max + 127) / 255) << shift;
}

unsigned long PixelOf(const Visual *visual, unsigned r, unsigned g, unsigned b)
{
	return ComponentBits(visual->red_mask, r) | ComponentBits(visual->green_mask, g) |
	       ComponentBits(visual->blue_mask, b);
}

// The GC of a lost connection cannot be freed without a request to the server that has gone;
// its few bytes are kept, as the connection's own are.
void KeepLostGc(GC gc)
{
	static std::mutex mutex;
	static auto *kept = new std::vector<GC>; // for the whole process, past exit
	std::lock_guard lock(mutex);
	kept->push_back(gc);
}

class X11PreviewWindow final : public PreviewWindow
{
public:
	~X11PreviewWindow() override
	{
		deleteSurfaces();
		CloseLibraryDisplay(display_);
	}

	bool connect() override
	{
		if (!openDisplay())
			return false;
		// The host hands over a live window: what was seen destroyed before is history (a
		// window id can come back), once every event sent so far has been read.
		XSync(display_, False);
		readEvents();
		destroyed_ = 0;
		return alive();
	}

	bool clientSize(uintptr_t window, int &width, int &height) override
	{
		if (!alive())
			return false;
		readEvents();
		if (!alive() || window == destroyed_)
			return false;
		XWindowAttributes attributes;
		if (!XGetWindowAttributes(display_, window, &attributes) || !alive())
			return false;
		// The reply comes after the server has handled every earlier request.
		putPending_ = false;
		width = attributes.width;
		height = attributes.height;
		return true;
	}

	void createSurfaces(uintptr_t window, int width, int height) override
	{
		deleteSurfaces();
		if (!openDisplay())
			return;
		XWindowAttributes attributes;
		if (window == destroyed_ || !XGetWindowAttributes(display_, window, &attributes) ||
		    !alive())
			return;
		window_ = window;
		visual_ = attributes.visual;
		depth_ = attributes.depth;
		// Our own event mask on the host's window: it does not disturb the host's.
		XSelectInput(display_, window, StructureNotifyMask | ExposureMask);
		gc_ = XCreateGC(display_, window, 0, nullptr);
		if (width > 0 && height > 0)
			makeImage(width, height);
	}

	void deleteSurfaces() override
	{
		const bool live = alive();
		if (image_) {
			if (shmUsed_) {
				if (live) {
					XShmDetach(display_, &shm_);
					XSync(display_, False);
				}
				shmdt(shm_.shmaddr);
				image_->data = nullptr;
			}
			XDestroyImage(image_); // client memory only
			image_ = nullptr;
			shmUsed_ = false;
		}
		if (gc_ && live)
			XFreeGC(display_, gc_);
		else if (gc_)
			KeepLostGc(gc_);
		gc_ = nullptr;
		window_ = 0;
		if (display_ && !live)
			dropDisplay();
	}

	void putPicture(uintptr_t window, const uint8_t *rows, size_t step, int width,
			int height) override
	{
		if (!readyImage(window, width, height))
			return;
		fill(rows, step, width, height);
		send(window);
	}

	uint8_t *pictureBuffer(uintptr_t window, int width, int height, size_t &step) override
	{
		if (!readyImage(window, width, height) || !direct())
			return nullptr;
		step = static_cast<size_t>(image_->bytes_per_line);
		return reinterpret_cast<uint8_t *>(image_->data);
	}

	void showPicture(uintptr_t window) override
	{
		if (image_ && window == window_ && alive())
			send(window);
	}

	void fillGrey(uintptr_t window) override
	{
		if (!openDisplay())
			return;
		readEvents();
		XWindowAttributes attributes;
		if (!alive() || window == destroyed_ ||
		    !XGetWindowAttributes(display_, window, &attributes) || !alive())
			return;
		GC gc = window == window_ && gc_ ? gc_ : XCreateGC(display_, window, 0, nullptr);
		XSetForeground(display_, gc, PixelOf(attributes.visual, 192, 192, 192));
		XFillRectangle(display_, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
			       static_cast<unsigned>(attributes.height));
		if (gc != gc_)
			XFreeGC(display_, gc);
		XSync(display_, False);
	}

private:
	bool alive() const { return display_ && !LibraryDisplayLost(display_); }

	bool openDisplay()
	{
		if (display_ && LibraryDisplayLost(display_)) {
			deleteSurfaces();
			dropDisplay();
		}
		if (!display_) {
			display_ = OpenLibraryDisplay("preview");
			if (!display_)
				return false;
			shmAvailable_ = XShmQueryExtension(display_);
		}
		return true;
	}

	void dropDisplay()
	{
		CloseLibraryDisplay(display_);
		display_ = nullptr;
		destroyed_ = 0;
	}

	void readEvents()
	{
		while (alive() && XPending(display_) > 0) {
			XEvent event;
			XNextEvent(display_, &event);
			if (event.type == DestroyNotify)
				destroyed_ = event.xdestroywindow.window;
		}
	}

	// The image of this window and size, free to be written.
	bool readyImage(uintptr_t window, int width, int height)
	{
		if (!alive() || window == destroyed_)
			return false;
		if (!image_ || window != window_ || image_->width != width || image_->height != height)
			createSurfaces(window, width, height);
		if (!image_)
			return false;
		// The server has read the shared image of the last frame before it is overwritten.
		if (shmUsed_ && putPending_)
			XSync(display_, False);
		putPending_ = false;
		return alive();
	}

	void send(uintptr_t window)
	{
		const auto width = static_cast<unsigned>(image_->width);
		const auto height = static_cast<unsigned>(image_->height);
		if (shmUsed_)
			XShmPutImage(display_, window, gc_, image_, 0, 0, 0, 0, width, height, False);
		else
			XPutImage(display_, window, gc_, image_, 0, 0, 0, 0, width, height);
		putPending_ = true;
		XFlush(display_);
	}

	bool direct() const
	{
		return image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst &&
		       image_->red_mask == 0xff0000 && image_->green_mask == 0xff00 &&
		       image_->blue_mask == 0xff;
	}

	void makeImage(int width, int height)
	{
		if (shmAvailable_ && makeSharedImage(width, height))
			return;
		image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
				      nullptr, static_cast<unsigned>(width),
				      static_cast<unsigned>(height), 32, 0);
		if (!image_)
			return;
		image_->data = static_cast<char *>(
			std::malloc(static_cast<size_t>(image_->bytes_per_line) * height));
		if (!image_->data) {
			XDestroyImage(image_);
			image_ = nullptr;
		}
	}

	bool makeSharedImage(int width, int height)
	{
		XImage *image = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_),
						ZPixmap, nullptr, &shm_, static_cast<unsigned>(width),
						static_cast<unsigned>(height));
		if (!image)
			return false;
		bool attached = false;
		shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height,
				    IPC_CREAT | 0600);
		if (shm_.shmid >= 0) {
			shm_.shmaddr = static_cast<char *>(shmat(shm_.shmid, nullptr, 0));
			if (shm_.shmaddr != reinterpret_cast<char *>(-1)) {
				image->data = shm_.shmaddr;
				shm_.readOnly = False;
				TakeLibraryDisplayError(display_);
				// A server on another machine refuses the segment: BadAccess.
				attached = XShmAttach(display_, &shm_);
				XSync(display_, False);
				attached = attached && !TakeLibraryDisplayError(display_) && alive();
				if (!attached)
					shmdt(shm_.shmaddr);
			}
			// Freed by the system once both sides have let go of it.
			shmctl(shm_.shmid, IPC_RMID, nullptr);
		}
		if (!attached) {
			image->data = nullptr;
			XDestroyImage(image);
			shmAvailable_ = false;
			return false;
		}
		image_ = image;
		shmUsed_ = true;
		return true;
	}

	// Bottom-up BGR rows into the image, top row first.
	void fill(const uint8_t *rows, size_t step, int width, int height)
	{
		if (direct()) {
			// Vectorised by OpenCV: widen to BGRX, then the rows turned over into the image.
			const cv::Mat picture(height, width, CV_8UC3, const_cast<uint8_t *>(rows), step);
			cv::cvtColor(picture, wide_, cv::COLOR_BGR2BGRA);
			cv::Mat target(height, width, CV_8UC4, image_->data,
				       static_cast<size_t>(image_->bytes_per_line));
			cv::flip(wide_, target, 0);
			return;
		}
		for (int y = 0; y < height; ++y) {
			const uint8_t *src = rows + static_cast<size_t>(height - 1 - y) * step;
			for (int x = 0; x < width; ++x, src += 3)
				XPutPixel(image_, x, y, PixelOf(visual_, src[2], src[1], src[0]));
		}
	}

	Display *display_ = nullptr;
	bool shmAvailable_ = false;
	uintptr_t destroyed_ = 0; // the window last seen destroyed
	uintptr_t window_ = 0;    // the window the surfaces were made for
	Visual *visual_ = nullptr;
	int depth_ = 0;
	GC gc_ = nullptr;
	XImage *image_ = nullptr;
	bool shmUsed_ = false;
	bool putPending_ = false; // a picture sent and no reply from the server since
	XShmSegmentInfo shm_{};
	cv::Mat wide_; // the picture widened to 32 bits, kept from frame to frame
};

} // namespace

std::unique_ptr<PreviewWindow> CreatePreviewWindow()
{
	return std::make_unique<X11PreviewWindow>();
}

} // namespace vimbrel
