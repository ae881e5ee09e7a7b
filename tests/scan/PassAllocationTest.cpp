// Steady passes allocate nothing: the frame path only allocates for codes it newly handles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ScanScenario.h"
#include "Settings.h"

namespace
{

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

} // namespace

// Counting replacements of the global allocation functions; they pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size)
{
	if (g_counting)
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

void quietHost(const char *, int, int)
{
}

int AllocationsOf(ScanScenario &s, int passes)
{
	g_allocations = 0;
	g_counting = true;
	for (int i = 0; i < passes; ++i)
		s.tick();
	g_counting = false;
	return g_allocations;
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
