// The wet chain: per sub-block of up to 16 samples, the modulation, the drift and the Diffused
// type's ensemble, the reverb send and return, the wet gains and filters, the width, a safety
// clamp, the engine's level follower and the equal-power dry/wet gains.

#include "engine/DelayEngine.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

namespace
{
constexpr float diffusedAttenuation = 0.49881279f; // the Diffused type sits 6 dB lower

#if JUCE_USE_SSE_INTRINSICS
/** x as it is when finite, else +0, in each lane. */
inline __m128 finiteLanes (__m128 x) noexcept
{
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    return _mm_and_ps (_mm_cmple_ps (_mm_and_ps (x, magnitudeBits), _mm_set1_ps (std::numeric_limits<float>::max())),
                       x);
}
#endif

/** Both channels times (1 - attenuation x diffusedWeight) x speedGain, a non-finite result 0. */
forcedinline void finiteScaled (float* left, float* right, const float* diffusedWeight, const float* speedGain,
                                int n) noexcept
{
    int j = 0;

#if JUCE_USE_SSE_INTRINSICS
    const __m128 one = _mm_set1_ps (1.0f), attenuation = _mm_set1_ps (diffusedAttenuation);

    for (; j + 4 <= n; j += 4)
    {
        const __m128 g = _mm_mul_ps (_mm_sub_ps (one, _mm_mul_ps (attenuation, _mm_loadu_ps (diffusedWeight + j))),
                                     _mm_loadu_ps (speedGain + j));
        _mm_storeu_ps (left + j, finiteLanes (_mm_mul_ps (_mm_loadu_ps (left + j), g)));
        _mm_storeu_ps (right + j, finiteLanes (_mm_mul_ps (_mm_loadu_ps (right + j), g)));
    }
#endif

    for (; j < n; ++j)
    {
        const float g = (1.0f - diffusedAttenuation * diffusedWeight[j]) * speedGain[j];
        left[j] = zel::finiteOr (left[j] * g, 0.0f);
        right[j] = zel::finiteOr (right[j] * g, 0.0f);
    }
}

/** juce::jlimit (0, 1, x) of each value, a NaN passed on. */
forcedinline void limitedToUnit (const float* x, float* limited, int n) noexcept
{
    int j = 0;

#if JUCE_USE_SSE_INTRINSICS
    // min (1, x) passes a NaN on and max (0, ...) keeps it, as jlimit does; -0 stays -0 in both.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);

    for (; j + 4 <= n; j += 4)
        _mm_storeu_ps (limited + j, _mm_max_ps (zero, _mm_min_ps (one, _mm_loadu_ps (x + j))));
#endif

    for (; j < n; ++j)
        limited[j] = juce::jlimit (0.0f, 1.0f, x[j]);
}

/** The safety clamp: each sample limited to +-16, a non-finite one 0. */
forcedinline void finiteLimited (float* x, int n) noexcept
{
    int j = 0;

#if JUCE_USE_SSE_INTRINSICS
    // min then max give jlimit's result for every finite value.
    const __m128 lo = _mm_set1_ps (-16.0f), hi = _mm_set1_ps (16.0f);

    for (; j + 4 <= n; j += 4)
        _mm_storeu_ps (x + j, _mm_max_ps (_mm_min_ps (finiteLanes (_mm_loadu_ps (x + j)), hi), lo));
#endif

    for (; j < n; ++j)
        x[j] = juce::jlimit (-16.0f, 16.0f, zel::finiteOr (x[j], 0.0f));
}
} // namespace

void zel::DelayEngine::processWetChain() noexcept
{
#ifdef ZEL_AVX_AVAILABLE
    if (wetChainVex)
    {
        runWetChainVex();
        return;
    }
#endif

    runWetChain();
}

#ifdef ZEL_AVX_AVAILABLE
ZEL_AVX_TARGET void zel::DelayEngine::runWetChainVex() noexcept
{
    runWetChain();
}
#endif

