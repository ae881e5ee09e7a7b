// Replacements of the global allocation functions that count on the threads asking for it.
// Linked only into the tests that use AllocationCounter.
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local int t_allocations = 0;

} // namespace

// They pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size)
{
	if (t_counting)
		++t_allocations;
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

namespace vimbrel::test {

AllocationCounter::AllocationCounter()
{
	t_allocations = 0;
	t_counting = true;
}

AllocationCounter::~AllocationCounter()
{
	t_counting = false;
}

int AllocationCounter::count() const
{
	return t_allocations;
}

} // namespace vimbrel::test
