#include "engine/FeedbackWriter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Blend = zel::FeedbackWriter::Blend;
using Gains = zel::FeedbackWriter::Gains;

// Normal feedback: a stereo path feeds each channel back into itself, a mono path feeds both with
// the mean of the loop and of the input.
TEST (FeedbackWriter, NormalFeedbackKeepsOrMixesTheChannels)
{
    struct Case
    {
        bool stereo, stereoPath;
        float left, right;
    };

    const Gains g { 0.5f, 0.8f };

    for (const auto& c : { Case { true, true, 0.5f * 1.0f + 0.8f * 0.25f, 0.5f * 0.2f + 0.8f * -0.5f },
                           Case { true, false, 0.5f * 0.6f + 0.8f * -0.125f, 0.5f * 0.6f + 0.8f * -0.125f },
                           Case { false, false, 0.5f * 1.0f + 0.8f * -0.125f, 0.5f * 1.0f + 0.8f * -0.125f } })
    {
        const auto [left, right] =
            zel::FeedbackWriter::writes ({}, g, c.stereo, c.stereoPath, 1.0f, 0.2f, 0.25f, -0.5f);
        EXPECT_FLOAT_EQ (left, c.left) << c.stereo << c.stereoPath;
        EXPECT_FLOAT_EQ (right, c.right) << c.stereo << c.stereoPath;
    }
}

// Ping-pong crosses every echo to the other side; a round trip (there and back) has the gain
// min (g^2, 2.56), and the input enters on the chosen side only.
TEST (FeedbackWriter, PingPongCrossesEachEchoAndLimitsTheRoundTrip)
{
    for (const float side : { 0.0f, 1.0f })
        for (const float g : { 0.3f, 0.9f, 1.2f, 1.6f })
        {
            const Blend pingPong { 1.0f, side };
            const Gains gains { 0.0f, g };
            const auto [l1, r1] = zel::FeedbackWriter::writes (pingPong, gains, true, false, 0.0f, 0.0f, 1.0f, 0.0f);
            const auto [l2, r2] = zel::FeedbackWriter::writes (pingPong, gains, true, false, 0.0f, 0.0f, l1, r1);

            EXPECT_FLOAT_EQ (l1, 0.0f);
            EXPECT_NEAR (l2, std::min (g * g, 2.56f), 1.0e-5f) << side << " " << g;
            EXPECT_GT (r1, 0.0f);
            EXPECT_FLOAT_EQ (r2, 0.0f);

            const auto [inL, inR] =
                zel::FeedbackWriter::writes (pingPong, { 1.0f, g }, true, false, 1.0f, 1.0f, 0.0f, 0.0f);
            EXPECT_FLOAT_EQ (side == 0.0f ? inR : inL, 0.0f) << side << " " << g;
            EXPECT_NEAR (side == 0.0f ? inL : inR, 0.7071f, 1.0e-6f) << side << " " << g;
        }
}

// While normal and ping-pong feedback blend (a style change, or a side between the two), the
// loop never grows by more than the loop gain per repeat.
TEST (FeedbackWriter, ABlendNeverRaisesTheLoopGain)
{
    for (const float g : { 0.5f, 0.95f, 1.3f })
        for (const float amount : { 0.1f, 0.5f, 0.9f })
            for (const float side : { 0.0f, 0.3f, 1.0f })
            {
                float left = 1.0f, right = 0.25f;
                const int repeats = 400;
                double logGrowth = 0.0;

                for (int i = 0; i < repeats; ++i)
                {
                    const double before = std::hypot ((double) left, (double) right);
                    std::tie (left, right) = zel::FeedbackWriter::writes ({ amount, side }, { 0.0f, g }, true, false,
                                                                          0.0f, 0.0f, left, right);
                    const double after = std::hypot ((double) left, (double) right);

                    if (before < 1.0e-20 || after < 1.0e-20)
                        break;

                    logGrowth += std::log (after / before);

                    // The map is linear: scaling the state keeps the growth and the floats in range.
                    left = (float) (left / after);
                    right = (float) (right / after);
                }

                EXPECT_LE (logGrowth / repeats, std::log ((double) g) + 0.02) << g << " " << amount << " " << side;
            }
}
} // namespace
