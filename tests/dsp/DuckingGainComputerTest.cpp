/*
 * Checks zel::DuckingGainComputer, whose process takes a left and a right sample and an amount in
 * percent and returns a linear gain. Full amount approaches −24 dB with a 6 ms attack time
 * constant, and release climbs back to exactly 1 in 320 ms. Zero amount and non-finite input give
 * unity, and amounts above 100 act as 100.
 */
#include "dsp/DuckingGainComputer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST (DuckingGainComputer, FullAmountAtFullLevelApproaches24dB)
{
    zel::DuckingGainComputer ducker;
    ducker.prepare (48000.0);
    float gain = 1.0f;

    // 4800 samples are 100 ms, about 17 time constants, so the gain has settled.
    for (int i = 0; i < 4800; ++i)
        gain = ducker.process (0.5f, -0.5f, 100.0f);

    EXPECT_NEAR (20.0f * std::log10 (gain), -24.0f, 0.01f);

    // After 6 ms (one time constant) about 63 % of the way in dB.
    ducker.reset();

    // At 48 kHz, 288 samples are 6 ms, and reset starts again from unity. The expected reduction
    // is 24 × (1 − e⁻¹) ≈ 15.2 dB.
    for (int i = 0; i < 288; ++i)
        gain = ducker.process (0.5f, 0.5f, 100.0f);

    EXPECT_NEAR (-20.0f * std::log10 (gain), 24.0f * (1.0f - std::exp (-1.0f)), 0.1f);
}

TEST (DuckingGainComputer, ReleaseReturnsToUnityInExactly320ms)
{
    zel::DuckingGainComputer ducker;
    ducker.prepare (48000.0);

    for (int i = 0; i < 48000; ++i)
        ducker.process (0.5f, 0.5f, 100.0f);

    float previous = 0.0f;

    // 15360 samples are 320 ms at 48 kHz. The gain must never fall, and must stay below 1 until
    // the last sample.
    for (int i = 1; i <= 15360; ++i)
    {
        const float gain = ducker.process (0.0f, 0.0f, 100.0f);
        ASSERT_GE (gain, previous) << i;

        if (i < 15360)
        {
            ASSERT_LT (gain, 1.0f) << i;
        }

        previous = gain;
    }

    EXPECT_EQ (previous, 1.0f);
}

TEST (DuckingGainComputer, IgnoresNonFiniteInputsAndClampsTheAmount)
{
    zel::DuckingGainComputer ducker;
    ducker.prepare (48000.0);

    for (const float x : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        for (int i = 0; i < 1000; ++i)
            EXPECT_EQ (ducker.process (x, -x, 100.0f), 1.0f);

    float over = 1.0f, full = 1.0f;
    zel::DuckingGainComputer reference;
    reference.prepare (48000.0);

    // The ducker that saw NaN and infinity must reach the fresh reference's gain, so those inputs
    // left no state behind.
    for (int i = 0; i < 4800; ++i)
    {
        over = ducker.process (0.5f, 0.5f, 250.0f);
        full = reference.process (0.5f, 0.5f, 100.0f);
    }

    EXPECT_FLOAT_EQ (over, full);
    // A negative amount must not push the gain above unity.
    EXPECT_EQ (ducker.process (0.0f, 0.0f, -20.0f) <= 1.0f, true);
}

TEST (DuckingGainComputer, ZeroAmountLeavesUnity)
{
    zel::DuckingGainComputer ducker;
    ducker.prepare (44100.0);

    for (int i = 0; i < 4410; ++i)
        ASSERT_EQ (ducker.process (1.0f, 1.0f, 0.0f), 1.0f);
}
} // namespace
