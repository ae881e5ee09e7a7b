// A thread's own message queue: made before its thread starts, so no post can miss the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vimbrel {

// Messages come out in the order they were posted. Once the last message (usually the end
// request) is in, the queue refuses further posts, so nothing is accepted that the thread will
// never read. Messages still inside when the queue is destroyed are freed with it.
template <typename Payload> class ThreadMessageQueue
{
public:
	struct Message {
		unsigned id = 0;
		Payload payload{};
	};

	ThreadMessageQueue() = default;
	ThreadMessageQueue(const ThreadMessageQueue &) = delete;
	ThreadMessageQueue &operator=(const ThreadMessageQueue &) = delete;

	// The payload is moved in only when the post succeeds; on false it stays with the caller.
	bool post(unsigned id, Payload &&payload = Payload{})
	{
		return push(id, std::move(payload), false);
	}

	// Posts a message behind which nothing more is accepted; false when the queue was closed.
	bool postLast(unsigned id, Payload &&payload = Payload{})
	{
		return push(id, std::move(payload), true);
	}

	// Takes posts again after a last message; what is queued stays in its order.
	void reopen()
	{
		std::lock_guard lock(mutex_);
		closed_ = false;
	}

	// Waits without limit for the next message.
	Message get()
	{
		std::unique_lock lock(mutex_);
		ready_.wait(lock, [this] { return !messages_.empty(); });
		return popLocked();
	}

	// Waits at most the given time; nothing when no message came.
	std::optional<Message> getFor(std::chrono::milliseconds timeout)
	{
		std::unique_lock lock(mutex_);
		if (!ready_.wait_for(lock, timeout, [this] { return !messages_.empty(); }))
			return std::nullopt;
		return popLocked();
	}

private:
	bool push(unsigned id, Payload &&payload, bool last)
	{
		{
			std::lock_guard lock(mutex_);
			if (closed_)
				return false;
			messages_.push_back(Message{id, std::move(payload)});
			closed_ = last;
		}
		ready_.notify_one();
		return true;
	}

	Message popLocked()
	{
		Message message = std::move(messages_.front());
		messages_.pop_front();
		return message;
	}

	std::mutex mutex_;
	std::condition_variable ready_;
	std::deque<Message> messages_; /* guarded by mutex_ */
	bool closed_ = false;          /* guarded by mutex_ */
};

} // namespace vimbrel
