// One running program per login session: a lock file held for the process's life.
#pragma once

#include <string>

namespace vimbrel::program
{

// The lock's folder: $XDG_RUNTIME_DIR, else a private folder of the user under the temporary
// folder.
std::string SessionLockFolder();
// False only when another process of the session holds the lock; any other failure lets the
// program run. The lock stays held until the process ends, so a crashed instance leaves
// nothing that blocks the next start.
bool AcquireSingleInstance(const std::string &name);

} // namespace vimbrel::program
