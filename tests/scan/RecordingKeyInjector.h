// A key injector that writes what would be typed, and the pauses, into one shared trace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "platform/KeyInjector.h"
#include "platform/TextCodec.h"

namespace vimbrel::test {

// The trace: characters as UTF-8, Enter as "\n", a pause of N ms as "[N]".
class KeyTrace
{
public:
	void add(const std::string &text)
	{
		{
			std::lock_guard lock(mutex_);
			trace_ += text;
		}
		changed_.notify_all();
	}
	void addEvent(const std::string &name)
	{
		{
			std::lock_guard lock(mutex_);
			events_ += name + ";";
		}
		changed_.notify_all();
	}
	std::string take()
	{
		std::lock_guard lock(mutex_);
		return std::exchange(trace_, {});
	}
	std::string events()
	{
		std::lock_guard lock(mutex_);
		return events_;
	}
	// True when the event list came to hold the given text within the time.
	bool waitForEvent(const std::string &name, std::chrono::seconds timeout)
	{
		std::unique_lock lock(mutex_);
		return changed_.wait_for(lock, timeout,
		                         [&] { return events_.find(name) != std::string::npos; });
	}
	// Set when characters arrived that their text had not announced.
	void fault(const std::string &what) { addEvent("FAULT " + what); }

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	std::string trace_;  /* guarded by mutex_ */
	std::string events_; /* guarded by mutex_ */
};

class RecordingKeyInjector final : public KeyInjector
{
public:
	explicit RecordingKeyInjector(KeyTrace &trace) : trace_(trace)
	{
		trace_.addEvent("create");
	}
	~RecordingKeyInjector() override { trace_.addEvent("destroy"); }

	void beginText(std::u32string_view text) override
	{
		if (inText_)
			trace_.fault("nested text");
		inText_ = true;
		announced_ = text;
		next_ = 0;
	}
	void typeCharacter(char32_t c) override
	{
		if (!inText_ || next_ >= announced_.size() || announced_[next_] != c)
			trace_.fault("unannounced character");
		++next_;
		trace_.add(Utf16ToUtf8(ToUtf16(c)));
	}
	// A text may end before its last character when typing has to wait; what is left of it
	// then comes as a text of its own.
	void endText() override
	{
		if (!inText_)
			trace_.fault("text ended twice");
		inText_ = false;
	}
	void pressReturn() override
	{
		if (inText_)
			trace_.fault("Enter inside a text");
		trace_.add("\n");
	}
	void idle() override { trace_.addEvent("idle"); }

private:
	static std::u16string ToUtf16(char32_t c)
	{
		if (c < 0x10000)
			return std::u16string(1, static_cast<char16_t>(c));
		c -= 0x10000;
		return {static_cast<char16_t>(0xD800 + (c >> 10)),
		        static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
	}

	KeyTrace &trace_;
	std::u32string announced_;
	size_t next_ = 0;
	bool inText_ = false;
};

} // namespace vimbrel::test
