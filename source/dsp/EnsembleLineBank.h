#pragma once

#include "dsp/LaneBatch.h"

#include <cstddef>
#include <vector>

namespace zel
{
/** Every delay line of the ensemble, each one channel of the same length. All are pushed once per
    sample, so they share one write position: a chunk's reads come before the ring moves on past its
    pushes, which are written ahead of it. The ensemble reads them in batches (laneBatch), which
    interpolate with the arithmetic of FractionalDelayLine (third-order Lagrange with JUCE's shift
    of the four points), so they give the same samples.

    `reset` clears nothing: the bank counts the samples it moves on by from then on, and a read's
    points older than them weigh as 0 (mendReadsBeforeReset), exactly as cleared lines would give
    them, so a reset costs the same at any sample rate. Lines not pushed to since they were sized
    hold zeros and need no mending.

    Audio thread only, apart from `setMaximumDelayInSamples` (which allocates). */
class EnsembleLineBank
{
public:
    // The lines in order: each voice's left and right line, voice after voice, then the four
    // diffusers.
    static constexpr int chorusLines = 0, lateLines = 20, feedbackLines = 32, wobbleLines = 36, allpassLines = 40,
                         numLines = 44;

    /** The most samples a chunk runs: the ring holds this many more than the longest delay. */
    static constexpr int chunkMaximum = 64;

    /** Sizes every line for delays up to `maxDelaySamples` and clears them. Allocates. */
    void setMaximumDelayInSamples (int maxDelaySamples);

    /** From now on everything pushed before reads as 0. Clears nothing; the write position stays. */
    void reset() noexcept
    {
        if (pushed)
            written = 0;
    }

    /** The samples of memory all lines hold together. */
    long long getMemorySize() const noexcept { return (long long) buffer.size(); }

    /** The lines as the batch reads see them, before this sample's pushes. */
    laneBatch::LineRing ring() const noexcept { return { buffer.data(), mask, newest }; }

    float maximumDelay() const noexcept { return maxDelay; }

    /** Moves every line on by numSamples samples, once their pushes are in (aheadSlot). */
    void advance (int numSamples) noexcept
    {
        newest = (newest - numSamples) & mask;
        written = written + numSamples < writtenLimit ? written + numSamples : writtenLimit;
        pushed = true;
    }

    /** Where a line's sample k samples on from now goes, written ahead of advance. The ring holds
        chunkMaximum samples more than the longest read, so writes ahead never reach a read. */
    float* aheadSlot (int line, int k) noexcept
    {
        return buffer.data() + (std::size_t) line * (std::size_t) stride + ((newest - 1 - k) & mask);
    }

    /** Whether the slots ahead of samples k .. k + count - 1 lie in one run, not round the ring's end. */
    bool runFits (int k, int count) const noexcept { return ((newest - k - count) & mask) <= mask - (count - 1); }

    /** The distance between two lines' slots. */
    int lineLength() const noexcept { return stride; }

    /** True once the lines have moved on since the reset past the oldest point any read takes: every
        read of ring() then finds only samples pushed since. */
    bool holdsEveryRead() const noexcept { return written >= writtenLimit; }

    /** After a batch of reads of ring() (laneBatch::ReadBatch, with the same lines, taps and count):
        each read with a point pushed before the reset is read again with that point as 0. A point
        `age` samples behind the newest before this chunk's advance (negative: a push written ahead)
        counts as pushed before the reset when age >= the samples moved on since. */
    void mendReadsBeforeReset (const int* lineStarts, const laneBatch::ReadTaps& taps, float* reads,
                               int count) const noexcept;

private:
    /** Read i of a batch, its points pushed before the reset weighed as 0. */
    float readSinceReset (int lineStart, const laneBatch::ReadTaps& taps, int i) const noexcept;

    std::vector<float> buffer;
    int length = 0, stride = 0, mask = 0, newest = 0;
    float maxDelay = 3.0f;

    /** Samples moved on by since the reset, counted up to writtenLimit, past the oldest point any
        read takes; and whether the lines have moved on since they were sized (until then they hold
        zeros, which read as they stand). */
    int written = 7, writtenLimit = 7;
    bool pushed = false;
};
} // namespace zel
