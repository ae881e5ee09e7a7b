// The per-thread message queue: order, the last message, and waiting with a limit.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/ThreadMessageQueue.h"

namespace vimbrel::test {
namespace {

using namespace std::chrono_literals;
using Queue = ThreadMessageQueue<std::unique_ptr<int>>;

TEST(ThreadMessageQueue, DeliversInOrderAndRefusesAfterTheLastMessage)
{
	Queue queue;
	std::thread poster([&] {
		for (int i = 0; i < 1000; ++i)
			ASSERT_TRUE(queue.post(1, std::make_unique<int>(i)));
		ASSERT_TRUE(queue.postLast(2));
	});
	for (int i = 0; i < 1000; ++i) {
		Queue::Message message = queue.get();
		ASSERT_EQ(message.id, 1u);
		ASSERT_EQ(*message.payload, i);
	}
	EXPECT_EQ(queue.get().id, 2u);
	poster.join();

	// A refused payload stays with the poster.
	auto payload = std::make_unique<int>(7);
	EXPECT_FALSE(queue.post(1, std::move(payload)));
	ASSERT_TRUE(payload);
	EXPECT_EQ(*payload, 7);
	EXPECT_FALSE(queue.postLast(2));
}

TEST(ThreadMessageQueue, WaitWithLimitReturnsNothingOrTheNextMessage)
{
	Queue queue;
	EXPECT_FALSE(queue.getFor(1ms).has_value());
	std::thread poster([&] { queue.post(5, std::make_unique<int>(1)); });
	const auto message = queue.getFor(60s);
	poster.join();
	ASSERT_TRUE(message.has_value());
	EXPECT_EQ(message->id, 5u);
	// Messages never read are freed with the queue (leak checks see it).
	queue.post(6, std::make_unique<int>(2));
}

} // namespace
} // namespace vimbrel::test
