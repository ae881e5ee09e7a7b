// Steady passes allocate nothing: the frame path only allocates for codes it newly handles.
#include <gtest/gtest.h>

#include "ScanScenario.h"
#include "Settings.h"
#include "support/AllocationCounter.h"

namespace vimbrel::test
{
namespace
{

void quietHost(const char *, int, int)
{
}

int AllocationsOf(ScanScenario &s, int passes)
{
	AllocationCounter counter;
	for (int i = 0; i < passes; ++i)
		s.tick();
	return counter.count();
}

TEST(PassAllocation, SteadyPassesAllocateNothing)
{
	for (int mode = 0; mode < 3; ++mode) {
		SCOPED_TRACE(mode);
		ScanScenario s;
		g_settings.decodeCallBack = quietHost;
		g_settings.storeStatusCallBack = nullptr;
		g_settings.PlayVoice = 0;
		g_settings.StoreMode = mode == 2 ? 1 : 0;
		g_settings.SameCodeCheckType = mode == 1 ? 1 : 0;

		// The same codes stay in view: after the first passes nothing new is handled.
		s.viewCodes(CodesOf("ABC"));
		EXPECT_GT(AllocationsOf(s, 1), 0); // new codes are copied into the lists
		s.ticks(4);
		EXPECT_EQ(AllocationsOf(s, 20), 0);

		// Nothing in view, the empty batch ending again at every pass.
		s.viewNothing();
		s.ticks(10);
		EXPECT_EQ(AllocationsOf(s, 20), 0);
	}
}

} // namespace
} // namespace vimbrel::test
