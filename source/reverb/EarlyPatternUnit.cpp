/*
 * Turns one of three early-reflection tap patterns into twenty panned, one-pole-damped reads of a
 * stereo pair of lines, summed into one stereo sample. prepare and setSetting both go through
 * computeTaps, which works out each tap's read delays, filter coefficient, cross-feed gains and
 * the output normaliser once, so the per-sample path only reads, filters and sums. process takes
 * its reads from rows read ahead for sixteen samples, from unchecked reads once both lines hold
 * `needed` samples, or from per-tap reads while they fill. processRun reads a whole run ahead when
 * every tap reaches back at least sixteen samples. Each sample is read before it is written.
 */
#include "reverb/EarlyPatternUnit.h"

#include "dsp/DspMath.h"
#include "reverb/EarlyLateBlocks.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
const earlylate::TapPattern& patternData (int pattern) noexcept
{
    // Pattern numbers outside 1..3 fall back to pattern 1, as setSetting does.
    return earlylate::tapPatterns[(std::size_t) (pattern >= 1 && pattern <= 3 ? pattern - 1 : 0)];
}
} // namespace

float EarlyPatternUnit::longestTapMs (int pattern) noexcept
{
    const auto& p = patternData (pattern);
    // The unscaled time, the same at any sample rate.
    return *std::max_element (std::begin (p.timeMs), std::end (p.timeMs));
}

void EarlyPatternUnit::prepare (double newSampleRate, int lineLength)
{
    sampleRate = newSampleRate;
    left.resize (lineLength);
    right.resize (lineLength);
    clear();
    // computeTaps comes after the resize because it limits each read through the lines.
    computeTaps();
}

void EarlyPatternUnit::clear() noexcept
{
    left.clear();
    right.clear();
    // A full count marks no rows ready, so rows read before the clear are never used.
    aheadPosition = aheadLength;
    std::fill (std::begin (leftState), std::end (leftState), 0.0f);
    std::fill (std::begin (rightState), std::end (rightState), 0.0f);
}

void EarlyPatternUnit::setSetting (Setting newSetting) noexcept
{
    setting.pattern = newSetting.pattern >= 1 && newSetting.pattern <= 3 ? newSetting.pattern : 1;
    // A non-finite scale becomes 1; 1.5 becomes 1.28.
    setting.scale = std::isfinite (newSetting.scale) ? std::clamp (newSetting.scale, 0.72f, 1.28f) : 1.0f;
    patternSet = true;
    computeTaps();
}

void EarlyPatternUnit::computeTaps() noexcept
{
    const auto& p = patternData (setting.pattern);
    const auto fs = (float) sampleRate;
    const float scale = setting.scale;
    double sum = 0.0;
    needed = 0;

    for (int i = 0; i < earlylate::numPatternTaps; ++i)
    {
        const float pan = std::clamp (p.pan[i], -0.95f, 0.95f);
        // Tap time in samples: 20 ms at scale 1 and 48000 Hz gives 960.
        const float m = scale * p.timeMs[i] * 0.001f * fs;
        const float f =
            std::min (0.45f * fs, std::max (16000.0f - 11800.0f * std::clamp (p.damping[i], 0.0f, 1.0f), 1.0f));
        // Equal-power pan: pan 0 gives j = k ≈ 0.707; pan is held to ±0.95 so neither side falls
        // silent.
        const float j = std::sqrt ((1.0f - pan) * 0.5f);
        const float k = std::sqrt ((1.0f + pan) * 0.5f);
        const float g = p.gain[i];

        auto& t = taps[i];
        // Positive pan shortens the right read and lengthens the left: pan 0.5 at 960 gives 955.68
        // right and 965.76 left. Neither drops below one sample.
        t.readRight = std::max ((1.0f - 0.009f * pan) * m, 1.0f);
        t.readLeft = std::max ((1.0f + 0.012f * pan) * m, 1.0f);
        coefs[i] = std::exp (-6.2831853f * f / fs);

        const float l = left.limitDelay (t.readLeft), r = right.limitDelay (t.readRight);
        wholesLeft[i] = (int) l;
        wholesRight[i] = (int) r;
        fractionsLeft[i] = l - (float) wholesLeft[i];
        fractionsRight[i] = r - (float) wholesRight[i];
        // needed is one past the longest whole read on either line.
        needed = std::max ({ needed, wholesLeft[i] + 1, wholesRight[i] + 1 });
        // 86% of each tap goes to its own side and 14% crosses over.
        gainsLL[i] = g * 0.86f * j;
        gainsLR[i] = g * 0.14f * k;
        gainsRL[i] = g * 0.14f * j;
        gainsRR[i] = g * 0.86f * k;
        sum += (double) g * (double) g;
    }

    // Scales the sum so the taps' total gain energy maps to 0.72; all-zero gains give silence
    // instead of a division by zero.
    norm = sum > 1.0e-12 ? (float) (0.72 / std::sqrt (sum)) : 0.0f;

    canReadAhead = true;
    for (int i = 0; i < earlylate::numPatternTaps; ++i)
        canReadAhead = canReadAhead && wholesLeft[i] >= aheadLength && wholesRight[i] >= aheadLength;
    // Drops any rows read with the old taps.
    aheadPosition = aheadLength;
}

void EarlyPatternUnit::readAhead() noexcept
{
    constexpr int n = earlylate::numPatternTaps;
    readRowsAhead<n, aheadLength> (left, wholesLeft, fractionsLeft, aheadLeft);
    readRowsAhead<n, aheadLength> (right, wholesRight, fractionsRight, aheadRight);
    aheadPosition = 0;
}

