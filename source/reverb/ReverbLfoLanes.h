#pragma once

#include "reverb/LibrarySine.h"
#include "reverb/ReverbLfo.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel
{
/** sinOfPhase of four phases in one register, with the same fold and series, so each lane is
    exactly sinOfPhase of its phase. phases must be 16-byte aligned. */
inline juce::dsp::SIMDRegister<float> sinOfPhaseLanes (const float* phases) noexcept
{
    using Register = juce::dsp::SIMDRegister<float>;
    constexpr float pi = 3.14159265358979f;
    constexpr float halfPi = 1.5707963267948966f;
    constexpr float twoPi = 6.2831853071795864f;

    const auto phase = Register::fromRawArray (phases);
    // Adding or subtracting the zeros of the masked-out lanes leaves a value exactly as it was.
    const auto x0 = phase - (Register::expand (twoPi) & Register::greaterThan (phase, Register::expand (pi)));
    const auto above = Register::greaterThan (x0, Register::expand (halfPi));
    const auto below = Register::lessThan (x0, Register::expand (-halfPi));
    const auto x = (x0 - (x0 & (above | below))) + ((Register::expand (pi) - x0) & above)
        + ((Register::expand (-pi) - x0) & below);

    const auto x2 = x * x;
    auto series = Register::expand (1.0f / 6227020800.0f) * x2 + Register::expand (-1.0f / 39916800.0f);
    series = series * x2 + Register::expand (1.0f / 362880.0f);
    series = series * x2 + Register::expand (-1.0f / 5040.0f);
    series = series * x2 + Register::expand (1.0f / 120.0f);
    series = series * x2 + Register::expand (-1.0f / 6.0f);
    series = series * x2 + Register::expand (1.0f);
    return x * series;
}

/** next for N oscillators at once: lane i gives exactly what lfos[i].next (ratesHz[i], sampleRate)
    gives, but the polynomial sines of all lanes run in SIMD registers. Oscillators set to library
    sines take their own next. N is a multiple of the register width (4 floats) for the vector path.
    Audio thread. */
template <std::size_t N>
void nextLfoLanes (std::array<ReverbLfo, N>& lfos, const float* ratesHz, double sampleRate, float* out) noexcept
{
    using Register = juce::dsp::SIMDRegister<float>;
    constexpr std::size_t width = Register::size();

    if constexpr (N % width != 0)
    {
        for (std::size_t i = 0; i < N; ++i)
            out[i] = lfos[i].next (ratesHz[i], sampleRate);
    }
    else
    {
        alignas (16) float phasesA[N], phasesB[N], sines[2][N];
        bool exact = false;

        for (std::size_t i = 0; i < N; ++i)
        {
            lfos[i].advance (ratesHz[i], sampleRate);
            phasesA[i] = lfos[i].getPhaseA();
            phasesB[i] = lfos[i].getPhaseB();
            exact = exact || lfos[i].usesExactSine();
        }

        if (exact)
        {
            for (std::size_t i = 0; i < N; ++i)
            {
                sines[0][i] = lfos[i].usesExactSine() ? std::sin (phasesA[i]) : sinOfPhase (phasesA[i]);
                sines[1][i] = lfos[i].usesExactSine() ? std::sin (phasesB[i]) : sinOfPhase (phasesB[i]);
            }
        }
        else
        {
            for (std::size_t start = 0; start < N; start += width)
            {
                sinOfPhaseLanes (phasesA + start).copyToRawArray (sines[0] + start);
                sinOfPhaseLanes (phasesB + start).copyToRawArray (sines[1] + start);
            }
        }

        for (std::size_t i = 0; i < N; ++i)
            out[i] = lfos[i].combine (sines[0][i], sines[1][i]);
    }
}

/** N oscillators that a network steps together, once or more per sample, with their moving parts
    (phases, random values, countdowns) kept side by side so that a step runs as a few vector
    operations. Every step gives exactly what nextLfoLanes gives on the same oscillators: the rare
    steps that start a new random target, change the sample rate or leave the usual phase range run
    through the oscillators themselves.

    The oscillators are reached through operator[] and begin/end (seeding, ratios, reset, reading);
    any such access first puts the moving parts back into them, and the next step takes them out
    again. Audio thread; no allocation. */
template <std::size_t N> class ReverbLfoBank
{
public:
    ReverbLfo& operator[] (std::size_t i) noexcept { return oscillators()[i]; }
    const ReverbLfo& operator[] (std::size_t i) const noexcept { return oscillators()[i]; }
    auto begin() noexcept { return oscillators().begin(); }
    auto end() noexcept { return oscillators().end(); }

    /** One step of every oscillator, lane i at ratesHz[i], into out[i]. */
    void next (const float* ratesHz, double sampleRate, float* out) noexcept
    {
        if (! packed)
            pack();

        // Oscillators of both kinds of sine take the full way.
        const Increments* step =
            packed && (! exactSines || allExactSines) ? findIncrements (ratesHz, sampleRate) : nullptr;

        if (step == nullptr || ! step->usual || step->rate != smoothingRate || ! countdownsAboveOne())
        {
            // The full way, through the oscillators.
            nextLfoLanes (oscillators(), ratesHz, sampleRate, out);
            return;
        }

        stepPacked (*step, out);
    }

    /** Whether next may work out the library sines of oscillators set to them with librarySines'
        lanes: owners pass librarySineLanesUsable() from their prepare. */
    void setLibrarySineLanes (bool lanes) noexcept { librarySineLanes = lanes; }

    /** Samples between the values nextTicked works out in full. */
    static constexpr int tickLength = 16;

    /** M steps of every oscillator per sample (step m of lane i at ratesHz[m][i], into out[m][i]),
        as M calls of next would make them, but with the sines worked out once per tickLength samples
        and interpolated linearly in between: a sine at w radians per sample is then off by at most
        (16 w)^2 / 8 of its share, under 1e-6 for a 0.5 Hz rate at 44.1 kHz. The oscillators' state
        and their random part stay exactly as next leaves them. Samples where the rates differ from
        the tick's, or where any slower condition of next holds, take next itself until the next
        tick. M is 1 or 2 (the kept phase steps). Audio thread. */
    template <std::size_t M>
    void nextTicked (const std::array<const float*, M>& ratesHz, double sampleRate,
                     const std::array<float*, M>& out) noexcept
    {
        static_assert (M >= 1 && M <= 2);

        if (tickPosition == 0)
            ticking = startTick<M> (ratesHz, sampleRate);

        for (std::size_t m = 0; m < M && ticking; ++m)
            ticking = sameRates (*tickSteps[m], ratesHz[m], sampleRate);

        if (ticking)
            stepTicked<M> (out);
        else
        {
            continuing = false;

            for (std::size_t m = 0; m < M; ++m)
                next (ratesHz[m], sampleRate, out[m]);
        }

        tickPosition = (tickPosition + 1) % tickLength;
        continuing = continuing || (ticking && tickPosition == 0);
    }

private:
    static constexpr float twoPi = 6.2831853071795864f;
    static constexpr float pi = 3.14159265358979f;

    /** Works out the sines' shares at the tick's end (and at its start, unless the last tick ran
        through); false when the tick must take next sample by sample. */
    template <std::size_t M> bool startTick (const std::array<const float*, M>& ratesHz, double sampleRate) noexcept
    {
        if (! packed)
            pack();

        if (exactSines)
            return false;

        const std::uint32_t madeBefore = slotsMade;

        for (std::size_t m = 0; m < M; ++m)
        {
            const Increments* const previous = tickSteps[m];
            tickSteps[m] = findIncrements (ratesHz[m], sampleRate);

            if (! tickSteps[m]->usual || tickSteps[m]->rate != smoothingRate)
                return false;

            // The last tick's end is where this one starts only for the same steps: with two steps
            // a sample, the first step's start lies a second step back.
            continuing = continuing && tickSteps[m] == previous;
        }

        continuing = continuing && slotsMade == madeBefore;

        // No new random target may fall inside the tick.
        for (std::size_t i = 0; i < N; ++i)
            if (countdown[i] <= (int) (M * tickLength))
                return false;

        // Phase offsets from now: step m of the tick's last sample is 15 whole samples and steps
        // 0..m on; step m of the sample before the tick is steps m+1..M-1 back.
        double endA[M][N], endB[M][N], startA[M][N], startB[M][N];

        for (std::size_t i = 0; i < N; ++i)
        {
            double totalA = 0.0, totalB = 0.0;

            for (std::size_t m = 0; m < M; ++m)
            {
                totalA += tickSteps[m]->a[i];
                totalB += tickSteps[m]->b[i];
            }

            double partA = 0.0, partB = 0.0;

            for (std::size_t m = 0; m < M; ++m)
            {
                partA += tickSteps[m]->a[i];
                partB += tickSteps[m]->b[i];
                endA[m][i] = (tickLength - 1) * totalA + partA;
                endB[m][i] = (tickLength - 1) * totalB + partB;
                startA[m][i] = partA - totalA;
                startB[m][i] = partB - totalB;
            }
        }

        for (std::size_t m = 0; m < M; ++m)
        {
            if (continuing)
                std::copy (std::begin (toShare[m]), std::end (toShare[m]), std::begin (fromShare[m]));
            else
                sineShares (startA[m], startB[m], fromShare[m]);

            sineShares (endA[m], endB[m], toShare[m]);
        }

        return true;
    }

    /** 0.72 sin A + 0.2 sin B of every lane with its phases moved on by the given offsets. */
    void sineShares (const double* offsetA, const double* offsetB, float* shares) const noexcept
    {
        constexpr double period = 6.283185307179586;
        alignas (16) float phases[2][N], sines[2][N];

        for (std::size_t i = 0; i < N; ++i)
        {
            const double a = (double) phaseA[i] + offsetA[i];
            const double b = (double) phaseB[i] + offsetB[i];
            phases[0][i] = (float) (a - period * std::floor (a / period));
            phases[1][i] = (float) (b - period * std::floor (b / period));
        }

        sinesOf (phases[0], sines[0]);
        sinesOf (phases[1], sines[1]);

        for (std::size_t i = 0; i < N; ++i)
            shares[i] = 0.72f * sines[0][i] + 0.2f * sines[1][i];
    }

    /** One sample of a running tick: the state moves exactly as stepPacked moves it, the sines'
        shares are interpolated. */
    template <std::size_t M> void stepTicked (const std::array<float*, M>& out) noexcept
    {
        const float t = (float) (tickPosition + 1) * (1.0f / (float) tickLength);

        for (std::size_t m = 0; m < M; ++m)
        {
            advancePhases (phaseB, tickSteps[m]->b);
            advancePhases (phaseA, tickSteps[m]->a);
            std::size_t i = 0;

#if defined(__SSE2__)
            // The same steps four lanes at a time; std::isfinite (y) ? y : 0 as a mask (a NaN fails
            // the comparison too).
            const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
            const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
            const __m128 tv = _mm_set1_ps (t), randomShare = _mm_set1_ps (0.08f);

            for (; i + 4 <= N; i += 4)
            {
                _mm_storeu_si128 (
                    (__m128i*) (countdown + i),
                    _mm_sub_epi32 (_mm_loadu_si128 ((const __m128i*) (countdown + i)), _mm_set1_epi32 (1)));
                const __m128 value = _mm_load_ps (randomValue + i);
                const __m128 moved = _mm_add_ps (
                    value,
                    _mm_mul_ps (_mm_sub_ps (_mm_load_ps (randomTarget + i), value), _mm_load_ps (smoothing + i)));
                _mm_store_ps (randomValue + i, moved);
                const __m128 from = _mm_loadu_ps (fromShare[m] + i);
                const __m128 y =
                    _mm_add_ps (_mm_add_ps (from, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (toShare[m] + i), from), tv)),
                                _mm_mul_ps (randomShare, moved));
                _mm_storeu_ps (out[m] + i, _mm_and_ps (y, _mm_cmple_ps (_mm_and_ps (y, magnitude), largest)));
            }
#endif

            for (; i < N; ++i)
            {
                --countdown[i];
                randomValue[i] += (randomTarget[i] - randomValue[i]) * smoothing[i];
                const float y = fromShare[m][i] + (toShare[m][i] - fromShare[m][i]) * t + 0.08f * randomValue[i];
                out[m][i] = std::isfinite (y) ? y : 0.0f;
            }
        }
    }

    /** sinOfPhase of N phases in [0, 2 pi]; 16-byte aligned. */
    static void sinesOf (const float* phases, float* sines) noexcept
    {
        using Register = juce::dsp::SIMDRegister<float>;
        constexpr std::size_t width = Register::size();

        if constexpr (N % width == 0)
        {
            for (std::size_t start = 0; start < N; start += width)
                sinOfPhaseLanes (phases + start).copyToRawArray (sines + start);
        }
        else
        {
            for (std::size_t i = 0; i < N; ++i)
                sines[i] = sinOfPhase (phases[i]);
        }
    }

    /** The phase steps of one set of rates. usual: every step in [0, pi), so one step leaves a
        phase in [0, 2 pi) or in [2 pi, 3 pi), where one subtraction wraps it as ReverbLfo does. */
    struct Increments
    {
        float ratesHz[N] {};
        double sampleRate = -1.0, rate = 1.0;
        alignas (16) double a[N] {}, b[N] {};
        bool valid = false, usual = false;
    };

    static bool sameRates (const Increments& step, const float* ratesHz, double sampleRate) noexcept
    {
        if (! (step.valid && step.sampleRate == sampleRate))
            return false;

        std::size_t i = 0;

#if defined(__SSE2__)
        // All lanes compared at once; a NaN rate equals nothing, as below.
        int equal = 0xF;

        for (; i + 4 <= N; i += 4)
            equal &= _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (step.ratesHz + i), _mm_loadu_ps (ratesHz + i)));

        if (equal != 0xF)
            return false;
