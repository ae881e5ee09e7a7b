// The camera settings window: Debian's qv4l2 on the camera's device node.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Capture.h"

namespace vimbrel {

// Lets another thread end a settings window that is up: the close of its camera, or the host
// ending, must not wait for the user to close it.
class SettingsWindowEnd
{
public:
	void request();
	bool requested();
	// Waits up to the time for a request; true once there is one.
	bool waitFor(std::chrono::milliseconds time);

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool requested_ = false; /* guarded by mutex_ */
};

// Runs the program on the device node and waits until the user has closed it (the window is
// modal to its caller), or until end is requested: the program is then asked to end and, when
// it does not within half a second, killed. The node is passed as one argument, never through a
// shell. Ok, or NotSupported when the program cannot be started (not installed).
CaptureStatus RunCameraSettingsProgram(const std::string &deviceNode,
				       const char *program = "qv4l2",
				       SettingsWindowEnd *end = nullptr);

} // namespace vimbrel