void EarlyPatternUnit::process (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
    constexpr int n = earlylate::numPatternTaps;
    alignas (16) float readsRight[n], readsLeft[n];
    const float* u = readsRight;
    const float* v = readsLeft;

    // Both lines are always written together, so they hold the same count.
    if (aheadPosition == aheadLength && canReadAhead && left.getFilled() >= needed)
        readAhead();

    // Rows are used in order; after the sixteenth, aheadPosition is back at the full count and the
    // next call reads ahead again.
    if (aheadPosition < aheadLength)
    {
        u = aheadRight[aheadPosition];
        v = aheadLeft[aheadPosition];
        ++aheadPosition;
    }
    else if (left.getFilled() >= needed && right.getFilled() >= needed)
    {
        right.readKnownMany<n> (wholesRight, fractionsRight, readsRight);
        left.readKnownMany<n> (wholesLeft, fractionsLeft, readsLeft);
    }
    else
    {
        // While the lines fill, each tap is read on its own from its fractional delay.
        for (int i = 0; i < n; ++i)
        {
            readsRight[i] = readWhole (right, taps[i].readRight);
            readsLeft[i] = readWhole (left, taps[i].readLeft);
        }
    }

    // Filtering comes before the write, so a one-sample read gives the previous input.
    filterTaps (u, v, outLeft, outRight);
    left.write (inLeft);
    right.write (inRight);
}

void EarlyPatternUnit::processRun (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                   int count) noexcept
{
    // A run longer than the rows, or lines not yet full enough, goes sample by sample.
    if (! (canReadAhead && count <= aheadLength && left.getFilled() >= needed))
    {
        for (int t = 0; t < count; ++t)
            process (inLeft[t], inRight[t], outLeft[t], outRight[t]);

        return;
    }

    // Every tap reaches back a run, so the run's reads are all there before its writes.
    readAhead();

    // All reads come from rows taken before any write, which holds because every whole read is at
    // least sixteen and count is at most sixteen.
    for (int t = 0; t < count; ++t)
        filterTaps (aheadRight[t], aheadLeft[t], outLeft[t], outRight[t]);

    left.writeRun (inLeft, count);
    right.writeRun (inRight, count);
    // Every row is dropped so the next call reads ahead afresh.
    aheadPosition = aheadLength;
}

[[gnu::always_inline]] inline void EarlyPatternUnit::filterTaps (const float* u, const float* v, float& outLeft,
                                                                 float& outRight) noexcept
{
    constexpr int n = earlylate::numPatternTaps;

    // The filters and each tap's share of the two sums run across the taps; each sum gathers four
    // partial sums (taps i, i + 4, ...) so that it runs across the taps as well.
    static_assert (n % 4 == 0);
#if ZEL_REVERB_MATH_SSE
    // The scalar form's operations, four taps at a time, the partial sums kept in registers.
    __m128 partialL = _mm_setzero_ps(), partialR = _mm_setzero_ps();

    for (int b = 0; b < n; b += 4)
    {
        // a is the tap's pole, rest is 1 - a.
        const __m128 a = _mm_loadu_ps (coefs + b), rest = _mm_sub_ps (_mm_set1_ps (1.0f), a);
        // Flushed as the scalar form flushes, so a non-finite state resets to 0 instead of
        // sticking.
        const __m128 l = flushNonFinite4 (
            _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (v + b), rest), _mm_mul_ps (a, _mm_loadu_ps (leftState + b))));
        const __m128 r = flushNonFinite4 (
            _mm_add_ps (_mm_mul_ps (a, _mm_loadu_ps (rightState + b)), _mm_mul_ps (rest, _mm_loadu_ps (u + b))));
        _mm_storeu_ps (leftState + b, l);
        _mm_storeu_ps (rightState + b, r);
        partialL = _mm_add_ps (
            partialL,
            _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (gainsLL + b), l), _mm_mul_ps (_mm_loadu_ps (gainsLR + b), r)));
        partialR = _mm_add_ps (
            partialR,
            _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (gainsRL + b), l), _mm_mul_ps (_mm_loadu_ps (gainsRR + b), r)));
    }

    alignas (16) float sumsL[4], sumsR[4];
    _mm_store_ps (sumsL, partialL);
    _mm_store_ps (sumsR, partialR);
#else
    alignas (16) float shareL[n], shareR[n];

    for (int i = 0; i < n; ++i)
    {
        const float a = coefs[i];
        const float l = v[i] * (1.0f - a) + a * leftState[i];
        const float r = a * rightState[i] + (1.0f - a) * u[i];
        // An overflowed or NaN state resets to 0 so it cannot keep feeding the filter.
        leftState[i] = std::abs (l) <= 3.4028235e38f ? l : 0.0f;
        rightState[i] = std::abs (r) <= 3.4028235e38f ? r : 0.0f;
        shareL[i] = gainsLL[i] * leftState[i] + gainsLR[i] * rightState[i];
        shareR[i] = gainsRL[i] * leftState[i] + gainsRR[i] * rightState[i];
    }

    // Each of the four sums gathers every fourth tap, as the SSE lanes do, so both forms add in
    // the same order.
    alignas (16) float sumsL[4] {}, sumsR[4] {};

    for (int b = 0; b < n; b += 4)
        for (int j = 0; j < 4; ++j)
        {
            sumsL[j] += shareL[b + j];
            sumsR[j] += shareR[b + j];
        }
#endif

    // The four partial sums combine in the same pairs in both forms.
    const float sumL = (sumsL[0] + sumsL[2]) + (sumsL[1] + sumsL[3]);
    const float sumR = (sumsR[0] + sumsR[2]) + (sumsR[1] + sumsR[3]);
    outLeft = flushNonFinite (sumL * norm);
    outRight = flushNonFinite (sumR * norm);
}
} // namespace zel
