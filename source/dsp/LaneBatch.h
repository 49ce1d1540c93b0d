#pragma once

namespace zel::laneBatch
{
/** The lane width the LFO batches are padded to: arrays hold at least `count` rounded up to it, and the
    values past `count` are worked out too (any finite values will do; their results are left). */
constexpr int padding = 4;

/** Rounds a count up to the padding. */
constexpr int paddedCount (int count) noexcept
{
    return (count + padding - 1) / padding * padding;
}

/** sinOfRadians of `count` angles in its range, -3 pi .. 5 pi: each result has its bits exactly. */
using SineBatch = void (*) (const float* angles, float* sines, int count) noexcept;

/** tanhOfLfo of `count` values: each result has its bits exactly. */
using TanhBatch = void (*) (const float* values, float* results, int count) noexcept;

/** ensemble::tanhOfSample of `count` values: each result has its bits exactly. */
using SaturatorBatch = void (*) (const float* values, float* results, int count) noexcept;

/** The reads' padding: their arrays hold at least `count` rounded up to it (values past `count`
    are worked out too, from any finite delays; their results are left). */
constexpr int readPadding = 8;

/** Rounds a count of reads up to their padding. */
constexpr int paddedReadCount (int count) noexcept
{
    return (count + readPadding - 1) / readPadding * readPadding;
}

/** Where a batch of third-order Lagrange reads puts its taps, part by part (as in
    FractionalDelayLine::LagrangeTap). */
struct TapArrays
{
    int* whole;
    float* frac;
    float* c1;
    float* c2;
    float* c3;
    float* c4;
};

/** The taps a batch of reads takes, part by part. */
struct ReadTaps
{
    const int* whole;
    const float* frac;
    const float* c1;
    const float* c2;
    const float* c3;
    const float* c4;

    /** The taps from the i-th on. */
    ReadTaps from (int i) const noexcept { return { whole + i, frac + i, c1 + i, c2 + i, c3 + i, c4 + i }; }
};

/** How a batch turns delays in ms into reads of lines pushed after the reads: times samplesPerMs,
    limited to 1 .. maxReadSamples (a NaN reads 1), less the one sample the coming push adds,
    limited to 0 .. maxDelay. */
struct ReadLimits
{
    float samplesPerMs, maxReadSamples, maxDelay;
};

/** The taps of `count` reads at delays in ms, each with the bits of
    FractionalDelayLine::lagrangeTapAt of its limited delay, its whole part less wholeOffsets[i]: a
    read of lines that are to move on by that many samples before it, read as they stand now. */
using TapBatch = void (*) (const float* delaysMs, const int* wholeOffsets, int count, ReadLimits limits,
                           const TapArrays& taps) noexcept;

/** Lines of one power-of-two length side by side in one buffer, sharing a write position: a line's
    newest sample is at `newest` from its start, its older ones after it, round the ring. */
struct LineRing
{
    const float* samples;
    int mask, newest;
};

/** `count` third-order Lagrange reads, each of the line that starts at lineStarts[i] in the ring's
    samples, at taps i, as FractionalDelayLine::readLagrange weighs its points; the taps' whole parts
    are not past the longest delay the lines hold. Each read has the bits of the scalar read. */
using ReadBatch = void (*) (LineRing ring, const int* lineStarts, const ReadTaps& taps, float* reads,
                            int count) noexcept;

/** The functions for many values at a time, in the widest lanes that the machine runs: eight
    doubles or sixteen floats with AVX-512, four doubles or eight floats with AVX, else two doubles
    or four floats (SSE2). All give the same bits; the choice only saves time. */
struct Functions
{
    SineBatch sines;
    TanhBatch tanhs;
    SaturatorBatch saturators;
    TapBatch taps;
    ReadBatch reads;
};

/** The two-lane forms every x86-64 runs (scalar elsewhere). */
Functions narrow() noexcept;

/** The four-lane (AVX) forms; only for a CPU where hasFourLanes(). */
Functions avx() noexcept;

/** The eight-lane (AVX-512) forms; only for a CPU where hasEightLanes(). */
Functions avx512() noexcept;

/** The widest forms the CPU runs. Checks the CPU: call it at prepare. */
Functions widest() noexcept;

/** Whether the CPU runs avx(). */
bool hasFourLanes() noexcept;

/** Whether the CPU runs avx512(). */
bool hasEightLanes() noexcept;
} // namespace zel::laneBatch
