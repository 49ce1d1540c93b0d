/*
 * Runs the wet high-pass then the low-pass on each channel, each blended with its input by a
 * per-sample on amount. setCutoffs redesigns cut-offs that don't ramp, and process follows ramping
 * ones on control ticks or skips a sub-block where both filters are off. The idle flags shared by
 * process and filterSample make a filter that was fully off restart from cleared state.
 */
#include "engine/WetFilters.h"

#include <cmath>
#include <tuple>

void zel::WetFilters::prepare (double sampleRate) noexcept
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        highPass[ch].prepare (sampleRate);
        highPass[ch].setType (TptFilter::Type::highpass);
        // At 44.1 kHz the low-pass starts at min(21609, 20000) = 20000 Hz; these cut-offs hold
        // until setCutoffs or a ramp changes them.
        highPass[ch].setCutoffFrequency (10.0f);

        lowPass[ch].prepare (sampleRate);
        lowPass[ch].setType (TptFilter::Type::lowpass);
        lowPass[ch].setCutoffFrequency ((float) juce::jmin (0.49 * sampleRate, 20000.0));
    }
}

void zel::WetFilters::reset() noexcept
{
    highPassIdle = lowPassIdle = false;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        highPass[ch].reset();
        lowPass[ch].reset();
    }
}

void zel::WetFilters::setCutoffs (float highPassHz, bool highPassRamping, float lowPassHz, bool lowPassRamping) noexcept
{
    for (auto [ramping, value, cache, pair] : { std::tuple { highPassRamping, highPassHz, &hpCutoffCache, &highPass },
                                                std::tuple { lowPassRamping, lowPassHz, &lpCutoffCache, &lowPass } })
    {
        // A ramping cut-off is left to process. A change under 0.0001 Hz skips the redesign, and
        // the -1 cache lets any real first value through.
        if (! ramping && std::abs (value - *cache) > 0.0001f)
        {
            for (auto& filter : *pair)
                filter.setCutoffFrequency (value);

            *cache = value;
        }
    }
}

void zel::WetFilters::process (const WetChainBlock& block, float* outL, float* outR, int n) noexcept
{
    const int channels = block.stereo ? 2 : 1;

    // Cut-offs follow their ramps on control ticks.
    if (block.hpRamping || block.lpRamping)
    {
        for (int j = 0; j < n; ++j)
        {
            const auto k = (size_t) j;

            // Only control-tick samples move the design; the others keep the last cut-off.
            if (block.controlTick[k])
            {
                if (block.hpRamping && std::abs (block.hpHz[k] - hpCutoffCache) > 0.0001f)
                {
                    for (auto& filter : highPass)
                        filter.setCutoffFrequency (block.hpHz[k]);

                    hpCutoffCache = block.hpHz[k];
                }

                if (block.lpRamping && std::abs (block.lpHz[k] - lpCutoffCache) > 0.0001f)
                {
                    for (auto& filter : lowPass)
                        filter.setCutoffFrequency (block.lpHz[k]);

                    lpCutoffCache = block.lpHz[k];
                }
            }

            filterSample (block, j, outL[j], outR[j], channels);
        }

        return;
    }

    // A sub-block where both filters are fully off adds nothing.
    if (block.hpOn[0] == 0.0f && block.hpOn[(size_t) n - 1] == 0.0f && block.lpOn[0] == 0.0f
        && block.lpOn[(size_t) n - 1] == 0.0f)
    {
        bool allOff = true;

        // Settings that hold still are off throughout once the first entry is.
        for (int j = block.slowFieldsFixed ? n : 0; j < n; ++j)
            allOff = allOff && block.hpOn[(size_t) j] == 0.0f && block.lpOn[(size_t) j] == 0.0f;

        if (allOff)
        {
            // Marking both idle makes the next fade-in start from reset states; the samples are
            // left unfiltered.
            highPassIdle = lowPassIdle = true;
            return;
        }
    }

    for (int j = 0; j < n; ++j)
        filterSample (block, j, outL[j], outR[j], channels);
}

void zel::WetFilters::filterSample (const WetChainBlock& block, int j, float& left, float& right, int channels) noexcept
{
    float out[2] { left, right };

    for (auto [on, filters, idle] : { std::tuple { block.hpOn[(size_t) j], &highPass, &highPassIdle },
                                      std::tuple { block.lpOn[(size_t) j], &lowPass, &lowPassIdle } })
    {
        if (on == 0.0f)
        {
            *idle = true;
            continue;
        }

        // A filter coming back from fully off is reset so state from before the gap is not heard.
        if (*idle)
        {
            for (auto& filter : *filters)
                filter.reset();

            *idle = false;
        }

        // With on 0.5, input 1 and filtered 0.2, out becomes 0.6. In mono only channel 0 is
        // filtered and right comes back unchanged; the low-pass takes the high-pass output.
        for (int ch = 0; ch < channels; ++ch)
            out[ch] += ((*filters)[(size_t) ch].processSample (out[ch]) - out[ch]) * on;
    }

    left = out[0];
    right = out[1];
}
