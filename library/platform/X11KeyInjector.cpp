// XTest typing into the focused window, any Unicode character included.
//
// Characters missing from the keymap are put on spare keycodes. Receivers reload the keymap
// lazily, after the mapping change has been announced, so a spare key must keep its character
// until the receivers have taken its key events: all missing characters of a text are mapped in
// one step and given time to settle, a spare key is given a new character only after it has
// rested, and the mappings are undone only when typing has paused.
#include "KeyInjector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "LibraryLog.h"
#include "X11Connection.h"

namespace vimbrel {

namespace {

using Clock = std::chrono::steady_clock;

// A spare key that last typed (or got) a character rests this long before it gets another.
constexpr std::chrono::milliseconds kSpareKeyRest{40};
// Before a mapping is undone its key rests longer, as the receivers may be busy.
constexpr std::chrono::milliseconds kRestBeforeUndo{100};
// Time for the receivers to take in a changed keymap: per changed key, and at least.
constexpr std::chrono::milliseconds kSettlePerKey{2};
constexpr std::chrono::milliseconds kSettleMin{5};

std::atomic<bool> g_displayFailureLogged{false};
std::atomic<bool> g_noSpareKeyLogged{false};

void LogOnce(std::atomic<bool> &flag, const char *text)
{
	if (!flag.exchange(true))
		WriteLibraryLog(std::string_view(text));
}

KeySym KeysymForCharacter(char32_t c)
{
	switch (c) {
	case 0x08:
		return XK_BackSpace;
	case 0x09:
		return XK_Tab;
	case 0x0A:
	case 0x0D:
		return XK_Return;
	case 0x1B:
		return XK_Escape;
	case 0x7F:
		return XK_Delete;
	default:
		break;
	}
	if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
		return c; // Latin-1 keysyms are the code points themselves
	return 0x01000000 | c;
}

struct KeyPlace {
	KeyCode code = 0;
	bool shift = false;
};

class X11KeyInjector final : public KeyInjector
{
public:
	~X11KeyInjector() override;

	void beginText(std::u32string_view text) override;
	void typeCharacter(char32_t character) override;
	void endText() override;
	void pressReturn() override;
	void idle() override;

private:
	bool ensureDisplay();
	bool live();
	void readKeymap();
	KeySym *keysymsOf(KeyCode code) { return &keymap_[(code - minKeycode_) * perKeycode_]; }
	bool findKey(KeySym keysym, KeyPlace &place);
	bool isSpare(KeyCode code);
	void writeKeys(const std::map<KeyCode, KeySym> &changes);
	void planFrom(size_t position);
	void tap(const KeyPlace &place);
	void typeKeysym(KeySym keysym);
	void waitUntil(Clock::time_point when);

	Display *display_ = nullptr;
	bool opened_ = false; // an open was tried
	bool haveXkb_ = false;
	int minKeycode_ = 0;
	int maxKeycode_ = 0;
	int perKeycode_ = 0;
	std::vector<KeySym> keymap_;
	std::set<KeyCode> modifierKeys_;
	KeyCode shiftKey_ = 0;

	struct OwnedKey {
		KeySym keysym;
		Clock::time_point lastUsed;
	};
	std::map<KeyCode, OwnedKey> owned_;

	std::vector<KeySym> text_; // keysyms of the text being typed
	size_t position_ = 0;      // next character of text_
	std::unordered_map<KeySym, KeyPlace> plan_;
	bool capsLocked_ = false;
};

X11KeyInjector::~X11KeyInjector()
{
	if (!display_)
		return;
	idle();
	CloseLibraryDisplay(display_);
}

// A connection whose X server has gone is dropped: typing stops, scanning goes on.
bool X11KeyInjector::live()
{
	if (display_ && LibraryDisplayLost(display_)) {
		CloseLibraryDisplay(display_);
		display_ = nullptr;
		owned_.clear();
	}
	return display_ != nullptr;
}

bool X11KeyInjector::ensureDisplay()
{
	if (opened_)
		return live();
	opened_ = true;
	display_ = OpenLibraryDisplay("typing");
	if (!display_) {
		LogOnce(g_displayFailureLogged, "XOpenDisplay failed, codes are not typed");
		return false;
	}
	int event, error, major, minor;
	if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
		CloseLibraryDisplay(display_);
		display_ = nullptr;
		LogOnce(g_displayFailureLogged, "XTEST missing, codes are not typed");
		return false;
	}
	int opcode;
	major = XkbMajorVersion;
	minor = XkbMinorVersion;
	haveXkb_ = XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor);
	XDisplayKeycodes(display_, &minKeycode_, &maxKeycode_);
	shiftKey_ = XKeysymToKeycode(display_, XK_Shift_L);
	if (XModifierKeymap *modifiers = XGetModifierMapping(display_)) {
		for (int i = 0; i < 8 * modifiers->max_keypermod; ++i)
			if (modifiers->modifiermap[i])
				modifierKeys_.insert(modifiers->modifiermap[i]);
		XFreeModifiermap(modifiers);
	}
	return true;
}

