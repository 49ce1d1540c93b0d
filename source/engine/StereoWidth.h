#pragma once

#include "dsp/DspMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

#include <cmath>

namespace zel
{
/** The wet signal's stereo width, 0..200 %: above 100 % the side grows (by up to 7 % more at
    200 %), below it the side shrinks and the mid gains up to +3 dB at 0 % so that narrowing keeps
    the loudness. The gains are worked out again only when the width moves.

    Audio thread; nothing allocates. */
class StereoWidth
{
public:
    /** The next sample works the gains out afresh. */
    void reset() noexcept { widthCache = -1.0f; }

    /** Applies the per-sample widths (percent) to n stereo samples in place. */
    void process (const float* widthPercent, float* outL, float* outR, int n) noexcept
    {
        for (int j = 0; j < n; ++j)
        {
            // The side and mid gains change only when the width does.
            setWidth (widthPercent[j]);

            const float mid = (outL[j] + outR[j]) * 0.5f;
            const float side = (outL[j] - outR[j]) * 0.5f;
            const float k = sideGain;

            outL[j] = (mid + k * side) * midGain;
            outR[j] = (mid - k * side) * midGain;
        }
    }

    /** As process, with one width for all n samples: four samples at a time. */
    void process (float widthPercent, float* outL, float* outR, int n) noexcept
    {
        setWidth (widthPercent);
        int j = 0;

#if JUCE_USE_SSE_INTRINSICS
        const __m128 half = _mm_set1_ps (0.5f), k = _mm_set1_ps (sideGain), g = _mm_set1_ps (midGain);

        for (; j + 4 <= n; j += 4)
        {
            const __m128 l = _mm_loadu_ps (outL + j), r = _mm_loadu_ps (outR + j);
            const __m128 mid = _mm_mul_ps (_mm_add_ps (l, r), half);
            const __m128 side = _mm_mul_ps (k, _mm_mul_ps (_mm_sub_ps (l, r), half));
            _mm_storeu_ps (outL + j, _mm_mul_ps (_mm_add_ps (mid, side), g));
            _mm_storeu_ps (outR + j, _mm_mul_ps (_mm_sub_ps (mid, side), g));
        }
#endif

        for (; j < n; ++j)
        {
            const float mid = (outL[j] + outR[j]) * 0.5f;
            const float side = (outL[j] - outR[j]) * 0.5f;
            outL[j] = (mid + sideGain * side) * midGain;
            outR[j] = (mid - sideGain * side) * midGain;
        }
    }

private:
    void setWidth (float widthPercent) noexcept
    {
        if (widthPercent != widthCache)
        {
            widthCache = widthPercent;
            const float w = juce::jlimit (0.0f, 200.0f, widthPercent);

            if (w > 100.0f)
            {
                midGain = 1.0f;
                sideGain = 1.0f + maxWidthBoost * std::sqrt ((w - 100.0f) / 100.0f);
            }
            else
            {
                // Narrowing keeps the loudness: up to +3 dB at width 0.
                const float q = w / 100.0f;
                midGain = gainFromDb (3.0f * (1.0f - q));
                sideGain = q;
            }
        }
    }

    static constexpr float maxWidthBoost = 0.07324243f;

    float widthCache = -1.0f, midGain = 1.0f, sideGain = 1.0f;
};
} // namespace zel
