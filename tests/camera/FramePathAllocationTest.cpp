// Slot A's frames pass through the pipeline without allocating.
#include <atomic>
#include <cstdlib>
#include <new>

#include "CameraFixture.h"
#include "Settings.h"
#include "Vimbrel.h"

namespace
{

// Counted on the delivering thread only: the barcode thread's passes are not the frame path.
thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size)
{
	if (t_counting)
		++g_allocations;
	if (void *memory = std::malloc(size ? size : 1))
		return memory;
	throw std::bad_alloc();
}

void operator delete(void *memory) noexcept
{
	std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
	std::free(memory);
}
#pragma GCC diagnostic pop

namespace vimbrel::test
{
namespace
{

using FramePathAllocation = CameraTest;

TEST_F(FramePathAllocation, FramesAllocateNothing)
{
	oneScanner({{kFourccMjpg, 1280, 720}});
	g_settings.cam_width = 1280;
	g_settings.cam_height = 720;
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	const std::vector<uint8_t> frame = Frame(1280, 720, 40, 80, 120);

	g_allocations = 0;
	t_counting = true;
	bool delivered = true;
	for (int i = 0; i < 20; ++i)
		delivered = fake.deliver(frame) && delivered;
	t_counting = false;
	ASSERT_TRUE(delivered);
	EXPECT_EQ(g_allocations, 0);
	EXPECT_TRUE(decoder.waitForImageStarting({80, 80, 80}));
}

} // namespace
} // namespace vimbrel::test
