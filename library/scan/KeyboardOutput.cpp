// The output thread: its own message queue, the lists it types and its start and end.
#include "KeyboardOutput.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "CodeTypist.h"
#include "platform/KeyInjector.h"
#include "platform/ThreadMessageQueue.h"

namespace vimbrel {

namespace {

using SendCodeQueue = ThreadMessageQueue<std::unique_ptr<CodeList>>;

// After this long without a list the injector may undo its temporary key mappings.
constexpr std::chrono::milliseconds kIdleAfter{200};

void SleepMs(int milliseconds)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

struct KeyOutput {
	KeyInjectorFactory factory = CreateX11KeyInjector;
	PauseFunction pause = SleepMs;
};

// The one output thread of the library. The queue is made before the thread, so neither the
// first list nor the end request can arrive before the thread is able to read it.
struct OutputThread {
	std::shared_ptr<SendCodeQueue> queue;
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
	static OutputRecord *record = new OutputRecord;
	return *record;
}

void SendCodeProc(std::shared_ptr<SendCodeQueue> queue, KeyOutput output)
{
	const std::unique_ptr<KeyInjector> injector = output.factory();
	CodeTypist typist(*injector, output.pause);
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
	try {
		record.outputThread.thread = std::thread(SendCodeProc, queue, record.keyOutput);
	} catch (const std::system_error &) {
		return -1;
	}
	record.outputThread.queue = std::move(queue);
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
