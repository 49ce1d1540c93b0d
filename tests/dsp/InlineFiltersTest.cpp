/*
 * Runs each inline filter sample by sample beside its JUCE counterpart on the same seeded noise
 * and asserts bit-identical output. Both are changed mid-stream, the cutoff or the coefficients,
 * so each retuning path is compared too.
 */
#include "dsp/InlineFilters.h"

#include <gtest/gtest.h>

namespace
{
TEST (InlineFilters, TptFilterMatchesJucesStateVariableFilterExactly)
{
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
        for (const auto type : { zel::TptFilter::Type::lowpass, zel::TptFilter::Type::highpass })
        {
            // Fresh filters for each rate and type pair, so both start from the same empty state.
            zel::TptFilter ours;
            juce::dsp::StateVariableTPTFilter<float> theirs;
            ours.prepare (rate);
            ours.setType (type);
            theirs.prepare ({ rate, 16, 1 });
            theirs.setType (type == zel::TptFilter::Type::lowpass ? juce::dsp::StateVariableTPTFilterType::lowpass
                                                                  : juce::dsp::StateVariableTPTFilterType::highpass);
            juce::Random random (7);

            for (int i = 0; i < 20000; ++i)
            {
                if (i % 1000 == 0)
                {
                    // A new cutoff every 1000 samples, from 20 Hz up to 0.4 of the rate; at 48 kHz
                    // that is 20 to 19220 Hz.
                    const float cutoff = 20.0f + random.nextFloat() * 0.4f * (float) rate;
                    ours.setCutoffFrequency (cutoff);
                    theirs.setCutoffFrequency (cutoff);
                }

                const float x = 2.0f * random.nextFloat() - 1.0f;
                ASSERT_EQ (ours.processSample (x), theirs.processSample (0, x)) << rate << " at " << i;
            }
        }
}

TEST (InlineFilters, BiquadPairMatchesJucesIirFilterExactly)
{
    zel::BiquadPair ours;
    ours.coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (48000.0, 1500.0, 0.2f, 1.66f);
    std::array<juce::dsp::IIR::Filter<float>, 2> theirs;

    // Both JUCE filters take the same coefficient object, so the in-place redesign below reaches
    // them as well.
    for (auto& filter : theirs)
        filter.coefficients = ours.coefficients;

    juce::Random random (3);

    for (int i = 0; i < 20000; ++i)
    {
        if (i == 10000) // redesigned in place, as the damping and voicing filters are
            *ours.coefficients =
                juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (48000.0, 8000.0, 0.707f, 0.6f);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = 2.0f * random.nextFloat() - 1.0f;
            // Alternating channels on each sample checks that each channel keeps its own state.
            ASSERT_EQ (ours.process (ch, x), theirs[(size_t) ch].processSample (x)) << ch << " at " << i;
        }
    }
}
} // namespace
