#include "support/PageWriteCounter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TEST_ASAN 1
#endif
#endif

#if defined(__linux__) && ! defined(ZEL_TEST_ASAN)
#define ZEL_TEST_PAGE_WRITES 1
#endif

namespace
{
bool active = false;

#if ZEL_TEST_PAGE_WRITES
struct Range
{
    uintptr_t begin, end;
};

// What the fault handler uses: fixed tables, filled before any page is protected.
constexpr size_t maxRanges = 1 << 16;
std::array<Range, maxRanges> ranges;
size_t numRanges = 0;
uintptr_t pageBytes = 4096;

// The pages let through since they were last protected; past the table's end, all of them are
// protected again.
constexpr size_t maxOpened = 1 << 18;
std::array<uintptr_t, maxOpened> opened;
std::atomic<size_t> numOpened { 0 };
std::atomic<bool> counting { false };
std::atomic<size_t> pagesWritten { 0 };
struct sigaction previousAction;

bool isRecorded (uintptr_t address) noexcept
{
    const Range* const first = ranges.data();
    const Range* const r = std::upper_bound (first, first + numRanges, address,
                                             [] (uintptr_t a, const Range& range) { return a < range.begin; });
    return r != first && address < (r - 1)->end;
}

void onFault (int, siginfo_t* info, void*)
{
    const auto address = reinterpret_cast<uintptr_t> (info->si_addr);

    if (! isRecorded (address))
    {
        // A real fault, for whoever handled them before: the faulting access runs again.
        sigaction (SIGSEGV, &previousAction, nullptr);
        return;
    }

    const auto page = address & ~(pageBytes - 1);
    mprotect (reinterpret_cast<void*> (page), pageBytes, PROT_READ | PROT_WRITE);

    if (const size_t k = numOpened.fetch_add (1); k < maxOpened)
        opened[k] = page;

    if (counting)
        pagesWritten.fetch_add (1);
}

/** True when every recorded page took the protection; a range the heap has since given back in
    part is done page by page. */
bool protectAll (int protection) noexcept
{
    bool all = true;

    for (size_t i = 0; i < numRanges; ++i)
    {
        if (mprotect (reinterpret_cast<void*> (ranges[i].begin), ranges[i].end - ranges[i].begin, protection) == 0)
            continue;

        all = false;

        for (auto page = ranges[i].begin; page < ranges[i].end; page += pageBytes)
            mprotect (reinterpret_cast<void*> (page), pageBytes, protection);
    }

    return all;
}

/** Protects again the pages let through since the last call. */
void closeOpenedPages() noexcept
{
    const size_t n = numOpened.exchange (0);

    if (n > maxOpened)
        protectAll (PROT_READ);
    else
        for (size_t k = 0; k < n; ++k)
            mprotect (reinterpret_cast<void*> (opened[k]), pageBytes, PROT_READ);
}

/** The private anonymous read-write mappings and the heap, where heap blocks live, read without
    touching the heap (a buffer of its own would show up as a new mapping). */
size_t readHeapMappings (Range* out, size_t capacity) noexcept
{
    static char text[1 << 20];
    const int fd = open ("/proc/self/maps", O_RDONLY);

    if (fd < 0)
        return 0;

    size_t length = 0;

    for (ssize_t n; length < sizeof (text) - 1 && (n = read (fd, text + length, sizeof (text) - 1 - length)) > 0;)
        length += (size_t) n;

    close (fd);
    text[length] = 0;
    size_t count = 0;

    for (char* line = text; *line != 0 && count < capacity;)
    {
        char* const next = std::strchr (line, '\n');

        if (next != nullptr)
            *next = 0;

        // "begin-end perms offset dev inode path"
        unsigned long begin = 0, end = 0, inode = 0;
        char permissions[8] {}, path[64] {};
        const int fields = std::sscanf (line, "%lx-%lx %7s %*s %*s %lu %63s", &begin, &end, permissions, &inode, path);

        if (fields >= 4 && std::strcmp (permissions, "rw-p") == 0 && inode == 0
            && (fields == 4 || std::strcmp (path, "[heap]") == 0))
            out[count++] = { begin, end };

        line = next != nullptr ? next + 1 : line + std::strlen (line);
    }

    return count;
}

/** The parts of after that lie in no range of before, in address order. */
std::vector<Range> newRanges (const Range* before, size_t numBefore, const Range* after, size_t numAfter)
{
    std::vector<Range> result;

    for (size_t i = 0; i < numAfter; ++i)
    {
        auto r = after[i];

        for (size_t k = 0; k < numBefore; ++k)
        {
            const auto& old = before[k];

            if (old.end <= r.begin || old.begin >= r.end)
                continue;

            if (old.begin > r.begin)
                result.push_back ({ r.begin, old.begin });

            r.begin = std::min (r.end, old.end);
        }

        if (r.begin < r.end)
            result.push_back (r);
    }

    std::sort (result.begin(), result.end(), [] (const Range& a, const Range& b) { return a.begin < b.begin; });
    return result;
}
#endif
} // namespace

