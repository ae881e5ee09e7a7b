// A small X11 window that takes the keyboard focus and collects the characters typed into it.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vimbrel::test {

// Reads its events on a thread of its own, as a running program would, so keymap changes are
// taken in while the keys come. Enter arrives as '\n'; a key that gives no known character
// arrives as U+FFFD.
class FocusedReceiver
{
public:
	// Whose window it stands for. A window of this process carries its process id, as the
	// toolkits put it on theirs; a menu of this process takes the keyboard with a grab and
	// leaves the focus where it was, as an open menu does.
	enum class Kind { Foreign, OfThisProcess, MenuOfThisProcess };

	explicit FocusedReceiver(Kind kind = Kind::Foreign);
	~FocusedReceiver();
	FocusedReceiver(const FocusedReceiver &) = delete;
	FocusedReceiver &operator=(const FocusedReceiver &) = delete;

	// Empty when the window is mapped and holds the focus; else what went wrong.
	const std::string &error() const { return error_; }
	// True while the focus is still on the window (checked with the server).
	bool hasFocus();
	// Gives the window the focus again; true when it has it.
	bool takeFocus();
	// Everything typed so far, once all keys injected before this call have arrived and at
	// least the given number of characters is there (or the time is up); then starts afresh.
	std::u32string takeTyped(size_t atLeast, std::chrono::seconds limit);
	bool focusWasLost() const { return focusLost_; }

private:
	void run();

	Display *display_ = nullptr;
	Display *control_ = nullptr; // the test thread's own connection
	Window window_ = 0;
	Atom marker_ = 0;
	std::string error_;
	std::thread thread_;
	std::atomic<bool> stop_{false};
	std::atomic<bool> focusLost_{false};

	std::mutex mutex_;
	std::condition_variable changed_;
	std::u32string typed_; /* guarded by mutex_ */
	long markersSeen_ = 0; /* guarded by mutex_ */
	long markersSent_ = 0;
};

std::string ToUtf8(const std::u32string &text);

} // namespace vimbrel::test
