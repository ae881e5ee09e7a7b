// The output thread that types finished batches into the window with the keyboard focus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vimbrel {

class KeyInjector;
class KeyboardHolder;

// Codes in acceptance order; a successful post hands the list to the output thread.
using CodeList = std::vector<std::u16string>;

// Thread messages of the output thread.
constexpr unsigned WM_SENDCODE = 0x0400 + 108;
constexpr unsigned WM_SENDCODE_QUIT = 0x0400 + 107;

// 0 when the thread was created (or one is already running and is kept), -1 when it could not be.
int StartSendCodeThread();
// Ends the recorded output thread (after it has typed what was posted before) and waits for it.
// A thread that waits for the keyboard to leave the host's own windows is not waited for: it
// types its lists once the keyboard is elsewhere, then ends (a start meanwhile keeps it).
void StopSendCodeThread();
// The same at unload: what still waits for the focus is dropped (and logged), never waited for.
void StopSendCodeThreadDroppingHeld();
// Whether the output thread now waits for the keyboard to leave the host's own windows.
bool SendCodeThreadWaitsForFocus();
// Posts WM_SENDCODE with the list to the recorded output thread; false (list freed) when none.
bool PostSendCodeList(std::unique_ptr<CodeList> list);

// Tests type through a fake and record the pauses (an empty pause: real sleeps that the end
// request cuts short); a thread started afterwards uses them.
using KeyInjectorFactory = std::function<std::unique_ptr<KeyInjector>()>;
void SetKeyOutputForTest(KeyInjectorFactory factory, std::function<void(int milliseconds)> pause);
// Set after the above (which leaves keys never waiting): who holds the keyboard.
using KeyboardHolderFactory = std::function<std::unique_ptr<KeyboardHolder>()>;
void SetKeyboardHolderForTest(KeyboardHolderFactory holder);
// Back to the X11 injector and holder and real sleeps.
void ResetKeyOutputForTest();

} // namespace vimbrel
