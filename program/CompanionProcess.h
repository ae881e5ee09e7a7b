// Finding and ending the companion watchdog "TarvoDog.exe" among the running processes.
#pragma once

#include <string>

namespace vimbrel::program
{

// True when a process whose executable file name is exactly "TarvoDog.exe" runs.
bool IsCompanionRunning();
// Ends the first process (lowest id) whose executable file name equals name without regard to
// case: SIGTERM, then SIGKILL when it has not ended after a second. True when one was found,
// also when it could not be signalled.
bool KillProcessByName(std::u16string name);

} // namespace vimbrel::program
