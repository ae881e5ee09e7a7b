// Counts the allocations that the calling thread makes while an AllocationCounter lives.
#pragma once

namespace vimbrel::test {

class AllocationCounter
{
public:
	AllocationCounter();
	~AllocationCounter();
	AllocationCounter(const AllocationCounter &) = delete;
	AllocationCounter &operator=(const AllocationCounter &) = delete;

	int count() const;
};

} // namespace vimbrel::test