#endif

        bool same = true;

        for (; i < N; ++i)
            same = same && step.ratesHz[i] == ratesHz[i];

        return same;
    }

    /** The oscillators with their moving parts put back; their ratios may change, so the kept
        phase steps are forgotten. */
    std::array<ReverbLfo, N>& oscillators() const noexcept
    {
        if (packed)
            unpack();

        slots[0].valid = slots[1].valid = false;
        // Whoever reaches in may change the oscillators: the next tick starts afresh.
        ticking = continuing = false;
        tickPosition = 0;
        return lfos;
    }

    void pack() noexcept
    {
        exactSines = false;
        allExactSines = true;
        smoothingRate = lfos[0].lastSampleRate;

        for (std::size_t i = 0; i < N; ++i)
        {
            const auto& lfo = lfos[i];
            phaseA[i] = lfo.phaseA;
            phaseB[i] = lfo.phaseB;
            randomValue[i] = lfo.randomValue;
            randomTarget[i] = lfo.randomTarget;
            smoothing[i] = lfo.smoothing;
            countdown[i] = lfo.countdown;
            exactSines = exactSines || lfo.exactSine;
            allExactSines = allExactSines && lfo.exactSine;

            // Lanes smoothing for different rates take the full way until they agree.
            if (! (lfo.lastSampleRate == smoothingRate))
                smoothingRate = -1.0;
        }

        packed = true;
    }

    void unpack() const noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            auto& lfo = lfos[i];
            lfo.phaseA = phaseA[i];
            lfo.phaseB = phaseB[i];
            lfo.randomValue = randomValue[i];
            lfo.countdown = countdown[i];
        }

        packed = false;
    }

    const Increments* findIncrements (const float* ratesHz, double sampleRate) noexcept
    {
        for (auto& slot : slots)
            if (sameRates (slot, ratesHz, sampleRate))
                return &slot;

        auto& slot = slots[olderSlot];
        olderSlot = 1 - olderSlot;
        ++slotsMade;
        slot.sampleRate = sampleRate;
        slot.rate = ReverbLfo::stepRate (sampleRate);
        slot.usual = true;

        for (std::size_t i = 0; i < N; ++i)
        {
            slot.ratesHz[i] = ratesHz[i];
            slot.a[i] = ReverbLfo::phaseIncrement (ratesHz[i], lfos[i].ratioA, slot.rate);
            slot.b[i] = ReverbLfo::phaseIncrement (ratesHz[i], lfos[i].ratioB, slot.rate);
            slot.usual = slot.usual && slot.a[i] >= 0.0 && slot.a[i] < (double) pi && slot.b[i] >= 0.0
                && slot.b[i] < (double) pi;
        }

        // A NaN rate never matches: such a slot is made again on every step, as ReverbLfo does.
        slot.valid = true;
        return &slot;
    }

    /** True when no countdown reaches 0 on this step (no new random target is due). */
    bool countdownsAboveOne() const noexcept
    {
        bool above = true;

        for (std::size_t i = 0; i < N; ++i)
            above = above && countdown[i] > 1;

        return above;
    }

    /** Advances a phase array by a step array as ReverbLfo does: in double, rounded to float, then
        wrapped once (the steps are usual, and the phases in [0, 2 pi)). */
    [[gnu::always_inline]] static void advancePhases (float* phases, const double* steps) noexcept
    {
        std::size_t i = 0;

#if defined(__SSE2__)
        const __m128 period = _mm_set1_ps (twoPi);

        for (; i + 4 <= N; i += 4)
        {
            const __m128 p = _mm_load_ps (phases + i);
            const __m128d low = _mm_add_pd (_mm_cvtps_pd (p), _mm_load_pd (steps + i));
            const __m128d high = _mm_add_pd (_mm_cvtps_pd (_mm_movehl_ps (p, p)), _mm_load_pd (steps + i + 2));
            const __m128 sum = _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
            _mm_store_ps (phases + i, _mm_sub_ps (sum, _mm_and_ps (period, _mm_cmpge_ps (sum, period))));
        }
#endif

        for (; i < N; ++i)
        {
            const float sum = (float) (phases[i] + steps[i]);
            phases[i] = sum >= twoPi ? sum - twoPi : sum;
        }
    }

    void stepPacked (const Increments& step, float* out) noexcept
    {
        advancePhases (phaseB, step.b);
        advancePhases (phaseA, step.a);

        for (std::size_t i = 0; i < N; ++i)
        {
            --countdown[i];
            randomValue[i] += (randomTarget[i] - randomValue[i]) * smoothing[i];
        }

        alignas (16) float sines[2][N];
        using Register = juce::dsp::SIMDRegister<float>;
        constexpr std::size_t width = Register::size();

        if (exactSines)
        {
            // Every oscillator is set to library sines (next sends mixed banks the full way): both
            // phase arrays in one call.
            std::copy (std::begin (phaseA), std::end (phaseA), sines[0]);
            std::copy (std::begin (phaseB), std::end (phaseB), sines[1]);
            librarySines (sines[0], sines[0], (int) (2 * N), librarySineLanes);
        }
        else if constexpr (N % width == 0)
        {
            for (std::size_t start = 0; start < N; start += width)
            {
                sinOfPhaseLanes (phaseA + start).copyToRawArray (sines[0] + start);
                sinOfPhaseLanes (phaseB + start).copyToRawArray (sines[1] + start);
            }
        }
        else
        {
            for (std::size_t i = 0; i < N; ++i)
            {
                sines[0][i] = sinOfPhase (phaseA[i]);
                sines[1][i] = sinOfPhase (phaseB[i]);
            }
        }

        // ReverbLfo::combine, lane by lane.
#if defined(__SSE2__)
        // Four lanes at a time, with the same products and sums; std::isfinite (y) ? y : 0 as a
        // mask, as in stepTicked.
        constexpr std::size_t vectorLanes = N - N % 4;
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
        const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());

        for (std::size_t i = 0; i < vectorLanes; i += 4)
        {
            const __m128 y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.72f), _mm_load_ps (sines[0] + i)),
                                                     _mm_mul_ps (_mm_set1_ps (0.2f), _mm_load_ps (sines[1] + i))),
                                         _mm_mul_ps (_mm_set1_ps (0.08f), _mm_load_ps (randomValue + i)));
            _mm_storeu_ps (out + i, _mm_and_ps (y, _mm_cmple_ps (_mm_and_ps (y, magnitude), largest)));
        }
#else
        constexpr std::size_t vectorLanes = 0;
#endif

        for (std::size_t i = vectorLanes; i < N; ++i)
        {
            const float y = 0.72f * sines[0][i] + 0.2f * sines[1][i] + 0.08f * randomValue[i];
            out[i] = std::isfinite (y) ? y : 0.0f;
        }
    }

    mutable std::array<ReverbLfo, N> lfos;
    mutable bool packed = false;
    /** Whether any oscillator, and whether every one, is set to library sines. */
    bool exactSines = false, allExactSines = false;
    bool librarySineLanes = false;
    double smoothingRate = -1.0;
    alignas (16) float phaseA[N] {}, phaseB[N] {}, randomValue[N] {}, randomTarget[N] {}, smoothing[N] {};
    int countdown[N] {};
    mutable Increments slots[2];
    int olderSlot = 0;
    std::uint32_t slotsMade = 0;
    // The running tick: its phase steps, the sines' shares at its two ends, and how far it is.
    const Increments* tickSteps[2] {};
    alignas (16) float fromShare[2][N] {}, toShare[2][N] {};
    mutable int tickPosition = 0;
    mutable bool ticking = false, continuing = false;
};
} // namespace zel
