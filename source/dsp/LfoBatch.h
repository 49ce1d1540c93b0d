#pragma once

namespace zel::lfoBatch
{
/** The lane width every batch is padded to: arrays hold at least `count` rounded up to it, and the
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

/** The LFO functions for many values at a time, in the widest lanes of double that the machine
    runs: four with AVX, else two (SSE2). Both give the same bits; the choice only saves time. */
struct Functions
{
    SineBatch sines;
    TanhBatch tanhs;
};

/** The two-lane forms every x86-64 runs (scalar elsewhere). */
Functions narrow() noexcept;

/** The four-lane forms when the CPU has AVX, else narrow(). Checks the CPU: call it at prepare. */
Functions widest() noexcept;

/** Whether widest() gives the four-lane forms. */
bool hasFourLanes() noexcept;
} // namespace zel::lfoBatch
