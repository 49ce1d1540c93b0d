#include "reverb/InputDiffuser.h"

#include "dsp/LaneBatch.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace zel
{
namespace
{
constexpr float pi = 3.14159265358979f;

// clang-format off
    constexpr float tapMs[InputDiffuser::numTaps] {
        2.1f, 3.5f, 5.3f, 7.7f, 10.9f, 14.9f, 19.7f, 25.7f, 33.1f, 42.1f, 53.3f, 66.7f,
        82.9f, 102.1f, 124.7f, 151.1f, 181.7f, 216.7f, 256.3f, 300.7f, 349.9f, 389.3f, 419.7f, 447.1f,
    };

    /** The left tap reads at (1 + offset), the right at (1 - offset) times the tap time. */
    constexpr float tapOffsets[InputDiffuser::numTaps] {
        -0.0021f, 0.0017f, -0.0013f, 0.0024f, 0.0011f, -0.0019f, 0.0027f, -0.0015f,
        -0.0023f, 0.0014f, -0.0010f, 0.0020f, 0.0018f, -0.0026f, 0.0012f, -0.0017f,
        0.0022f, -0.0011f, 0.0025f, -0.0020f, 0.0015f, -0.0024f, 0.0019f, -0.0014f,
    };

    constexpr float allpassMsA[InputDiffuser::numAllpasses] { 1.3f, 2.9f, 4.3f, 6.1f, 8.3f, 11.3f };
    constexpr float allpassMsB[InputDiffuser::numAllpasses] { 1.7f, 2.3f, 4.9f, 6.7f, 9.1f, 12.7f };
// clang-format on

constexpr float lineSeconds = 0.48f;
constexpr float maxTapMs = 447.1f;
} // namespace

InputDiffuser::TapPosition InputDiffuser::Line::position (float delay) const noexcept
{
    // The upper limit wins for tiny lines.
    const float d = std::max (std::min (delay, (float) (size - 3)), 1.0f);
    const int i = (int) std::floor (d);
    return { i, d - (float) i };
}

void InputDiffuser::Line::write (float x) noexcept
{
    if (size == 0)
        return;

    const float v = std::isfinite (x) ? x : 0.0f;
    buffer[(size_t) writePosition] = v;
    buffer[(size_t) (writePosition + size)] = v;
    writePosition = writePosition + 1 < size ? writePosition + 1 : 0;
    filled = std::min (filled + 1, size);
}

void InputDiffuser::Line::writeRun (const float* x, int count) noexcept
{
    float* at = buffer.data() + writePosition;
    float* copy = at + size;
    int n = 0;

#if ZEL_REVERB_MATH_SSE
    for (; n + 4 <= count; n += 4)
    {
        // std::isfinite (x) ? x : 0, lane by lane: a NaN fails the comparison too.
        const __m128 in = _mm_loadu_ps (x + n);
        const __m128 v = flushNonFinite4 (in);
        _mm_storeu_ps (at + n, v);
        _mm_storeu_ps (copy + n, v);
    }
#endif

    for (; n < count; ++n)
    {
        const float v = std::isfinite (x[n]) ? x[n] : 0.0f;
        at[n] = v;
        copy[n] = v;
    }

    writePosition += count;

    if (writePosition >= size)
        writePosition -= size;

    filled = std::min (filled + count, size);
}

void InputDiffuser::prepare (double newSampleRate, bool widestLanes)
{
    wideTaps = widestLanes && laneBatch::hasFourLanes();
    const double sampleRate = std::max (newSampleRate, 1.0);

    const int lineSize = std::max (16, (int) std::ceil (lineSeconds * sampleRate) + 16);

    for (auto* line : { &lineL, &lineR })
    {
        line->buffer.assign (2 * (size_t) lineSize, 0.0f);
        line->size = lineSize;
        line->writePosition = 0;
        line->filled = 0;
    }

    amountSmoother.reset ((int) std::floor (0.085 * sampleRate));
    amountSmoother.setCurrentAndTargetValue (0.5f);
    timeSmoother.reset ((int) std::floor (0.12 * sampleRate));
    timeSmoother.setCurrentAndTargetValue (447.0f);

    // The taps sit at fixed delays: their read positions and cross-mix shares only change here, and
    // the weights are worked out again with them.
    cachedAmount = cachedTime = -1.0f;
    const float samplesPerMs = (float) (0.001 * sampleRate);

    for (int j = 0; j < numTaps; ++j)
    {
        const float frames = tapMs[j] * samplesPerMs;
        positionsL[(size_t) j] = lineL.position ((1.0f + tapOffsets[j]) * frames);
        positionsR[(size_t) j] = lineR.position ((1.0f - tapOffsets[j]) * frames);
        // Later taps cross over more between the channels.
        crossMix[(size_t) j] = smoothstep (std::clamp (tapMs[j] / maxTapMs, 0.0f, 1.0f)) * 0.325f + 0.015f;
    }

    shortestTap = lineSize;

    for (int j = 0; j < numTaps; ++j)
        shortestTap = std::min ({ shortestTap, positionsL[(size_t) j].whole, positionsR[(size_t) j].whole });

    for (int i = 0; i < numAllpasses; ++i)
    {
        const float sign = i % 2 == 0 ? 1.0f : -1.0f;

        for (auto [section, ms, gain] : { std::tuple { &allpassesA[(size_t) i], allpassMsA[i], 0.55f * sign },
                                          std::tuple { &allpassesB[(size_t) i], allpassMsB[i], -0.55f * sign } })
        {
            const long n = std::lround (ms * 0.001 * sampleRate);
            section->buffer.assign (n < 2 ? 2u : (size_t) n + 1, 0.0f);
            section->gain = gain;
            // Zeroed memory reads as silence without filling.
            section->index = 0;
            section->coldSamples = 0;
        }
    }

    allpassesFilling = 0;
}

void InputDiffuser::clear() noexcept
{
    for (auto* line : { &lineL, &lineR })
    {
        // The old contents can no longer be read.
        line->writePosition = 0;
        line->filled = 0;
    }

    allpassesFilling = 0;

    for (auto* sections : { &allpassesA, &allpassesB })
        for (auto& section : *sections)
        {
            section.clear();
            allpassesFilling = std::max (allpassesFilling, section.coldSamples);
        }

    snapToTargets();
}

void InputDiffuser::setTargets (float amount, float timeMs) noexcept
{
    amountSmoother.setTargetValue (amount);
    timeSmoother.setTargetValue (timeMs);
}

void InputDiffuser::snapToTargets() noexcept
{
    amountSmoother.setCurrentAndTargetValue (amountSmoother.getTargetValue());
    timeSmoother.setCurrentAndTargetValue (timeSmoother.getTargetValue());
}

void InputDiffuser::computeWeights (float h, float timeMs) noexcept
{
    cachedAmount = h;
    cachedTime = timeMs;

    // The extent of the active taps, the width of their fade and the span of the weight window.
    const float f = std::min (h * h * (2.0f - h) * 429.0f + 18.0f, timeMs);
    const float g = std::max (0.12f * f, 9.0f);
    const float span = std::max (f, 18.0f);

    float sumSquares = 0.0f;

    for (int j = 0; j < numTaps; ++j)
    {
        const float t = tapMs[j];
        const float x = std::clamp ((f - t + g) / (2.0f * g), 0.0f, 1.0f);
        const float fade = x * x * (3.0f - 2.0f * x);
        const float y = std::clamp (t / span, 0.0f, 1.0f);
        const float w = (0.88f * std::pow (std::max (std::sin (pi * y), 0.0f), 0.68f) + 0.12f) * fade;
        tapWeights[(size_t) j] = w;
        sumSquares += w * w;
    }

    numActiveTaps = 0;

    for (int j = 0; j < numTaps; ++j)
    {
        const auto tap = (size_t) j;

        if (tapWeights[tap] == 0.0f)
            continue;

        const auto k = (size_t) numActiveTaps++;
        activeTaps[k] = j;
        activeWeights[k] = tapWeights[tap];
        // The cross-mix only comes in with diffusion.
        activeCrossMix[k] = crossMix[tap] * h;
    }

    norm = sumSquares > 1.0e-12f ? 0.96f / std::sqrt (sumSquares) : 0.0f;
}

template <bool linesFull> void InputDiffuser::sumTaps (float& sumL, float& sumR) const noexcept
{
    // Full lines hold every position a tap can read (at most size - 3 back), so the reads need no
    // check of what was written.
    const float* newestL = lineL.buffer.data() + lineL.writePosition + lineL.size;
    const float* newestR = lineR.buffer.data() + lineR.writePosition + lineR.size;

    const auto fullRead = [] (const float* newest, TapPosition tap) noexcept
    {
        const float a = newest[-tap.whole];
        const float b = newest[-tap.whole - 1];
        const float y = a + (b - a) * tap.fraction;
        return std::isfinite (y) ? y : 0.0f;
    };

    for (int k = 0; k < numActiveTaps; ++k)
    {
        const auto tap = (size_t) activeTaps[(size_t) k];
        const float w = activeWeights[(size_t) k];
        const float v = activeCrossMix[(size_t) k];
        const float tL = linesFull ? fullRead (newestL, positionsL[tap]) : lineL.read (positionsL[tap]);
        const float tR = linesFull ? fullRead (newestR, positionsR[tap]) : lineR.read (positionsR[tap]);
        sumL += (tL + (tR - tL) * v) * w;
        sumR += (tR + (tL - tR) * v) * w;
    }
}

InputDiffuser::Output InputDiffuser::processSample (float inLeft, float inRight) noexcept
{
    const float a = std::clamp (amountSmoother.getNextValue(), 0.0f, 1.0f);
    const float timeMs = timeSmoother.getNextValue();
    const float h = a * a * (3.0f - 2.0f * a);

    if (h != cachedAmount || timeMs != cachedTime)
        computeWeights (h, timeMs);

    float sumL = 0.0f, sumR = 0.0f;

    if (lineL.filled == lineL.size && lineR.filled == lineR.size)
        sumTaps<true> (sumL, sumR);
    else
        sumTaps<false> (sumL, sumR);

    lineL.write (inLeft);
    lineR.write (inRight);

    float yL = norm * sumL;
    float yR = norm * sumR;

    if (allpassesFilling > 0)
    {
        // Some allpass still reads what predates the clear.
        --allpassesFilling;

        for (auto& section : allpassesA)
            yL = section.processFilling (yL);

        for (auto& section : allpassesB)
            yR = section.processFilling (yR);
    }
    else
    {
        for (auto& section : allpassesA)
            yL = section.process (yL);

        for (auto& section : allpassesB)
            yR = section.process (yR);
    }

    return { std::isfinite (yL) ? yL : 0.0f, std::isfinite (yR) ? yR : 0.0f, h };
}

void InputDiffuser::processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                  float* amounts, int count) noexcept
{
    int i = 0;

    while (i < count)
    {
        const bool steady = ! amountSmoother.isSmoothing() && ! timeSmoother.isSmoothing() && lineL.size > 0;
        // A stretch ends before the lines wrap and is no longer than the shortest tap, so every read
        // in it reaches back before its first sample: all reads can come before all writes.
        const int room = std::min (lineL.size - lineL.writePosition, lineR.size - lineR.writePosition);
        const int stretch = std::min ({ count - i, maxStretch, shortestTap, room });

        if (steady && stretch >= 4)
        {
            processStretch (inLeft + i, inRight + i, outLeft + i, outRight + i, amounts + i, stretch);
            i += stretch;
            continue;
        }

        const auto o = processSample (inLeft[i], inRight[i]);
        outLeft[i] = o.left;
        outRight[i] = o.right;
        amounts[i] = o.amount;
        ++i;
    }
}

