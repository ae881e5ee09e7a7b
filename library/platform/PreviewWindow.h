// Drawing a camera preview into a window the host owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vimbrel {

// One slot's drawing surfaces in a foreign window, on a display connection of its own. Used by
// one thread at a time (the caller serialises). Failures leave the window as it was: a window
// that has gone away, or a display that has, costs a blank preview and nothing else.
class PreviewWindow
{
public:
	virtual ~PreviewWindow() = default;

	// Opens the display connection when there is none (or the last one was lost) and takes
	// the windows it is then given as live; false when no connection can be opened. The other
	// operations never open one, except fillGrey.
	virtual bool connect() = 0;
	// The window's client size; false when it cannot be read (no display, window destroyed).
	virtual bool clientSize(uintptr_t window, int &width, int &height) = 0;
	// Makes the surfaces for the window at this size (none for an empty size), replacing any.
	virtual void createSurfaces(uintptr_t window, int width, int height) = 0;
	virtual void deleteSurfaces() = 0;
	// Shows a picture of 24-bit BGR rows, step bytes apart, whose first row is the bottom row,
	// at the window's top left corner. Surfaces of another size are made anew first. The
	// picture is sent without waiting for the server to draw it.
	virtual void putPicture(uintptr_t window, const uint8_t *rows, size_t step, int width,
				int height) = 0;
	// The window image the next picture can be drawn into directly, when the window takes
	// 32-bit pixels with blue in the lowest byte: rows top first, step bytes apart, made anew
	// for another window or size. Null when the window needs putPicture. The buffer is the
	// caller's until showPicture.
	virtual uint8_t *pictureBuffer(uintptr_t window, int width, int height, size_t &step) = 0;
	// Sends the picture drawn into the buffer, without waiting for the server to draw it.
	virtual void showPicture(uintptr_t window) = 0;
	// Fills the window's whole client area light grey (192, 192, 192).
	virtual void fillGrey(uintptr_t window) = 0;
};

// Draws through the X server of $DISPLAY (shared memory when the server offers it).
std::unique_ptr<PreviewWindow> CreatePreviewWindow();

} // namespace vimbrel
