// Slot A's frames pass through the pipeline without allocating.
#include "CameraFixture.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "support/AllocationCounter.h"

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

	// Counted on the delivering thread only: the barcode thread's passes are not the frame path.
	int allocations = 0;
	bool delivered = true;
	{
		AllocationCounter counter;
		for (int i = 0; i < 20; ++i)
			delivered = fake.deliver(frame) && delivered;
		allocations = counter.count();
	}
	ASSERT_TRUE(delivered);
	EXPECT_EQ(allocations, 0);
	EXPECT_TRUE(decoder.waitForImageStarting({80, 80, 80}));
}

} // namespace
} // namespace vimbrel::test