void InputDiffuser::sumFullTaps (const float* newestL, const float* newestR, float* sumL, float* sumR,
                                 int count) const noexcept
{
    int n = 0;

#if ZEL_REVERB_MATH_SSE
    for (; n + 4 <= count; n += 4)
    {
        __m128 totalL = _mm_setzero_ps(), totalR = _mm_setzero_ps();

        for (int k = 0; k < numActiveTaps; ++k)
        {
            const auto tap = (size_t) activeTaps[(size_t) k];
            const TapPosition pL = positionsL[tap], pR = positionsR[tap];
            // Sample n reads newest + n - whole and the one before it.
            const float* aL = newestL - pL.whole + n;
            const float* aR = newestR - pR.whole + n;
            const __m128 a0 = _mm_loadu_ps (aL), b0 = _mm_loadu_ps (aL - 1);
            const __m128 a1 = _mm_loadu_ps (aR), b1 = _mm_loadu_ps (aR - 1);
            const __m128 tL =
                flushNonFinite4 (_mm_add_ps (a0, _mm_mul_ps (_mm_sub_ps (b0, a0), _mm_set1_ps (pL.fraction))));
            const __m128 tR =
                flushNonFinite4 (_mm_add_ps (a1, _mm_mul_ps (_mm_sub_ps (b1, a1), _mm_set1_ps (pR.fraction))));
            // (tL - tR) * v is exactly -((tR - tL) * v): one product serves both channels.
            const __m128 shared = _mm_mul_ps (_mm_sub_ps (tR, tL), _mm_set1_ps (activeCrossMix[(size_t) k]));
            const __m128 w = _mm_set1_ps (activeWeights[(size_t) k]);
            totalL = _mm_add_ps (totalL, _mm_mul_ps (_mm_add_ps (tL, shared), w));
            totalR = _mm_add_ps (totalR, _mm_mul_ps (_mm_sub_ps (tR, shared), w));
        }

        _mm_storeu_ps (sumL + n, totalL);
        _mm_storeu_ps (sumR + n, totalR);
    }
#endif

    for (; n < count; ++n)
    {
        float totalL = 0.0f, totalR = 0.0f;

        for (int k = 0; k < numActiveTaps; ++k)
        {
            const auto tap = (size_t) activeTaps[(size_t) k];
            const TapPosition pL = positionsL[tap], pR = positionsR[tap];
            const float* aL = newestL - pL.whole + n;
            const float* aR = newestR - pR.whole + n;
            const float yL = aL[0] + (aL[-1] - aL[0]) * pL.fraction;
            const float yR = aR[0] + (aR[-1] - aR[0]) * pR.fraction;
            const float tL = std::isfinite (yL) ? yL : 0.0f;
            const float tR = std::isfinite (yR) ? yR : 0.0f;
            const float v = activeCrossMix[(size_t) k], w = activeWeights[(size_t) k];
            totalL += (tL + (tR - tL) * v) * w;
            totalR += (tR + (tL - tR) * v) * w;
        }

        sumL[n] = totalL;
        sumR[n] = totalR;
    }
}

