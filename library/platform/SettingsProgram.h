// The camera settings window: Debian's qv4l2 on the camera's device node.
#pragma once

#include <string>

#include "Capture.h"

namespace vimbrel {

// Runs the program on the device node and waits until the user has closed it (the window is
// modal to its caller). The node is passed as one argument, never through a shell. Ok, or
// NotSupported when the program cannot be started (not installed).
CaptureStatus RunCameraSettingsProgram(const std::string &deviceNode,
				       const char *program = "qv4l2");

} // namespace vimbrel
