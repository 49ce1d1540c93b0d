#include "engine/StereoFilters.h"

#include <gtest/gtest.h>

namespace
{
// The stereo filter replaces two single-channel filters inside the feedback loop, where any
// difference would grow with every repeat: it must match them bit for bit, per channel and pair.
TEST (StereoFilters, StereoTptFilterMatchesTwoSingleChannelFiltersExactly)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const bool lowpass : { true, false })
        {
            const auto type = lowpass ? zel::TptFilter::Type::lowpass : zel::TptFilter::Type::highpass;
            std::array<zel::TptFilter, 2> single;
            zel::StereoTptFilter stereo;
            stereo.prepare (rate, lowpass ? zel::StereoTptFilter::Type::lowpass : zel::StereoTptFilter::Type::highpass,
                            1000.0f);

            for (auto& f : single)
            {
                f.prepare (rate);
                f.setType (type);
                f.setCutoffFrequency (1000.0f);
            }

            juce::Random random (11);

            for (int i = 0; i < 8000; ++i)
            {
                if (i % 997 == 0)
                {
                    const float cutoff = 20.0f + random.nextFloat() * 0.4f * (float) rate;
                    stereo.setCutoffFrequency (cutoff);

                    for (auto& f : single)
                        f.setCutoffFrequency (cutoff);
                }

                float left = 2.0f * random.nextFloat() - 1.0f, right = 2.0f * random.nextFloat() - 1.0f;
                const float expectedLeft = single[0].processSample (left);
                const float expectedRight = single[1].processSample (right);

                // Every other sample goes through the one-channel path, which shares the state.
                if (i % 2 == 0)
                {
                    stereo.processPair (left, right);
                }
                else
                {
                    left = stereo.processSample (0, left);
                    right = stereo.processSample (1, right);
                }

                ASSERT_EQ (left, expectedLeft) << rate << " at " << i;
                ASSERT_EQ (right, expectedRight) << rate << " at " << i;
            }

            stereo.reset();
            single[0].reset();
            EXPECT_EQ (stereo.processSample (0, 0.5f), single[0].processSample (0.5f));
        }
}
} // namespace