namespace zel::test
{
PageWriteCounter::PageWriteCounter()
{
    if (active)
        throw std::logic_error ("one PageWriteCounter at a time");

    active = true;

#if ZEL_TEST_PAGE_WRITES
    numRanges = 0;
    numOpened = 0;
    pageBytes = pageSize();
#endif
}

PageWriteCounter::~PageWriteCounter()
{
#if ZEL_TEST_PAGE_WRITES
    protectAll (PROT_READ | PROT_WRITE);
    numOpened = 0;

    if (numRanges > 0)
        sigaction (SIGSEGV, &previousAction, nullptr);

    numRanges = 0;
#endif

    active = false;
}

bool PageWriteCounter::isAvailable() noexcept
{
#if ZEL_TEST_PAGE_WRITES
    return true;
#else
    return false;
#endif
}

size_t PageWriteCounter::pageSize() noexcept
{
#if defined(__linux__)
    return (size_t) sysconf (_SC_PAGESIZE);
#else
    return 4096;
#endif
}

void PageWriteCounter::record (const std::function<void()>& allocate)
{
#if ZEL_TEST_PAGE_WRITES
    if (numRanges > 0)
        throw std::logic_error ("one recording per counter");

    // Every block of a page or more in a mapping of its own, from now on.
    mallopt (M_MMAP_THRESHOLD, (int) pageSize());

    static std::array<Range, maxRanges> before, after;
    const size_t numBefore = readHeapMappings (before.data(), before.size());
    allocate();
    const size_t numAfter = readHeapMappings (after.data(), after.size());
    const auto added = newRanges (before.data(), numBefore, after.data(), numAfter);

    numRanges = std::min (added.size(), maxRanges);
    std::copy_n (added.begin(), numRanges, ranges.begin());

    // From here on the recorded pages are written only through the handler.
    struct sigaction action
    {
    };
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset (&action.sa_mask);
    sigaction (SIGSEGV, &action, &previousAction);

    if (! protectAll (PROT_READ))
        throw std::runtime_error ("the recorded pages cannot be protected");
#else
    allocate();
#endif
}

size_t PageWriteCounter::getRecordedBytes() const noexcept
{
    size_t bytes = 0;

#if ZEL_TEST_PAGE_WRITES
    for (size_t i = 0; i < numRanges; ++i)
        bytes += ranges[i].end - ranges[i].begin;
#endif

    return bytes;
}

size_t PageWriteCounter::countPagesWritten (const std::function<void()>& f)
{
#if ZEL_TEST_PAGE_WRITES
    closeOpenedPages();
    pagesWritten = 0;
    counting = true;
    f();
    counting = false;
    return pagesWritten;
#else
    f();
    return 0;
#endif
}
} // namespace zel::test
