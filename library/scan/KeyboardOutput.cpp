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

std::mutex g_outputMutex;
OutputThread g_outputThread; /* guarded by g_outputMutex */
KeyOutput g_keyOutput;       /* guarded by g_outputMutex */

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
	std::lock_guard lock(g_outputMutex);
	// A second open keeps the running thread, so the next close ends the only one there is.
	if (g_outputThread.thread.joinable())
		return 0;
	auto queue = std::make_shared<SendCodeQueue>();
	try {
		g_outputThread.thread = std::thread(SendCodeProc, queue, g_keyOutput);
	} catch (const std::system_error &) {
		return -1;
	}
	g_outputThread.queue = std::move(queue);
	return 0;
}

void StopSendCodeThread()
{
	OutputThread ending;
	{
		std::lock_guard lock(g_outputMutex);
		if (!g_outputThread.thread.joinable())
			return;
		ending = std::move(g_outputThread);
		g_outputThread = OutputThread{};
	}
	// Lists posted before this are typed first; any post after it is refused.
	ending.queue->postLast(WM_SENDCODE_QUIT);
	ending.thread.join();
}

bool PostSendCodeList(std::unique_ptr<CodeList> list)
{
	std::shared_ptr<SendCodeQueue> queue;
	{
		std::lock_guard lock(g_outputMutex);
		queue = g_outputThread.queue;
	}
	return queue && queue->post(WM_SENDCODE, std::move(list));
}

void SetKeyOutputForTest(KeyInjectorFactory factory, std::function<void(int milliseconds)> pause)
{
	std::lock_guard lock(g_outputMutex);
	g_keyOutput = KeyOutput{std::move(factory), std::move(pause)};
}

void ResetKeyOutputForTest()
{
	std::lock_guard lock(g_outputMutex);
	g_keyOutput = KeyOutput{};
}

} // namespace vimbrel
