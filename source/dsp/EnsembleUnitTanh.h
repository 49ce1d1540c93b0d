#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zel::ensemble
{
/** The constants of tanhOfSample, which its lane forms (laneBatch) share. */
namespace sampleTanh
{
/** Where the series gives way to the exponential form, and where |x| stops. */
constexpr double seriesEnd = 0.125, largest = 10.0;

/** The series' coefficients after the first term, x (1 + x^2 (s0 + x^2 (s1 + ...))). */
constexpr double series[] = { -1.0 / 3.0, 2.0 / 15.0, -17.0 / 315.0, 62.0 / 2835.0, -1382.0 / 155925.0 };

constexpr double log2e = 1.4426950408889634, ln2 = 0.6931471805599453, roundingShift = 6755399441055744.0;

/** e^r's series from its highest term down. */
constexpr double expTerms[] = { 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0,
                                1.0 / 6.0,     1.0 / 2.0,    1.0,         1.0 };
} // namespace sampleTanh

/** tanh of a float, worked out in double and rounded once: within 1 ulp of the exact value (std::tanh
    of a float is too, so the two differ by at most 2 ulp), at a fraction of the library call's cost.
    NaN stays NaN, +-inf gives +-1 and a zero keeps its sign.

    Near zero a short odd series: below 1/8 its first left-out term is under 1e-11 of the value.
    Above, 1 - 2 / (e^2|x| + 1), with e^2|x| from 2^k times a degree-8 series of e^r, |r| <= ln2 / 2
    (error under 3e-10); the subtraction loses at most a factor of 8 there, still far below the
    float's half ulp. Beyond |x| = 10 the float result is 1 in any case, so |x| stops there.

    Both polynomials go by powers in parallel rather than one term after another: the saturated
    feedback calls this once per sample in a chain, so its latency is the chain's. Every float
    rounds to the same result as by the one-term-after-another form, checked over all of them. */
inline float tanhOfSample (float x) noexcept
{
    using namespace sampleTanh;
    const double xd = x;
    const double ax = std::abs (xd);

    if (! (ax >= seriesEnd)) // also NaN, which the series passes on
    {
        const double x2 = xd * xd, x4 = x2 * x2, x8 = x4 * x4;
        const double p = (1.0 + x2 * series[0]) + x4 * (series[1] + x2 * series[2]) + x8 * (series[3] + x2 * series[4]);
        return (float) (xd * p);
    }

    const double twiceX = 2.0 * std::min (ax, largest);
    const double k = (twiceX * log2e + roundingShift) - roundingShift; // nearest whole number, 0..29
    const double r = twiceX - k * ln2;
    const double r2 = r * r, r4 = r2 * r2;
    const double low = (expTerms[5] * r + expTerms[6]) * r2 + (expTerms[7] * r + expTerms[8]);
    const double high = (expTerms[0] * r2 + (expTerms[1] * r + expTerms[2])) * r2 + (expTerms[3] * r + expTerms[4]);
    const double expR = high * r4 + low;

    const auto scaleBits = (std::uint64_t) ((std::int64_t) k + 1023) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    const double magnitude = 1.0 - 2.0 / (expR * scale + 1.0);
    return (float) (xd < 0.0 ? -magnitude : magnitude);
}
} // namespace zel::ensemble
