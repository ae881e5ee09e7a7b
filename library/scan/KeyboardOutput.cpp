// The output thread: its own message queue, the lists it types and its start and end.
#include "KeyboardOutput.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "CodeTypist.h"
#include "NeverDestroyed.h"
#include "platform/KeyInjector.h"
#include "platform/ThreadMessageQueue.h"

namespace vimbrel {

namespace {

using SendCodeQueue = ThreadMessageQueue<std::unique_ptr<CodeList>>;

// After this long without a list the injector may undo its temporary key mappings. A receiver
// that is busy looks its key events up later, against the keymap of that moment: a busy
// application (or a loaded machine) easily lags a few hundred milliseconds.
constexpr std::chrono::milliseconds kIdleAfter{1000};

// Raised by the end request: the pauses between keys end at once (whatever SendCharTime says,
// a close never waits on them) and what is still queued is typed without them.
class StopSignal
{
public:
	void raise()
	{
		{
			std::lock_guard lock(mutex_);
			raised_ = true;
		}
		changed_.notify_all();
	}
	void sleep(int milliseconds)
	{
		std::unique_lock lock(mutex_);
		changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
		                  [this] { return raised_; });
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool raised_ = false; /* guarded by mutex_ */
};

// An empty pause means real sleeps that the end request cuts short.
struct KeyOutput {
	KeyInjectorFactory factory = CreateX11KeyInjector;
	PauseFunction pause;
};

// The one output thread of the library. The queue is made before the thread, so neither the
// first list nor the end request can arrive before the thread is able to read it.
struct OutputThread {
	std::shared_ptr<SendCodeQueue> queue;
	std::shared_ptr<StopSignal> stop;
	std::thread thread;
};

struct OutputRecord {
	std::mutex mutex;
	OutputThread outputThread; /* guarded by mutex */
	KeyOutput keyOutput;       /* guarded by mutex */
};

// Never destroyed: a host that exits without a close must not run into the destructor of a
// thread that still runs (the process ends it, as it ends every other thread).
OutputRecord &Record()
{
	static NeverDestroyed<OutputRecord> record;
	return record.get();
}

void SendCodeProc(std::shared_ptr<SendCodeQueue> queue, std::shared_ptr<StopSignal> stop,
                  KeyOutput output)
{
	const std::unique_ptr<KeyInjector> injector = output.factory();
	PauseFunction pause = output.pause;
	if (!pause)
		pause = [&stop](int milliseconds) { stop->sleep(milliseconds); };
	CodeTypist typist(*injector, pause);
	bool typedSinceIdle = false;
	for (;;) {
		std::optional<SendCodeQueue::Message> message;
		if (typedSinceIdle) {
			message = queue->getFor(kIdleAfter);
			if (!message) {
				injector->idle();
				typedSinceIdle = false;
			}
		}
		if (!message)
			message = queue->get();
		if (message->id == WM_SENDCODE_QUIT)
			break;
		if (message->id == WM_SENDCODE && message->payload) {
			typist.SendCodeList(*message->payload);
			typedSinceIdle = true;
		}
		// The list and its strings are freed with the message.
	}
}

} // namespace

int StartSendCodeThread()
{
	OutputRecord &record = Record();
	std::lock_guard lock(record.mutex);
	// A second open keeps the running thread, so the next close ends the only one there is.
	if (record.outputThread.thread.joinable())
		return 0;
	auto queue = std::make_shared<SendCodeQueue>();
	auto stop = std::make_shared<StopSignal>();
	try {
		record.outputThread.thread =
		    std::thread(SendCodeProc, queue, stop, record.keyOutput);
	} catch (const std::system_error &) {
		return -1;
	}
	record.outputThread.queue = std::move(queue);
	record.outputThread.stop = std::move(stop);
	return 0;
}

void StopSendCodeThread()
{
	OutputThread ending;
	{
		OutputRecord &record = Record();
		std::lock_guard lock(record.mutex);
		if (!record.outputThread.thread.joinable())
			return;
		ending = std::move(record.outputThread);
		record.outputThread = OutputThread{};
	}
	// Lists posted before this are typed first; any post after it is refused.
	ending.queue->postLast(WM_SENDCODE_QUIT);
	ending.stop->raise();
	ending.thread.join();
}

bool PostSendCodeList(std::unique_ptr<CodeList> list)
{
	std::shared_ptr<SendCodeQueue> queue;
	{
		OutputRecord &record = Record();
		std::lock_guard lock(record.mutex);
		queue = record.outputThread.queue;
	}
	return queue && queue->post(WM_SENDCODE, std::move(list));
}

void SetKeyOutputForTest(KeyInjectorFactory factory, std::function<void(int milliseconds)> pause)
{
	OutputRecord &record = Record();
	std::lock_guard lock(record.mutex);
	record.keyOutput = KeyOutput{std::move(factory), std::move(pause)};
}

void ResetKeyOutputForTest()
{
	OutputRecord &record = Record();
	std::lock_guard lock(record.mutex);
	record.keyOutput = KeyOutput{};
}

} // namespace vimbrel
