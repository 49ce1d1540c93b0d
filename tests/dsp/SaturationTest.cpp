/*
 * Checks the saturation curves and the character noise table against fixed properties.
 * biasedSaturate must keep zero at zero for every setting. Unbiased at unit drive and amount, it
 * must reduce to tanh or to a clamped rational curve. Under bias, its slope at zero must stay at
 * one. Each row of the noise table must be a smooth, cyclic, zero-mean curve that differs from
 * every other row.
 */
#include "dsp/Saturation.h"
#include "processor/CharacterNoiseTable.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
TEST (BiasedSaturate, ZeroStaysZeroForAnySetting)
{
    for (const bool rational : { false, true })
        for (const float drive : { 0.0f, 0.5f, 1.0f, 4.0f })
            for (const float bias : { -0.5f, 0.0f, 0.3f })
                for (const float amount : { 0.0f, 0.5f, 1.0f })
                    EXPECT_EQ (zel::biasedSaturate (0.0f, drive, bias, amount, rational), 0.0f);
}

TEST (BiasedSaturate, UnbiasedCurvesAreTheirSaturators)
{
    for (const float x : { -4.0f, -3.0f, -1.0f, -0.1f, 0.2f, 1.5f, 3.0f, 5.0f })
    {
        EXPECT_NEAR (zel::biasedSaturate (x, 1.0f, 0.0f, 1.0f, false), std::tanh (x), 1.0e-6f) << x;

        // The rational curve is clamped to ±3, where v(27 + v²)/(27 + 9v²) reaches exactly ±1: x =
        // 5 clamps to 3, giving 3·36/108 = 1.
        const float v = std::clamp (x, -3.0f, 3.0f);
        EXPECT_NEAR (zel::biasedSaturate (x, 1.0f, 0.0f, 1.0f, true), v * (27.0f + v * v) / (27.0f + 9.0f * v * v),
                     1.0e-6f)
            << x;
    }

    EXPECT_EQ (zel::saturate (10.0f, true), 1.0f);
    EXPECT_EQ (zel::saturate (-10.0f, true), -1.0f);
}

TEST (BiasedSaturate, SlopeAtZeroIsUnityWithBias)
{
    // Central difference: (f(h) − f(−h)) / 2h cancels the constant offset that the bias adds, so
    // only the tilt at zero is measured.
    const float h = 1.0e-3f;
    const float slope =
        (zel::biasedSaturate (h, 1.0f, 0.3f, 1.0f, false) - zel::biasedSaturate (-h, 1.0f, 0.3f, 1.0f, false))
        / (2.0f * h);
    EXPECT_NEAR (slope, 1.0f, 1.0e-3f);
}

TEST (CharacterNoiseTable, RowsAreSmoothCyclicZeroMeanCurves)
{
    const auto& table = zel::characterNoiseTable();

    for (int r = 0; r < zel::CharacterNoiseTable::numRows; ++r)
    {
        const auto& row = table.rows[(size_t) r];
        const float mean = std::accumulate (row.begin(), row.end(), 0.0f) / (float) row.size();
        float largestStep = 0.0f;

        // The index wraps with % row.size(), so the step from the last sample back to the first
        // also counts toward largestStep.
        for (size_t i = 0; i < row.size(); ++i)
            largestStep = std::max (largestStep, std::abs (row[(i + 1) % row.size()] - row[i]));

        EXPECT_NEAR (mean, 0.0f, 1.0e-4f) << r;
        EXPECT_EQ (*std::max_element (row.begin(), row.end()), 1.0f) << r;
        EXPECT_GE (*std::min_element (row.begin(), row.end()), -0.88f) << r;
        EXPECT_LE (*std::min_element (row.begin(), row.end()), -0.79f) << r;
        EXPECT_LT (largestStep, 0.051f) << r;

        for (int other = 0; other < r; ++other)
            EXPECT_NE (row, table.rows[(size_t) other]);
    }

    EXPECT_NEAR (table.rows[0][0], -0.7378f, 0.05f);
    EXPECT_NEAR (table.rows[3][0], 0.3565f, 0.05f);
}
} // namespace