ZEL_AVX_TARGET void InputDiffuser::sumFullTapsWide (const float* newestL, const float* newestR, float* sumL,
                                                    float* sumR, int count) const noexcept
{
    int n = 0;

#if ZEL_REVERB_WIDE
    // sumFullTaps's steps, eight samples to a register.
    for (; n + 8 <= count; n += 8)
    {
        __m256 totalL = _mm256_setzero_ps(), totalR = _mm256_setzero_ps();

        for (int k = 0; k < numActiveTaps; ++k)
        {
            const auto tap = (size_t) activeTaps[(size_t) k];
            const TapPosition pL = positionsL[tap], pR = positionsR[tap];
            const float* aL = newestL - pL.whole + n;
            const float* aR = newestR - pR.whole + n;
            const __m256 a0 = _mm256_loadu_ps (aL), b0 = _mm256_loadu_ps (aL - 1);
            const __m256 a1 = _mm256_loadu_ps (aR), b1 = _mm256_loadu_ps (aR - 1);
            const __m256 tL = flushNonFinite8 (
                _mm256_add_ps (a0, _mm256_mul_ps (_mm256_sub_ps (b0, a0), _mm256_set1_ps (pL.fraction))));
            const __m256 tR = flushNonFinite8 (
                _mm256_add_ps (a1, _mm256_mul_ps (_mm256_sub_ps (b1, a1), _mm256_set1_ps (pR.fraction))));
            const __m256 shared = _mm256_mul_ps (_mm256_sub_ps (tR, tL), _mm256_set1_ps (activeCrossMix[(size_t) k]));
            const __m256 w = _mm256_set1_ps (activeWeights[(size_t) k]);
            totalL = _mm256_add_ps (totalL, _mm256_mul_ps (_mm256_add_ps (tL, shared), w));
            totalR = _mm256_add_ps (totalR, _mm256_mul_ps (_mm256_sub_ps (tR, shared), w));
        }

        _mm256_storeu_ps (sumL + n, totalL);
        _mm256_storeu_ps (sumR + n, totalR);
    }

    // The rest runs in SSE code, which the compiler reaches by a jump that skips the clearing of
    // the registers' upper halves it puts before calls and returns. Left set, they make every later
    // SSE instruction wait on the last value of the register it writes, until something clears
    // them: the rest of the reverb ran at half its speed.
    _mm256_zeroupper();
#endif

    // The rest as sumFullTaps takes it: sample n of this call is sample n of the stretch.
    sumFullTaps (newestL + n, newestR + n, sumL + n, sumR + n, count - n);
}

