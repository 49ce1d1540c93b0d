#pragma once

#include <cstddef>
#include <vector>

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

/** Records the heap blocks the current thread allocates while an instance is alive and that are
    still allocated when it ends (at most maxBlocks): for tests of what a unit does to the memory it
    allocated. */
class ScopedHeapBlockRecorder
{
public:
    struct Block
    {
        const unsigned char* address;
        size_t size;
    };

    static constexpr size_t maxBlocks = 8192;

    ScopedHeapBlockRecorder();
    ~ScopedHeapBlockRecorder();

    /** Stops recording early. */
    void stop();

    /** The blocks recorded and still allocated; valid while their owner keeps them. */
    const std::vector<Block>& blocks() const { return recorded; }

    /** Whether more blocks came than the recorder could hold. */
    bool overflowed() const { return lost; }

private:
    std::vector<Block> recorded;
    bool lost = false, recording = false;
};

/** A copy of the contents of some heap blocks, and how many of their bytes have changed since. */
class HeapSnapshot
{
public:
    explicit HeapSnapshot (const std::vector<ScopedHeapBlockRecorder::Block>& blocks);

    size_t bytesChanged() const;
    size_t bytesTotal() const;

private:
    std::vector<ScopedHeapBlockRecorder::Block> blocks;
    std::vector<std::vector<unsigned char>> copies;
};

/** What a unit's reset does to the memory its prepare allocates, in bytes of those heap blocks: the
    share a fill (a render that fills its lines) changed and the share the reset then changed. */
struct ResetFootprint
{
    size_t changedByFill = 0, changedByReset = 0, total = 0;
    /** False when prepare allocated more blocks than could be recorded. */
    bool complete = false;
};

/** Runs prepare while recording the heap blocks it allocates, then fill, then reset. */
template <typename Prepare, typename Fill, typename Reset>
ResetFootprint measureResetFootprint (Prepare&& prepare, Fill&& fill, Reset&& reset)
{
    ScopedHeapBlockRecorder recorder;
    prepare();
    recorder.stop();

    ResetFootprint footprint;
    footprint.complete = ! recorder.overflowed();
    const HeapSnapshot prepared (recorder.blocks());
    fill();
    footprint.changedByFill = prepared.bytesChanged();

    const HeapSnapshot filled (recorder.blocks());
    reset();
    footprint.changedByReset = filled.bytesChanged();
    footprint.total = filled.bytesTotal();
    return footprint;
}
} // namespace zel::test
