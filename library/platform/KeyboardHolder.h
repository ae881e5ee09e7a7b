// Whether the keyboard is with one of this process's own windows, where typed codes do not belong.
#pragma once

#include <memory>

namespace vimbrel {

// Used by one thread only. Keystrokes go to whatever holds the keyboard; when that is a window
// of the process hosting the library (its dialogs, message boxes, an open menu), a code typed
// there would change a setting or press a button instead of reaching the user's application.
class KeyboardHolder
{
public:
	virtual ~KeyboardHolder() = default;

	// Asked before each key, so it must be cheap.
	virtual bool heldByThisProcess() = 0;
	// Nothing is typed for a while: what it follows meanwhile need not pile up.
	virtual void idle() {}
};

// Asks the X server: the window with the focus, or an open menu of this process that has taken
// the keyboard. Without a display the answer is no (nothing is typed then anyway).
std::unique_ptr<KeyboardHolder> CreateX11KeyboardHolder();

} // namespace vimbrel
