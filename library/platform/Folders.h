// Where the user's documents live and where the library file itself was loaded from.
#pragma once

#include <string>

namespace vimbrel {

// XDG documents directory, else $HOME/Documents; empty when neither can be told.
std::string DocumentsFolderPath();
// Full path of the loaded libVimbrel.so (or of the program that contains this code).
std::string LibraryFilePath();

} // namespace vimbrel
