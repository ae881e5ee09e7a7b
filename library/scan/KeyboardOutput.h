// The output thread that types finished batches into the window with the keyboard focus.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vimbrel {

// Codes in acceptance order; a successful post hands the list to the output thread.
using CodeList = std::vector<std::u16string>;

// Thread messages of the output thread.
constexpr unsigned WM_SENDCODE = 0x0400 + 108;
constexpr unsigned WM_SENDCODE_QUIT = 0x0400 + 107;

// 0 when the thread was created, -1 when it could not be.
int StartSendCodeThread();
// Ends the recorded output thread (after it has typed what was posted before) and waits for it.
void StopSendCodeThread();
// Posts WM_SENDCODE with the list to the recorded output thread; false (list freed) when none.
bool PostSendCodeList(std::unique_ptr<CodeList> list);

} // namespace vimbrel
