// The output thread: its own message queue, the lists it types and its start and end.
#include "KeyboardOutput.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "CodeTypist.h"
#include "LibraryLog.h"
#include "NeverDestroyed.h"
#include "platform/KeyboardHolder.h"
#include "platform/KeyInjector.h"
#include "platform/ThreadMessageQueue.h"

namespace vimbrel {

namespace {

using SendCodeQueue = ThreadMessageQueue<std::unique_ptr<CodeList>>;

// After this long without a list the injector may undo its temporary key mappings. A receiver
// that is busy looks its key events up later, against the keymap of that moment: a busy
// application (or a loaded machine) easily lags a few hundred milliseconds.
constexpr std::chrono::milliseconds kIdleAfter{1000};
// While one of the host's own windows holds the keyboard, it is asked again this often.
constexpr std::chrono::milliseconds kFocusPoll{50};

// What the output thread and the threads that start and end it share.
//
// The end request cuts the pauses between keys short (whatever SendCharTime says, a close never
// waits on them) and what is still queued is typed without them. A thread that waits for the
// keyboard to leave the host's windows is not waited for: it keeps its lists, types them once
// the keyboard is elsewhere and then ends; a start meanwhile takes it back, so the lists stay in
// order, and only the end at unload drops what it still holds.
class OutputControl
{
public:
	void sleep(int milliseconds)
	{
		std::unique_lock lock(mutex_);
		changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
		                  [this] { return endRequested_ || dropHeld_; });
	}

	// Each end request stands for one end message in the queue.
	void requestEnd(bool dropHeld)
	{
		{
			std::lock_guard lock(mutex_);
			endRequested_ = true;
			dropHeld_ = dropHeld_ || dropHeld;
		}
		changed_.notify_all();
	}

	// A start keeps a thread that has not ended; an end request it had is taken back, and the
	// thread then passes over that end message. False when the thread has ended.
	bool keep()
	{
		std::lock_guard lock(mutex_);
		if (ended_)
			return false;
		if (endRequested_) {
			endRequested_ = false;
			++endsTakenBack_;
		}
		return true;
	}

	// On the thread, at an end message: true when it ends the thread.
	bool endMessageEnds()
	{
		{
			std::lock_guard lock(mutex_);
			if (endsTakenBack_ > 0) {
				--endsTakenBack_;
				return false;
			}
			ended_ = true;
		}
		changed_.notify_all();
		return true;
	}

	void setWaitingForFocus(bool waiting)
	{
		{
			std::lock_guard lock(mutex_);
			waitingForFocus_ = waiting;
		}
		changed_.notify_all();
	}

	bool waitingForFocus()
	{
		std::lock_guard lock(mutex_);
		return waitingForFocus_;
	}

	// Sleeps between two looks at the focus; false when what is held is to be dropped.
	bool focusPoll()
	{
		std::unique_lock lock(mutex_);
		changed_.wait_for(lock, kFocusPoll, [this] { return dropHeld_; });
		return !dropHeld_;
	}

