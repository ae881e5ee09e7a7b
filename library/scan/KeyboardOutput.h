// The output thread that types finished batches into the window with the keyboard focus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vimbrel {

class KeyInjector;

// Codes in acceptance order; a successful post hands the list to the output thread.
using CodeList = std::vector<std::u16string>;

// Thread messages of the output thread.
constexpr unsigned WM_SENDCODE = 0x0400 + 108;
constexpr unsigned WM_SENDCODE_QUIT = 0x0400 + 107;

// 0 when the thread was created (or one is already running and is kept), -1 when it could not be.
int StartSendCodeThread();
// Ends the recorded output thread (after it has typed what was posted before) and waits for it.
void StopSendCodeThread();
// Posts WM_SENDCODE with the list to the recorded output thread; false (list freed) when none.
bool PostSendCodeList(std::unique_ptr<CodeList> list);

// Tests type through a fake and record the pauses (an empty pause: real sleeps that the end
// request cuts short); a thread started afterwards uses them.
using KeyInjectorFactory = std::function<std::unique_ptr<KeyInjector>()>;
void SetKeyOutputForTest(KeyInjectorFactory factory, std::function<void(int milliseconds)> pause);
// Back to the X11 injector and real sleeps.
void ResetKeyOutputForTest();

} // namespace vimbrel
