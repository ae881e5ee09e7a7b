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

// Asked before each key: the keyboard must not be with one of the host's own windows.
struct KeyboardGate {
	// Whether a key must wait now (cheap: asked before every key).
	std::function<bool()> mustWait;
	// Waits until keys may go on; false when the rest of the list is to be dropped.
	std::function<bool()> wait;
};

// The texts a list is typed as, each followed by one Enter: one per code for layout 0 (and any
// unknown value), else one text holding all codes (an empty one for an empty list).
std::vector<std::u16string> LayoutCodeList(const CodeList &list, int sendIntervalType);

// Types on one thread through one injector, pausing by SendCharTime (at most kMaxSendCharTime,
// so no value a host sets can stop typing) after each character and each Enter, and 60 ms after
// each Enter of a list. With a gate, each key waits while the gate
// says so; a text cut by such a wait goes on where it stopped.
class CodeTypist
{
public:
	CodeTypist(KeyInjector &injector, PauseFunction pause, KeyboardGate gate = {});

	// Each returns false when the gate dropped the rest.
	bool TypeUnicodeText(std::u16string text);
	bool PressEnterKey();
	void SendCodeList(const CodeList &list);

private:
	void pauseAfterKey();
	bool passGate(std::u32string_view rest, bool inText);

	KeyInjector &injector_;
	PauseFunction pause_;
	KeyboardGate gate_;
};

} // namespace vimbrel