	// After an end request: true once the thread has ended, false when it waits for the focus
	// instead (unless what it holds is dropped, when it always ends at once).
	bool awaitEnd()
	{
		std::unique_lock lock(mutex_);
		changed_.wait(lock, [this] { return ended_ || (waitingForFocus_ && !dropHeld_); });
		return ended_;
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool endRequested_ = false;   /* guarded by mutex_ */
	bool dropHeld_ = false;       /* guarded by mutex_ */
	int endsTakenBack_ = 0;       /* guarded by mutex_ */
	bool waitingForFocus_ = false; /* guarded by mutex_ */
	bool ended_ = false;          /* guarded by mutex_ */
};

// An empty pause means real sleeps that the end request cuts short; no holder, no waiting.
struct KeyOutput {
	KeyInjectorFactory factory = CreateX11KeyInjector;
	PauseFunction pause;
	KeyboardHolderFactory holder = CreateX11KeyboardHolder;
};

// The one output thread of the library. The queue is made before the thread, so neither the
// first list nor the end request can arrive before the thread is able to read it.
struct OutputThread {
	std::shared_ptr<SendCodeQueue> queue;
	std::shared_ptr<OutputControl> control;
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

// Keys wait while the host's own window holds the keyboard: typed there a code would change a
// setting, a Return would close a dialog.
bool WaitWhileHeld(KeyboardHolder &holder, OutputControl &control)
{
	control.setWaitingForFocus(true);
	bool goOn = true;
	do {
		if (!control.focusPoll()) {
			goOn = false;
			break;
		}
	} while (holder.heldByThisProcess());
	control.setWaitingForFocus(false);
	if (!goOn)
		WriteLibraryLog("SendCodeProc -> codes not typed, the keyboard stayed with the program's "
		                "own window");
	return goOn;
}

void SendCodeProc(std::shared_ptr<SendCodeQueue> queue, std::shared_ptr<OutputControl> control,
                  KeyOutput output)
{
	const std::unique_ptr<KeyInjector> injector = output.factory();
	const std::unique_ptr<KeyboardHolder> holder = output.holder ? output.holder() : nullptr;
	PauseFunction pause = output.pause;
	if (!pause)
		pause = [&control](int milliseconds) { control->sleep(milliseconds); };
	KeyboardGate gate;
	if (holder)
		gate = {[&holder] { return holder->heldByThisProcess(); },
		        [&holder, &control] { return WaitWhileHeld(*holder, *control); }};
	CodeTypist typist(*injector, pause, std::move(gate));
	bool typedSinceIdle = false;
	for (;;) {
		std::optional<SendCodeQueue::Message> message;
		if (typedSinceIdle) {
			message = queue->getFor(kIdleAfter);
			if (!message) {
				injector->idle();
				if (holder)
					holder->idle();
				typedSinceIdle = false;
			}
		}
		if (!message)
			message = queue->get();
		if (message->id == WM_SENDCODE_QUIT) {
			if (control->endMessageEnds())
				break;
			continue;
		}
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
	OutputThread &current = record.outputThread;
	if (current.thread.joinable()) {
		// A second open keeps the running thread, so the next close ends the only one there
		// is; so does an open after a close whose thread still waits with lists for the
		// focus, which keeps those lists ahead of the new ones.
		if (current.control->keep()) {
			current.queue->reopen();
			return 0;
		}
		// It typed what it held and ended on its own.
		current.thread.join();
		current = OutputThread{};
	}
	auto queue = std::make_shared<SendCodeQueue>();
	auto control = std::make_shared<OutputControl>();
	try {
		current.thread = std::thread(SendCodeProc, queue, control, record.keyOutput);
	} catch (const std::system_error &) {
		return -1;
	}
	current.queue = std::move(queue);
	current.control = std::move(control);
	return 0;
}

namespace {

void EndSendCodeThread(bool dropHeld)
{
	std::shared_ptr<OutputControl> control;
	{
		OutputRecord &record = Record();
		std::lock_guard lock(record.mutex);
		if (!record.outputThread.thread.joinable())
			return;
		control = record.outputThread.control;
		// Lists posted before this are typed first; any post after it is refused. A queue
		// that refuses already holds the end message of an earlier close.
		if (record.outputThread.queue->postLast(WM_SENDCODE_QUIT))
			control->requestEnd(dropHeld);
		else if (dropHeld)
			control->requestEnd(true);
	}
	if (!control->awaitEnd())
		return; // it waits for the focus with lists: a later start or end takes it over
	OutputThread ending;
	{
		OutputRecord &record = Record();
		std::lock_guard lock(record.mutex);
		if (record.outputThread.control != control)
			return;
		ending = std::move(record.outputThread);
		record.outputThread = OutputThread{};
	}
	ending.thread.join();
}

} // namespace

void StopSendCodeThread()
{
	EndSendCodeThread(false);
}

void StopSendCodeThreadDroppingHeld()
{
	EndSendCodeThread(true);
}

bool SendCodeThreadWaitsForFocus()
{
	std::shared_ptr<OutputControl> control;
	{
		OutputRecord &record = Record();
		std::lock_guard lock(record.mutex);
		control = record.outputThread.control;
	}
	return control && control->waitingForFocus();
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
	record.keyOutput = KeyOutput{std::move(factory), std::move(pause), nullptr};
}

void SetKeyboardHolderForTest(KeyboardHolderFactory holder)
{
	OutputRecord &record = Record();
	std::lock_guard lock(record.mutex);
	record.keyOutput.holder = std::move(holder);
}

void ResetKeyOutputForTest()
{
	OutputRecord &record = Record();
	std::lock_guard lock(record.mutex);
	record.keyOutput = KeyOutput{};
}

} // namespace vimbrel
