// Key events into whatever window has the keyboard focus, as if typed on the keyboard.
#pragma once

#include <memory>
#include <string_view>

namespace vimbrel {

// Used by one thread only. A text is announced whole before its characters are typed one by
// one, so the injector can make every character of it typable in one step.
class KeyInjector
{
public:
	virtual ~KeyInjector() = default;

	// A new list of codes begins: a keyboard that could not be reached before is tried again.
	virtual void beginList() {}
	// Starts a text; the characters that follow are exactly those of the text, in order.
	virtual void beginText(std::u32string_view text) = 0;
	// Presses and releases the key that gives this character.
	virtual void typeCharacter(char32_t character) = 0;
	// Also before the text's last character, when typing has to wait: what is left of it then
	// comes as a text of its own.
	virtual void endText() = 0;
	// Presses and releases Return (outside a text).
	virtual void pressReturn() = 0;
	// Nothing is left to type for now: a good moment to undo temporary changes.
	virtual void idle() = 0;
};

// Types through the X server's XTest extension. When no display can be opened the keys of that
// list are dropped and the next list tries again; the failure is logged once until an open
// succeeds again.
std::unique_ptr<KeyInjector> CreateX11KeyInjector();

} // namespace vimbrel