void X11KeyInjector::readKeymap()
{
	const int count = maxKeycode_ - minKeycode_ + 1;
	int per = 0;
	KeySym *syms =
	    XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode_), count, &per);
	if (!syms || per < 1) {
		if (syms)
			XFree(syms);
		return; // keep what we knew
	}
	keymap_.assign(syms, syms + static_cast<size_t>(count) * per);
	perKeycode_ = per;
	XFree(syms);
	// A key someone else has remapped meanwhile is no longer ours.
	for (auto it = owned_.begin(); it != owned_.end();) {
		const KeySym *k = keysymsOf(it->first);
		if (k[0] == it->second.keysym)
			++it;
		else
			it = owned_.erase(it);
	}
}

bool X11KeyInjector::findKey(KeySym keysym, KeyPlace &place)
{
	if (keymap_.empty())
		return false;
	for (int code = minKeycode_; code <= maxKeycode_; ++code) {
		if (keysymsOf(code)[0] == keysym) {
			place = {static_cast<KeyCode>(code), false};
			return true;
		}
	}
	if (!shiftKey_ || perKeycode_ < 2)
		return false;
	for (int code = minKeycode_; code <= maxKeycode_; ++code) {
		const KeySym *k = keysymsOf(code);
		KeySym shifted = k[1];
		if (shifted == NoSymbol && k[0] != NoSymbol) {
			// A key with one symbol gives its capital when shifted.
			KeySym lower, upper;
			XConvertCase(k[0], &lower, &upper);
			shifted = upper;
		}
		if (shifted == keysym) {
			place = {static_cast<KeyCode>(code), true};
			return true;
		}
	}
	return false;
}

bool X11KeyInjector::isSpare(KeyCode code)
{
	if (keymap_.empty())
		return false;
	if (modifierKeys_.count(code))
		return false;
	if (owned_.count(code))
		return true;
	const KeySym *k = keysymsOf(code);
	return std::all_of(k, k + perKeycode_, [](KeySym s) { return s == NoSymbol; });
}

// Each run of neighbouring keys in one request, all sent in one burst: keys between the runs are
// left alone, so nothing the server knows about them is rewritten.
void X11KeyInjector::writeKeys(const std::map<KeyCode, KeySym> &changes)
{
	if (changes.empty())
		return;
	for (const auto &[code, keysym] : changes) {
		KeySym *k = keysymsOf(code);
		std::fill(k, k + perKeycode_, NoSymbol);
		// The same symbol in both places, so Shift or Caps Lock cannot change it.
		if (keysym != NoSymbol) {
			k[0] = keysym;
			if (perKeycode_ > 1)
				k[1] = keysym;
		}
	}
	for (auto run = changes.begin(); run != changes.end();) {
		auto end = std::next(run);
		int last = run->first;
		while (end != changes.end() && end->first == last + 1)
			last = (end++)->first;
		XChangeKeyboardMapping(display_, run->first, perKeycode_, keysymsOf(run->first),
		                       last - run->first + 1);
		run = end;
	}
	XSync(display_, False);
}

void X11KeyInjector::waitUntil(Clock::time_point when)
{
	const auto now = Clock::now();
	if (when > now)
		std::this_thread::sleep_for(when - now);
}

