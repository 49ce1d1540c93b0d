/*
 * Replaces the global operator new and delete forms, so that test helpers can watch the current
 * thread's heap use. Every allocation goes through allocate or allocateAligned. These bump
 * thread-local count and byte totals while a ScopedAllocationCounter is alive, and append the
 * block to a recorder's preallocated array while a ScopedHeapBlockRecorder is recording. Every
 * delete goes through release, which drops the block from that array before freeing it. As a
 * result, a stopped recorder holds only the blocks still live. HeapSnapshot copies those blocks'
 * bytes so that a later call can count how many of them changed.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local size_t allocationCount = 0;
thread_local size_t allocatedBytes = 0;

// The heap block recorder of this thread: a fixed array, so that recording never allocates.
using Block = zel::test::ScopedHeapBlockRecorder::Block;
thread_local Block* recordedBlocks = nullptr;
thread_local size_t numRecordedBlocks = 0;
thread_local bool recordLost = false;

// Does nothing unless a recorder has set recordedBlocks; once maxBlocks entries are taken, further
// blocks are dropped and recordLost marks the record incomplete.
void record (void* p, size_t size) noexcept
{
    if (recordedBlocks == nullptr)
        return;

    if (numRecordedBlocks < zel::test::ScopedHeapBlockRecorder::maxBlocks)
        recordedBlocks[numRecordedBlocks++] = { static_cast<const unsigned char*> (p), size };
    else
        recordLost = true;
}

void release (void* p) noexcept
{
    if (recordedBlocks != nullptr && p != nullptr)
    {
        for (size_t i = 0; i < numRecordedBlocks; ++i)
        {
            if (recordedBlocks[i].address == p)
            {
                // The last entry fills the hole, so removal needs no shifting, at the cost of
                // entry order.
                recordedBlocks[i] = recordedBlocks[--numRecordedBlocks];
                break;
            }
        }
    }

    // Frees the block whether or not it was recorded.
    std::free (p);
}

void* allocate (size_t size)
{
    if (counting)
    {
        ++allocationCount;
        allocatedBytes += size;
    }

    // Zero-byte requests get one byte, because malloc(0) may return null, which would be taken as
    // failure; the recorded size stays 0.
    if (void* p = std::malloc (size == 0 ? 1 : size))
    {
        record (p, size);
        return p;
    }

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

    // aligned_alloc needs a size that is a multiple of the alignment: with alignment 64 and size
    // 100, (100 + 63) / 64 * 64 = 128, while the recorded size stays 100.
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
    {
        record (p, size);
        return p;
    }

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
    // Turns the bad_alloc from allocate into the null return the nothrow forms promise.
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
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
void operator delete (void* p, size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    release (p);
}

namespace zel::test
{
// The totals are never reset; each counter keeps their starting values and reports differences.
// Counters can therefore nest, and each one restores the previous counting flag when it ends.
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

ScopedHeapBlockRecorder::ScopedHeapBlockRecorder()
{
    // Allocated before recording starts, so the recorder's own array is not among the blocks.
    recorded.resize (maxBlocks);
    recordedBlocks = recorded.data();
    numRecordedBlocks = 0;
    recordLost = false;
    recording = true;
}

ScopedHeapBlockRecorder::~ScopedHeapBlockRecorder()
{
    stop();
}

void ScopedHeapBlockRecorder::stop()
{
    if (! recording)
        return;

    recording = false;
    const size_t count = numRecordedBlocks;
    lost = recordLost;
    // Detaches the array before resizing, so frees made from here on no longer edit it; shrinking
    // to count keeps only the entries of still-live blocks.
    recordedBlocks = nullptr;
    recorded.resize (count);
}

// Copies the list and each block's current bytes; every address must still be allocated whenever
// bytesChanged later reads it.
HeapSnapshot::HeapSnapshot (const std::vector<ScopedHeapBlockRecorder::Block>& toCopy)
    : blocks (toCopy)
{
    copies.reserve (blocks.size());

    for (const auto& b : blocks)
        copies.emplace_back (b.address, b.address + b.size);
}

size_t HeapSnapshot::bytesChanged() const
{
    size_t changed = 0;

    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t k = 0; k < blocks[i].size; ++k)
            changed += blocks[i].address[k] != copies[i][k] ? 1 : 0;

    return changed;
}

size_t HeapSnapshot::bytesTotal() const
{
    size_t total = 0;

    for (const auto& b : blocks)
        total += b.size;

    return total;
}
} // namespace zel::test
