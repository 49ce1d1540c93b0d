#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace zel
{
/** The equal-power dry and wet gains of a mix amount (0..1), worked out again only when it moves.

    Audio thread; nothing allocates. */
class EqualPowerMix
{
public:
    /** The next amount works the gains out afresh. */
    void reset() noexcept { mixCache = -1.0f; }

    void setMix (float amount) noexcept
    {
        if (amount != mixCache)
        {
            const float a = juce::jlimit (0.0f, 1.0f, amount) * juce::MathConstants<float>::halfPi;
            wetGain = std::sin (a);
            dryGain = std::cos (a);
            mixCache = amount;
        }
    }

    float getDryGain() const noexcept { return dryGain; }
    float getWetGain() const noexcept { return wetGain; }

private:
    float mixCache = -1.0f, dryGain = 1.0f, wetGain = 0.0f;
};
} // namespace zel
