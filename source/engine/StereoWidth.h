#pragma once

#include "dsp/DspMath.h"

#include <juce_core/juce_core.h>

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
            if (widthPercent[j] != widthCache)
            {
                widthCache = widthPercent[j];
                const float w = juce::jlimit (0.0f, 200.0f, widthPercent[j]);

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

            const float mid = (outL[j] + outR[j]) * 0.5f;
            const float side = (outL[j] - outR[j]) * 0.5f;
            const float k = sideGain;

            outL[j] = (mid + k * side) * midGain;
            outR[j] = (mid - k * side) * midGain;
        }
    }

private:
    static constexpr float maxWidthBoost = 0.07324243f;

    float widthCache = -1.0f, midGain = 1.0f, sideGain = 1.0f;
};
} // namespace zel
