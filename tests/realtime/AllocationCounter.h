#pragma once

#include <atomic>

namespace cadenzor::test
{
/** Counts heap allocations made by the calling thread while a scope is open. Backed by the
    replacement operator new / malloc family in AllocationCounter.cpp. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    long count() const;

    /** False in sanitizer builds, whose allocator must not be replaced; counts read 0 there. */
    static bool isAvailable();

private:
    long start;
};
} // namespace cadenzor::test