void InputDiffuser::processStretch (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                    float* amounts, int count) noexcept
{
    // Still smoothers give their targets, as getNextValue would.
    const float a = std::clamp (amountSmoother.getTargetValue(), 0.0f, 1.0f);
    const float timeMs = timeSmoother.getTargetValue();
    const float h = a * a * (3.0f - 2.0f * a);

    if (h != cachedAmount || timeMs != cachedTime)
        computeWeights (h, timeMs);

    float sumL[maxStretch] {}, sumR[maxStretch] {};
    const float* newestL = lineL.buffer.data() + lineL.writePosition + lineL.size;
    const float* newestR = lineR.buffer.data() + lineR.writePosition + lineR.size;
    const bool linesFull = lineL.filled == lineL.size && lineR.filled == lineR.size;

    // Full lines hold every position a tap reads: four samples at a time, their sums kept in
    // registers over all taps (each sample still sums its taps in the same order).
    if (linesFull && wideTaps)
        sumFullTapsWide (newestL, newestR, sumL, sumR, count);
    else if (linesFull)
        sumFullTaps (newestL, newestR, sumL, sumR, count);

    // Otherwise tap by tap over the stretch; each sample still sums its taps in the same order.
    for (int k = 0; k < (linesFull ? 0 : numActiveTaps); ++k)
    {
        const auto tap = (size_t) activeTaps[(size_t) k];
        const float w = activeWeights[(size_t) k];
        const float v = activeCrossMix[(size_t) k];
        const TapPosition pL = positionsL[tap], pR = positionsR[tap];
        // Sample n reads newest + n - whole and the one before it.
        const float* aL = newestL - pL.whole;
        const float* aR = newestR - pR.whole;
        int n = 0;

        // Lines still filling: a line holds filled + n samples at sample n, and reads beyond that give 0.
        if (pL.whole + 1 > lineL.filled || pR.whole + 1 > lineR.filled)
        {
            // Reads of nothing but 0 add exactly +0 to a sum that is never -0: skip them.
            if (pL.whole >= lineL.filled + count && pR.whole >= lineR.filled + count)
                continue;

            const auto read = [] (const float* at, TapPosition p, int filled, int j) noexcept
            {
                const int held = filled + j;
                const float newer = p.whole <= held ? at[j] : 0.0f;
                const float older = p.whole + 1 <= held ? at[j - 1] : 0.0f;
                const float y = newer + (older - newer) * p.fraction;
                return std::isfinite (y) ? y : 0.0f;
            };

            for (; n < count; ++n)
            {
                const float tL = read (aL, pL, lineL.filled, n);
                const float tR = read (aR, pR, lineR.filled, n);
                sumL[n] += (tL + (tR - tL) * v) * w;
                sumR[n] += (tR + (tL - tR) * v) * w;
            }

            continue;
        }

#if ZEL_REVERB_MATH_SSE
        const __m128 fL = _mm_set1_ps (pL.fraction), fR = _mm_set1_ps (pR.fraction);
        const __m128 wv = _mm_set1_ps (w), vv = _mm_set1_ps (v);

        for (; n + 4 <= count; n += 4)
        {
            const __m128 a0 = _mm_loadu_ps (aL + n), b0 = _mm_loadu_ps (aL + n - 1);
            const __m128 a1 = _mm_loadu_ps (aR + n), b1 = _mm_loadu_ps (aR + n - 1);
            const __m128 tL = flushNonFinite4 (_mm_add_ps (a0, _mm_mul_ps (_mm_sub_ps (b0, a0), fL)));
            const __m128 tR = flushNonFinite4 (_mm_add_ps (a1, _mm_mul_ps (_mm_sub_ps (b1, a1), fR)));
            // (tL - tR) * v is exactly -((tR - tL) * v): one product serves both channels.
            const __m128 shared = _mm_mul_ps (_mm_sub_ps (tR, tL), vv);
            const __m128 mixL = _mm_mul_ps (_mm_add_ps (tL, shared), wv);
            const __m128 mixR = _mm_mul_ps (_mm_sub_ps (tR, shared), wv);
            _mm_storeu_ps (sumL + n, _mm_add_ps (_mm_loadu_ps (sumL + n), mixL));
            _mm_storeu_ps (sumR + n, _mm_add_ps (_mm_loadu_ps (sumR + n), mixR));
        }
#endif

        for (; n < count; ++n)
        {
            const float yL = aL[n] + (aL[n - 1] - aL[n]) * pL.fraction;
            const float yR = aR[n] + (aR[n - 1] - aR[n]) * pR.fraction;
            const float tL = std::isfinite (yL) ? yL : 0.0f;
            const float tR = std::isfinite (yR) ? yR : 0.0f;
            sumL[n] += (tL + (tR - tL) * v) * w;
            sumR[n] += (tR + (tL - tR) * v) * w;
        }
    }

    // The stretch ends before either line wraps: its writes go in one run per line.
    lineL.writeRun (inLeft, count);
    lineR.writeRun (inRight, count);

    for (int n = 0; n < count; ++n)
    {
        sumL[n] *= norm;
        sumR[n] *= norm;
    }

    // Section by section over the stretch: each section only ever sees its own earlier samples.
    if (allpassesFilling > 0)
    {
        // Some allpass still reads what predates the clear.
        allpassesFilling = std::max (0, allpassesFilling - count);

        for (auto& section : allpassesA)
            section.processRunFilling (sumL, count);

        for (auto& section : allpassesB)
            section.processRunFilling (sumR, count);
    }
    else
    {
        for (auto& section : allpassesA)
            section.processRun (sumL, count);

        for (auto& section : allpassesB)
            section.processRun (sumR, count);
    }

    for (int n = 0; n < count; ++n)
    {
        outLeft[n] = std::isfinite (sumL[n]) ? sumL[n] : 0.0f;
        outRight[n] = std::isfinite (sumR[n]) ? sumR[n] : 0.0f;
        amounts[n] = h;
    }
}
} // namespace zel
