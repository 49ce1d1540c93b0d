#pragma once

#include "dsp/DspMath.h"
#include "reverb/AlgorithmControls.h"
#include "reverb/ReverbMath.h"
#include "reverb/ThreeBandDecayFilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace zel
{
/** The decay filters of a network's N lines, run together once per sample, with each line's
    weight for new input: exactly what LoopDecayFilters gives, bit for bit.

    The filters' states and coefficients sit lane by lane in arrays, so a sample whose controls and
    loop lengths are those of the previous one runs all N filters as one loop the compiler
    vectorises. The designs come from one ThreeBandDecayFilter per line that only designs: it is
    handed each changed input set, and the coefficients are read back from it.

    Audio thread; reset with the network. */
template <std::size_t N> class DecayFilterLanes
{
public:
    /** Clears the filters; the next sample designs them again. */
    void reset() noexcept
    {
        for (auto& design : designs)
            design.reset();

        lowState.fill (0.0f);
        splitState.fill (0.0f);
        steady = false;
    }

    /** Filters x[i] for a loop of loopSamples[i] samples into out[i] and gives the lines' input
        weights in weights[i] (as LoopDecayFilters::process). */
    [[gnu::always_inline]] void process (const float* x, const float* loopSamples, float decaySeconds,
                                         const AlgorithmControls& controls, double sampleRate, float* out,
                                         float* weights) noexcept
    {
        const float key[numKeys] { decaySeconds, controls.bassMultiplier, controls.highDecayRatio, controls.crossoverHz,
                                   controls.dampingHz };
        // Counted without early exits, so the comparisons run as vector loops.
        int moved = 0;

        for (int k = 0; k < numKeys; ++k)
            moved += key[k] != keys[k] ? 1 : 0;

        for (std::size_t i = 0; i < N; ++i)
            moved += loopSamples[i] != lengths[i] ? 1 : 0;

        if (steady && moved == 0 && sampleRate == keyRate)
        {
            for (std::size_t i = 0; i < N; ++i)
                weights[i] = steadyWeights[i];

            step (x, out);
            return;
        }

        processChanging (x, loopSamples, decaySeconds, controls, sampleRate, out, weights);
        std::copy (std::begin (key), std::end (key), std::begin (keys));
        keyRate = sampleRate;
    }

    /** process with the decay, controls, loop lengths and rate of the previous call (the caller
        knows them unchanged, and repeatable (decaySeconds, controls) holds for them), without
        comparing them again. */
    [[gnu::always_inline]] void processAgain (const float* x, float* out, float* weights) noexcept
    {
        // Every process call leaves the filters steady on its inputs.
        for (std::size_t i = 0; i < N; ++i)
            weights[i] = steadyWeights[i];

        step (x, out);
    }

    /** process for a loop whose lengths its lines give (getCurrentLength (i)); with again set (the
        previous sample of the run had the same inputs: the lines steady, the rest repeatable) it
        stands processAgain in for it. */
    template <typename Lines>
    [[gnu::always_inline]] void processLoop (const float* x, const Lines& lines, bool again, float decaySeconds,
                                             const AlgorithmControls& controls, double sampleRate, float* out,
                                             float* weights) noexcept
    {
        if (again)
        {
            processAgain (x, out, weights);
            return;
        }

        float loopSamples[N];

        for (std::size_t i = 0; i < N; ++i)
            loopSamples[i] = lines.getCurrentLength (i);

        process (x, loopSamples, decaySeconds, controls, sampleRate, out, weights);
    }

    /** Whether these inputs compare equal to themselves (no NaN among them), so that process
        would find them unchanged on the next sample and processAgain can stand in for it. */
    static bool repeatable (float decaySeconds, const AlgorithmControls& controls) noexcept
    {
        return ! (std::isnan (decaySeconds) || std::isnan (controls.bassMultiplier)
                  || std::isnan (controls.highDecayRatio) || std::isnan (controls.crossoverHz)
                  || std::isnan (controls.dampingHz));
    }

    /** The filter of a line as designed for the last sample (its gains and coefficients). */
    const ThreeBandDecayFilter& getDesign (std::size_t line) const noexcept { return designs[line]; }

private:
    static constexpr int numKeys = 5;

    /** ThreeBandDecayFilter::processDesigned, lane by lane. */
    [[gnu::always_inline]] void step (const float* x, float* out) noexcept
    {
        std::size_t i = 0;

#if ZEL_REVERB_MATH_SSE
        // The same operations in the same order, four lanes to a register; the flushes and the
        // finite test as masks. Only for the four-line networks: from eight lanes on the compiler
        // vectorises the plain loop itself, and a little better.
        const __m128 one = _mm_set1_ps (1.0f), floor = _mm_set1_ps (1.0e-30f);

        for (; N < 8 && i + 4 <= N; i += 4)
        {
            const __m128 in = _mm_loadu_ps (x + i);
            const __m128 lc = _mm_loadu_ps (lowCoef.data() + i), sc = _mm_loadu_ps (splitCoef.data() + i);
            const __m128 l =
                _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, lc), in), _mm_mul_ps (lc, _mm_loadu_ps (lowState.data() + i)));
            const __m128 h = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, sc), in),
                                         _mm_mul_ps (sc, _mm_loadu_ps (splitState.data() + i)));
            _mm_storeu_ps (lowState.data() + i, flushToZero4 (l, floor));
            _mm_storeu_ps (splitState.data() + i, flushToZero4 (h, floor));
            const __m128 y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_sub_ps (h, l), _mm_loadu_ps (midGain.data() + i)),
                                                     _mm_mul_ps (l, _mm_loadu_ps (lowGain.data() + i))),
                                         _mm_mul_ps (_mm_sub_ps (in, h), _mm_loadu_ps (highGain.data() + i)));
            _mm_storeu_ps (out + i, flushNonFinite4 (y));
        }
