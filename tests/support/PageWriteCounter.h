#pragma once

#include <cstddef>
#include <functional>

namespace zel::test
{
/** Counts the memory pages a piece of code writes to, among the pages the heap took from the
    system while the counter was recording: what a processor's construction and prepare allocate,
    for example. The recorded pages are write-protected; the first write to each is caught,
    counted and let through, and the pages written are protected again before the next count.

    Linux only, and not under AddressSanitizer (its allocator and fault handler are its own):
    isAvailable says so. One counter at a time. */
class PageWriteCounter
{
public:
    PageWriteCounter();
    ~PageWriteCounter();

    static bool isAvailable() noexcept;
    static size_t pageSize() noexcept;

    /** Runs allocate and records the pages the heap took meanwhile; every block of a page or more
        gets pages of its own. */
    void record (const std::function<void()>& allocate);

    /** The bytes of the recorded pages. */
    size_t getRecordedBytes() const noexcept;

    /** Runs f and returns how many of the recorded pages it wrote to. */
    size_t countPagesWritten (const std::function<void()>& f);

private:
    PageWriteCounter (const PageWriteCounter&) = delete;
    PageWriteCounter& operator= (const PageWriteCounter&) = delete;
};
} // namespace zel::test
