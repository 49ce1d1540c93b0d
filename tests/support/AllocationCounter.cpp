#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local size_t allocationCount = 0;
thread_local size_t allocatedBytes = 0;

void* allocate (size_t size)
{
    if (counting)
    {
        ++allocationCount;
        allocatedBytes += size;
    }

    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    if (counting)
    {
        ++allocationCount;
        allocatedBytes += size;
    }

    const auto align = (size_t) alignment;

    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (size_t size)
{
    return allocate (size);
}
void* operator new[] (size_t size)
{
    return allocate (size);
}
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    std::free (p);
}

namespace zel::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount (allocationCount)
    , startBytes (allocatedBytes)
    , wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = wasCounting;
}

size_t ScopedAllocationCounter::allocations() const
{
    return allocationCount - startCount;
}

size_t ScopedAllocationCounter::bytes() const
{
    return allocatedBytes - startBytes;
}
} // namespace zel::test
