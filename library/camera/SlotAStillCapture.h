// Slot A's still capture: the last frame the stream kept, saved as the slot's settings say.
#pragma once

namespace vimbrel
{

// path: UTF-8. 0 when the capture ran (whether or not a file came out); -1 when slot A is not
// running.
int Capture_DS(const char *path);

} // namespace vimbrel