// Finds a key for every character of the text from the given position on. Missing ones go to
// spare keys in the order they come; when the spare keys run out, a key whose character comes
// back latest (or never) is taken first, as long as it comes back later than the one it gets.
// Characters left without a key get theirs when they are reached.
void X11KeyInjector::planFrom(size_t position)
{
	readKeymap();
	plan_.clear();
	constexpr size_t kNever = SIZE_MAX;
	std::unordered_map<KeySym, size_t> firstUse;
	std::vector<KeySym> missing;
	for (size_t i = position; i < text_.size(); ++i) {
		const KeySym keysym = text_[i];
		if (!firstUse.emplace(keysym, i).second)
			continue;
		KeyPlace place;
		if (findKey(keysym, place))
			plan_[keysym] = place;
		else
			missing.push_back(keysym);
	}
	if (missing.empty())
		return;

	struct Candidate {
		KeyCode code;
		size_t nextUse;
		Clock::time_point lastUsed;
	};
	std::vector<Candidate> candidates;
	for (int code = minKeycode_; code <= maxKeycode_; ++code) {
		const auto key = static_cast<KeyCode>(code);
		if (!isSpare(key))
			continue;
		const auto owned = owned_.find(key);
		if (owned == owned_.end()) {
			candidates.push_back({key, kNever, Clock::time_point{}});
			continue;
		}
		const auto use = firstUse.find(owned->second.keysym);
		candidates.push_back(
		    {key, use == firstUse.end() ? kNever : use->second, owned->second.lastUsed});
	}
	std::stable_sort(candidates.begin(), candidates.end(),
	                 [](const Candidate &a, const Candidate &b) {
		                 if (a.nextUse != b.nextUse)
			                 return a.nextUse > b.nextUse;
		                 return a.lastUsed < b.lastUsed;
	                 });

	std::map<KeyCode, KeySym> changes;
	Clock::time_point rested{};
	for (size_t i = 0; i < missing.size() && i < candidates.size(); ++i) {
		if (candidates[i].nextUse <= firstUse[missing[i]])
			break;
		if (owned_.count(candidates[i].code))
			rested = std::max(rested, candidates[i].lastUsed + kSpareKeyRest);
		changes[candidates[i].code] = missing[i];
	}
	if (changes.empty()) {
		LogOnce(g_noSpareKeyLogged, "No spare keycode, a character is not typed");
		return;
	}
	waitUntil(rested);
	writeKeys(changes);
	const auto now = Clock::now();
	for (const auto &[code, keysym] : changes)
		owned_[code] = OwnedKey{keysym, now};
	waitUntil(now + std::max(kSettleMin, kSettlePerKey * static_cast<int>(changes.size())));

	plan_.clear();
	for (const auto &[keysym, use] : firstUse) {
		KeyPlace place;
		if (findKey(keysym, place))
			plan_[keysym] = place;
	}
}

void X11KeyInjector::tap(const KeyPlace &place)
{
	if (place.shift) {
		XTestFakeKeyEvent(display_, shiftKey_, True, CurrentTime);
		XSync(display_, False);
	}
	XTestFakeKeyEvent(display_, place.code, True, CurrentTime);
	XSync(display_, False);
	XTestFakeKeyEvent(display_, place.code, False, CurrentTime);
	XSync(display_, False);
	if (place.shift) {
		XTestFakeKeyEvent(display_, shiftKey_, False, CurrentTime);
		XSync(display_, False);
	}
	const auto it = owned_.find(place.code);
	if (it != owned_.end())
		it->second.lastUsed = Clock::now();
}

void X11KeyInjector::typeKeysym(KeySym keysym)
{
	if (position_ >= text_.size() || text_[position_] != keysym) {
		// Not the announced character: typed as a text of its own.
		text_.assign(1, keysym);
		position_ = 0;
		plan_.clear();
	}
	auto it = plan_.find(keysym);
	if (it == plan_.end()) {
		planFrom(position_);
		it = plan_.find(keysym);
	}
	++position_;
	if (it != plan_.end())
		tap(it->second);
}

void X11KeyInjector::beginText(std::u32string_view text)
{
	text_.clear();
	position_ = 0;
	plan_.clear();
	capsLocked_ = false;
	if (!ensureDisplay())
		return;
	for (char32_t c : text)
		text_.push_back(KeysymForCharacter(c));
	// Caps Lock would turn the case of letters; it is off while typing and restored after.
	if (haveXkb_) {
		XkbStateRec state{};
		if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success &&
		    (state.locked_mods & LockMask)) {
			capsLocked_ = true;
			XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
			XSync(display_, False);
		}
	}
	planFrom(0);
}

void X11KeyInjector::typeCharacter(char32_t character)
{
	if (!live())
		return;
	typeKeysym(KeysymForCharacter(character));
}

void X11KeyInjector::endText()
{
	if (live() && capsLocked_) {
		XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
		XSync(display_, False);
	}
	capsLocked_ = false;
	text_.clear();
	plan_.clear();
	position_ = 0;
}

void X11KeyInjector::pressReturn()
{
	if (!ensureDisplay())
		return;
	text_.assign(1, XK_Return);
	position_ = 0;
	planFrom(0);
	typeKeysym(XK_Return);
	text_.clear();
	plan_.clear();
	position_ = 0;
}

void X11KeyInjector::idle()
{
	if (!live() || owned_.empty())
		return;
	Clock::time_point rested{};
	for (const auto &[code, key] : owned_)
		rested = std::max(rested, key.lastUsed + kRestBeforeUndo);
	waitUntil(rested);
	readKeymap(); // leaves out keys that someone else has changed meanwhile
	std::map<KeyCode, KeySym> changes;
	for (const auto &[code, key] : owned_)
		changes[code] = NoSymbol;
	owned_.clear();
	writeKeys(changes);
}

} // namespace

std::unique_ptr<KeyInjector> CreateX11KeyInjector()
{
	return std::make_unique<X11KeyInjector>();
}

} // namespace vimbrel
