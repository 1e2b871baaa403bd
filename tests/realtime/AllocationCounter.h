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

private:
    long start;
};
} // namespace cadenzor::test
