// Turns a finished batch into keystrokes: the layouts of SendIntervalType and the pauses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KeyboardOutput.h"

namespace vimbrel {

class KeyInjector;

// Sleeps the given milliseconds (tests record instead).
using PauseFunction = std::function<void(int milliseconds)>;

// The texts a list is typed as, each followed by one Enter: one per code for layout 0 (and any
// unknown value), else one text holding all codes (an empty one for an empty list).
std::vector<std::u16string> LayoutCodeList(const CodeList &list, int sendIntervalType);

// Types on one thread through one injector, pausing by SendCharTime after each character and
// each Enter, and 60 ms after each Enter of a list.
class CodeTypist
{
public:
	CodeTypist(KeyInjector &injector, PauseFunction pause);

	void TypeUnicodeText(std::u16string text);
	void PressEnterKey();
	void SendCodeList(const CodeList &list);

private:
	void pauseAfterKey();

	KeyInjector &injector_;
	PauseFunction pause_;
};

} // namespace vimbrel