#endif

        for (; i < N; ++i)
        {
            const float l = (1.0f - lowCoef[i]) * x[i] + lowCoef[i] * lowState[i];
            const float h = (1.0f - splitCoef[i]) * x[i] + splitCoef[i] * splitState[i];
            lowState[i] = flushToZero (l, 1.0e-30f);
            splitState[i] = flushToZero (h, 1.0e-30f);
            const float y = (h - l) * midGain[i] + l * lowGain[i] + (x[i] - h) * highGain[i];
            out[i] = std::isfinite (y) ? y : 0.0f;
        }
    }

    void processChanging (const float* x, const float* loopSamples, float decaySeconds,
                          const AlgorithmControls& controls, double sampleRate, float* out, float* weights) noexcept
    {
        RelativeMidGains<N> midGains (designs);

        for (std::size_t i = 0; i < N; ++i)
        {
            // Designs (when the inputs moved) and runs the designing filter on silence, which only
            // keeps its own unused state at rest.
            auto& design = designs[i];
            design.process (0.0f, (float) (loopSamples[i] / sampleRate), decaySeconds, controls, sampleRate);
            lowCoef[i] = design.getLowCoef();
            splitCoef[i] = design.getSplitCoef();
            lowGain[i] = design.getLowGain();
            midGain[i] = design.getMidGain();
            highGain[i] = design.getHighGain();
            // Filters after i still hold the previous sample's gain.
            weights[i] = midGains.after (i);
            lengths[i] = loopSamples[i];
        }

        step (x, out);

        // From the next sample on, every filter holds its new gain.
        const float largest = largestMidGain (designs);

        for (std::size_t i = 0; i < N; ++i)
            steadyWeights[i] = relativeMidGain (midGain[i], largest);

        steady = true;
    }

    std::array<ThreeBandDecayFilter, N> designs;
    std::array<float, N> lowState {}, splitState {};
    std::array<float, N> lowCoef {}, splitCoef {}, lowGain {}, midGain {}, highGain {};
    float keys[numKeys] {};
    double keyRate = 0.0;
    std::array<float, N> lengths {}, steadyWeights {};
    bool steady = false;
};
} // namespace zel
