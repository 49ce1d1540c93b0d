#pragma once

#include <cstddef>

namespace zel::test
{
/** Counts heap allocations made by the current thread while an instance is alive. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    size_t allocations() const;
    size_t bytes() const;

private:
    size_t startCount, startBytes;
    bool wasCounting;
};
} // namespace zel::test