forcedinline void zel::DelayEngine::runWetChain() noexcept
{
    auto& e = *currentEngine;
    const int n = wetChain.count;

    if (n <= 0)
        return;

    const bool stereo = wetChain.stereo;
    std::array<float, zel::WetChainBlock::capacity> outL, outR;

    // Chorus or vibrato.
    e.modulation.process (wetChain.wetL.data(), wetChain.wetR.data(), outL.data(), outR.data(), n);

    // Drift over the whole sub-block, then the Diffused type's ensemble over each run of samples
    // where it is active.
    e.drift.processBlock (outL.data(), outR.data(), wetChain.detuneAmount.data(), wetChain.spreadMs.data(), stereo, n);

    std::array<float, zel::WetChainBlock::capacity> ensembleMix, ensembleAmount;

    // Settings that hold still leave the ensemble off throughout once the first entry does.
    for (int start = wetChain.slowFieldsFixed && ! wetChain.diffusedActive[0] ? n : 0; start < n;)
    {
        if (! wetChain.diffusedActive[(size_t) start])
        {
            ++start;
            continue;
        }

        int end = start;

        while (end < n && wetChain.diffusedActive[(size_t) end])
            ++end;

        limitedToUnit (wetChain.diffusedWeight.data() + start, ensembleMix.data() + start, end - start);
        limitedToUnit (wetChain.modAmount.data() + start, ensembleAmount.data() + start, end - start);

        e.ensemble.processBlock (outL.data() + start, outR.data() + start, ensembleMix.data() + start,
                                 ensembleAmount.data() + start, end - start);

        for (int j = start; j < end; ++j)
        {
            outL[(size_t) j] = zel::finiteOr (outL[(size_t) j], 0.0f);
            outR[(size_t) j] = zel::finiteOr (outR[(size_t) j], 0.0f);
        }

        start = end;
    }

    e.reverbSend.process (wetChain, outL.data(), outR.data(), n);

    // The Diffused type sits 6 dB lower; fast time changes dip the wet signal by up to 3 dB.
    finiteScaled (outL.data(), outR.data(), wetChain.diffusedWeight.data(), wetChain.speedGain.data(), n);

    e.wetFilters.process (wetChain, outL.data(), outR.data(), n);

    if (stereo && wetChain.slowFieldsFixed)
        e.stereoWidth.process (wetChain.widthPercent[0], outL.data(), outR.data(), n);
    else if (stereo)
        e.stereoWidth.process (wetChain.widthPercent.data(), outL.data(), outR.data(), n);

    finiteLimited (outL.data(), n);
    finiteLimited (outR.data(), n);

    e.level.process (outL.data(), outR.data(), stereo, n);

    // The wet signal out; the dry signal with its gain and the wet gain for addDry. The sub-block's
    // samples follow each other in the block.
    const int first = wetChain.sampleIndex[0];
    jassert (wetChain.sampleIndex[(size_t) (n - 1)] == first + n - 1);
    float* const dryOutL = mixBuffer.getWritePointer (0, first);
    float* const dryOutR = mixBuffer.getWritePointer (1, first);
    float* const wetGainOut = mixBuffer.getWritePointer (2, first);

    if (wetChain.slowFieldsFixed)
    {
        e.mixGains.setMix (wetChain.mixAmount[0]);

        if (! renderingTail)
        {
            juce::FloatVectorOperations::multiply (dryOutL, wetChain.dryL.data(), e.mixGains.getDryGain(), n);
            juce::FloatVectorOperations::multiply (dryOutR, wetChain.dryR.data(), e.mixGains.getDryGain(), n);
            juce::FloatVectorOperations::fill (wetGainOut, e.mixGains.getWetGain(), n);
        }
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            const auto k = (size_t) j;
            e.mixGains.setMix (wetChain.mixAmount[k]);

            if (! renderingTail)
            {
                dryOutL[j] = e.mixGains.getDryGain() * wetChain.dryL[k];
                dryOutR[j] = e.mixGains.getDryGain() * wetChain.dryR[k];
                wetGainOut[j] = e.mixGains.getWetGain();
            }
        }
    }

    std::copy (outL.begin(), outL.begin() + n, wetChain.outL + first);

    if (stereo)
        std::copy (outR.begin(), outR.begin() + n, wetChain.outR + first);

    wetChain.count = 0;
}
