#include "engine/FeedbackWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

// A run of writes lands in the memory exactly as one write per sample does, across the memory's
// end, in every style, with values beyond the +-4 limit and non-finite ones written as 0.
TEST (FeedbackWriter, ARunWritesWhatOneWritePerSampleWrites)
{
    struct Case
    {
        Blend blend;
        bool stereo, stereoPath;
    };

    constexpr int length = 64, n = 23;
    const auto bitsOf = [] (float x)
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return bits;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::array<float, n> dryL {}, dryR {}, loopL {}, loopR {};

    for (int j = 0; j < n; ++j)
    {
        dryL[(size_t) j] = 0.37f * (float) (j - 11);
        dryR[(size_t) j] = -0.21f * (float) (j % 7);
        loopL[(size_t) j] = 1.7f * std::sin ((float) j);
        loopR[(size_t) j] = 2.9f * std::cos ((float) j);
    }

    dryL[3] = nan;
    loopR[5] = inf;
    loopL[17] = -inf;

    for (const auto& c : { Case { {}, true, true }, Case { {}, true, false }, Case { {}, false, false },
                           Case { { 1.0f, 0.0f }, true, true }, Case { { 0.4f, 0.7f }, true, false } })
    {
        for (const int start : { 0, 50 })
        {
            zel::DelayMemory perSample, run;
            perSample.prepare (length);
            run.prepare (length);

            for (int k = 0; k < start; ++k)
            {
                perSample.write (0.0f, 0.0f);
                run.write (0.0f, 0.0f);
            }

            const Gains g { 0.8f, 1.3f };

            for (int j = 0; j < n; ++j)
                zel::FeedbackWriter::write (perSample, c.blend, g, c.stereo, c.stereoPath, dryL[(size_t) j],
                                            dryR[(size_t) j], loopL[(size_t) j], loopR[(size_t) j]);

            zel::FeedbackWriter::writeRun (run, c.blend, g, c.stereo, c.stereoPath, dryL.data(), dryR.data(),
                                           loopL.data(), loopR.data(), n);

            ASSERT_EQ (run.getWriteIndex(), perSample.getWriteIndex());

            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < length; ++k)
                {
                    const float expected = perSample.getReadPointer (ch)[k];
                    ASSERT_TRUE (std::isfinite (expected) && std::abs (expected) <= 4.0f);
                    EXPECT_EQ (bitsOf (run.getReadPointer (ch)[k]), bitsOf (expected))
                        << c.blend.amount << " " << c.stereoPath << " start " << start << " channel " << ch << " at "
                        << k;
                }
        }
    }
}
} // namespace
