#pragma once

#include <cmath>

namespace zel
{
/** The odd Taylor coefficients of the sine, 1 / n! with alternating signs, shared by the scalar and
    the lane forms so both give the same bits. */
namespace sineSeries
{
constexpr double c3 = -1.0 / 6.0;
constexpr double c5 = 1.0 / 120.0;
constexpr double c7 = -1.0 / 5040.0;
constexpr double c9 = 1.0 / 362880.0;
constexpr double c11 = -1.0 / 39916800.0;
constexpr double c13 = 1.0 / 6227020800.0;
constexpr double c15 = -1.0 / 1307674368000.0;
} // namespace sineSeries

/** The sine of a double in -3 pi .. 5 pi: folded into -pi/2 .. pi/2 and a Taylor polynomial to
    the 15th power, within 1e-11 of the exact sine. */
inline double sinOfRadiansInDouble (double x) noexcept
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;
    constexpr double halfPi = 1.5707963267948966;

    // Into -pi .. pi, then onto -pi/2 .. pi/2 by sin (pi - x) = sin (x).
    if (x > pi)
        x -= twoPi;

    if (x > pi)
        x -= twoPi;

    if (x < -pi)
        x += twoPi;

    if (x > halfPi)
        x = pi - x;
    else if (x < -halfPi)
        x = -pi - x;

    using namespace sineSeries;
    const double x2 = x * x;
    return x + x * x2 * (c3 + x2 * (c5 + x2 * (c7 + x2 * (c9 + x2 * (c11 + x2 * (c13 + x2 * c15))))));
}

/** std::sin for the arguments of LFOs, -3 pi .. 5 pi, at a fraction of its cost: the result is
    std::sin's rounded float, or one unit in the last place from it. */
inline float sinOfRadians (float radians) noexcept
{
    return (float) sinOfRadiansInDouble (radians);
}

/** std::cos for arguments in -2 pi .. 4 pi, as sinOfRadians: within one unit in the last place of
    std::cos, or 1e-10 of it where the cosine crosses zero. For equal-power crossfade gains. */
inline float cosOfRadians (float radians) noexcept
{
    return (float) sinOfRadiansInDouble ((double) radians + 1.5707963267948966);
}

/** std::sin of any double up to +-1e4: reduced by whole turns (2 pi split in two parts, so the
    reduction stays exact to about 1e-15) into -pi .. pi, then sinOfRadiansInDouble; within 2e-11
    of std::sin. For waveshapers whose argument grows with the signal. */
inline double sinOfWideRadians (double x) noexcept
{
    constexpr double inverseTwoPi = 0.15915494309189535;
    constexpr double twoPiHigh = 6.28318530717958623; // the double nearest 2 pi
    constexpr double twoPiLow = 2.4492935982947064e-16; // 2 pi minus twoPiHigh

    // Whole turns, rounded to nearest by a truncating conversion (no library call).
    const double t = x * inverseTwoPi;
    const double turns = (double) (long long) (t >= 0.0 ? t + 0.5 : t - 0.5);
    return sinOfRadiansInDouble ((x - turns * twoPiHigh) - turns * twoPiLow);
}

/** std::tanh for the modest arguments of an LFO's soft limit: the [7/6] Pade form of Lambert's
    continued fraction in double precision, within 4e-10 of tanh for |x| <= 1.5, so it rounds like
    std::tanh or one unit in the last place from it. Larger arguments take std::tanh. */
inline float tanhOfLfo (float x) noexcept
{
    if (! (std::abs (x) <= 1.5f))
        return std::tanh (x);

    const double d = x;
    const double d2 = d * d;
    return (float) (d * (135135.0 + d2 * (17325.0 + d2 * (378.0 + d2)))
                    / (135135.0 + d2 * (62370.0 + d2 * (3150.0 + d2 * 28.0))));
}
/** Moves a phase in cycles (0..1) on by an increment, wrapped back into 0..1. */
inline double advancePhase (double phase, double increment) noexcept
{
    phase += increment;

    // A small step from 0..1 lands in 0..2 and needs no floor.
    if (phase > 0.0 && phase < 2.0)
        return phase >= 1.0 ? phase - 1.0 : phase;

    return phase - std::floor (phase);
}

/** The sine of a phase given in cycles. */
inline float sineOfPhase (double phase) noexcept
{
    return sinOfRadians ((float) (phase * 6.283185307179586)); // 2 pi
}
} // namespace zel
