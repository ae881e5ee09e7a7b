// The library's process-wide objects at load, and what stops its threads at unload.
#pragma once

namespace vimbrel
{

// Makes the objects that need code at load, in their order: slot A's frame callback object,
// then camera slots A, B and C. The capture layer's device manager comes with the first capture
// object (slot A's base), so it outlives every capture. The lists, texts and settings need no
// code: they hold their initial values from the start. Unloading destroys them in the reverse
// order. Starts no thread, opens no device, touches no file.
void MakeLibraryObjects();

// Called by whatever starts a thread of the library (the opens, the device watch): makes sure
// that unloading the library, or ending the process, without a close first stops the device
// watch, the capture threads and streams of every slot, the barcode thread and the output
// thread, before any object they use is destroyed.
void StopThreadsAtUnload();

} // namespace vimbrel
