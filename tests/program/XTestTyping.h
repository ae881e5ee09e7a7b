// Keystrokes as the scanning library types them: XTest key events to whatever holds the keyboard.
#pragma once

namespace vimbrel::test
{

// Digits, letters of the unshifted keymap and '\n' as Return, each pressed and released.
void TypeWithXTest(const char *text);

} // namespace vimbrel::test
