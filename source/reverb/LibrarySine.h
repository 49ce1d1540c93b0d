#pragma once

namespace zel
{
/** The C library's float sine (std::sin on a float), several values at a time and bit for bit.

    On x86-64 with FMA and AVX2 the C library (glibc 2.28 and later) works a float sine out in double:
    a reduction by multiples of pi/2 and one short polynomial, with fused multiply-adds. The lanes
    repeat those operations exactly, four values to a register; every float below 120 in magnitude
    was checked to give the library's bits, the rest go to the library one by one. Whether the lanes
    may run is found once (librarySineLanesUsable): they need the same instructions, and a sweep of
    values must agree with this process's library, which rules out any other library or version.

    For loops that quantise their signal, where any difference of a last bit can move a sample
    across a step of the grid. librarySines is real-time safe; librarySineLanesUsable is not on its
    first call (it runs the sweep), so owners ask it in prepare. */
bool librarySineLanesUsable() noexcept;

/** out[i] = std::sin (in[i]) for i below count; in and out may be the same array. With lanes false
    (or where the lanes cannot run) it is that loop. */
void librarySines (const float* in, float* out, int count, bool lanes) noexcept;
} // namespace zel
