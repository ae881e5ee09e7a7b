// The shared library's own translation unit; everything else comes from the core archive.
#include "LibraryLoad.h"
#include "Vimbrel.h"

namespace
{

// The library's process-wide objects exist from load to unload, made in their fixed order.
struct LibraryObjects {
	LibraryObjects() { vimbrel::MakeLibraryObjects(); }
};

const LibraryObjects g_libraryObjects;

} // namespace
