/*
 * Checks the per-type tables against reference values. Voicing records and type constants are
 * flattened into float vectors in a fixed column order, and each vector must match a weighted
 * checksum and, for a few types, an exact spot row. Tone-compensation rows are checked by their
 * sums and by the gain toneCompensation returns at and between its ends, and quantise is checked
 * by how it rounds.
 */
#include "engine/DelayTypes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A weighted sum of every entry, so a slipped digit or a swapped row changes it. */
double checksum (const std::vector<float>& values)
{
    // Weights cycle from 1 to 17 and alternate in sign, so moving a value to another index changes
    // the sum. For example, {a, b} sums to a - 2b.
    double sum = 0.0;

    for (size_t i = 0; i < values.size(); ++i)
        sum += (double) values[i] * (double) (i % 17 + 1) * (i % 2 == 0 ? 1.0 : -1.0);

    return sum;
}

// The column order here must match the order the reference sums and spot rows were computed in.
// The phasey flag enters as 1 or 0 so it counts in the checksum.
std::vector<float> recordValues (int type)
{
    const auto& r = zel::voicingRecord (type);
    return { r.highPassHz,
             r.lowPassBrightHz,
             r.lowPassDarkHz,
             r.bellHz,
             r.bellDb,
             r.bellQ,
             r.shelfHz,
             r.shelfDb,
             r.shelfQ,
             r.saturationBase,
             r.saturationMixBase,
             r.bits,
             r.holdFactor,
             r.phasey ? 1.0f : 0.0f };
}

std::vector<float> constantValues (int type)
{
    // The tapeLike flag is flattened to 1 or 0 in the same way, and again the order of the 17
    // columns must match the reference.
    const auto& c = zel::delayTypeConstants (type);
    return { c.typeCharacter,     c.lfoRateChorus,   c.lfoRateVibrato, c.feedbackBoost,     c.tapeLike ? 1.0f : 0.0f,
             c.darkenByOverdrive, c.darkenByLevel,   c.darkenByDelay,  c.saturationByLevel, c.driveByOverdrive,
             c.warmthByOverdrive, c.bellByOverdrive, c.defaultBellHz,  c.companderAmount,   c.biasAmount,
             c.driveMakeupMax,    c.analogTrim };
}

TEST (DelayTypes, VoicingTablesMatchTheirReferenceRows)
{
    // Weighted sums of each row, computed from the reference tables independently of this code.
    const double recordSums[zel::numDelayTypes] { 4745.121,   47791.943,  31336.983, 22204.983, 26932.539, 17625.423,
                                                  -13711.719, -10705.499, 11261.695, 10907.543, -8791.699, -16222.879 };
    const double constantSums[zel::numDelayTypes] { 23392.045165, 28587.545165, 12991.205165, 5443.527165,
                                                    3370.882565,  2722.120565,  19482.785165, 16227.795165,
                                                    8815.977165,  11681.410565, 12988.025165, 31193.263853 };

    for (int type = 0; type < zel::numDelayTypes; ++type)
    {
        // Records are compared within 0.01 and constants within 0.001 of their reference sums.
        EXPECT_NEAR (checksum (recordValues (type)), recordSums[type], 0.01) << type;
        EXPECT_NEAR (checksum (constantValues (type)), constantSums[type], 0.001) << type;
    }

    // Spot values from every table and every column.
    EXPECT_EQ (recordValues (zel::clean),
               (std::vector<float> { 18, 20000, 15000, 0, 0, 0.707f, 0, 0, 0.707f, 0, 0, 24, 1, 0 }));
    // EXPECT_EQ compares float vectors exactly, so each literal must parse to the same float the
    // table stores.
    EXPECT_EQ (recordValues (zel::bbd),
               (std::vector<float> { 115, 2800, 420, 650, 0.8f, 1.0f, 2600, -3.0f, 0.707f, 0.144f, 0.252f, 13, 1, 0 }));
    EXPECT_EQ (recordValues (zel::loFi),
               (std::vector<float> { 150, 3300, 500, 950, 2.2f, 0.95f, 2800, -4.5f, 0.707f, 0.35f, 0.58f, 7, 7, 0 }));
    EXPECT_EQ (recordValues (zel::oldTape),
               (std::vector<float> { 55, 3600, 650, 190, 2.8f, 0.72f, 3400, -4.8f, 0.707f, 0.1f, 0.18f, 24, 1, 0 }));
    EXPECT_TRUE (zel::voicingRecord (zel::phasey).phasey);

    EXPECT_EQ (constantValues (zel::tape),
               (std::vector<float> { 0.76f, 0.09f, 0.28f, 0.12f, 1, 0.66f, 0.136f, 0.1f, 0.34f, 0.86f, 0.54f, 0.7f, 260,
                                     0, 0.4f, 1.6405897f, 1 }));
    EXPECT_EQ (constantValues (zel::analog),
               (std::vector<float> { 0.5f, 0.1f, 0.32f, 0.1f, 1, 0.54f, 0.32f, 0.32f, 0.018f, 0.58f, 0.5f, 0.56f, 420,
                                     0.2f, 0, 1.4621772f, 0.84f }));
    EXPECT_EQ (constantValues (zel::quartz),
               (std::vector<float> { 0.14f, 0.08f, 0.25f, 0.04f, 0, 0.08f, 0, 0, 0, 0.18f, 0.18f, 0.16f, 2400, 0, 0,
                                     1.3803842f, 1 }));
    EXPECT_EQ (constantValues (zel::phasey),
               (std::vector<float> { 0.72f, 0.14f, 0.45f, 0.08f, 0, 0.34f, 0.14f, 0, 0, 0.62f, 0.18f, 1.0f, 1250, 0, 0,
                                     1.4621772f, 1 }));

    // The expected tapeLike flag for each type index, checked below for every type.
    const std::array<int, 12> tapeLike { 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0 };

    for (int type = 0; type < zel::numDelayTypes; ++type)
        EXPECT_EQ (zel::delayTypeConstants (type).tapeLike, tapeLike[(size_t) type] == 1) << type;
}

TEST (DelayTypes, ToneCompensationRowsHoldTheirSums)
{
    // Sum of each row of the reference table, to three decimals.
    const double rowSums[zel::numDelayTypes] { -127.511, -126.58,  -132.915, -127.634, -122.84,  -117.192,
                                               -128.429, -118.776, -132.556, -134.78,  -127.449, -129.97 };

    for (int type = 0; type < zel::numDelayTypes; ++type)
    {
        double sum = 0.0;

        for (const float v : zel::toneCompensationRow (type))
            sum += v;

        // Each row's sum must match the reference to within 0.0005.
        EXPECT_NEAR (sum, rowSums[type], 0.0005) << type;
    }
}

TEST (DelayTypes, ToneCompensationInterpolatesBetweenBreakpoints)
{
    for (int type = 0; type < zel::numDelayTypes; ++type)
    {
        // Tone 50 must give a gain of exactly 1 for every type. Tone 0 must give the row's first
        // entry converted from dB, 10^(v/20).
        EXPECT_EQ (zel::toneCompensation (50.0f, type), 1.0f) << type;
        EXPECT_NEAR (zel::toneCompensation (0.0f, type), std::pow (10.0f, zel::toneCompensationRow (type)[0] / 20.0f),
                     1.0e-6f)
            << type;
    }

    EXPECT_NEAR (20.0f * std::log10 (zel::toneCompensation (0.0f, zel::clean)), -22.609f, 1.0e-4f);
    // At 52.5, between the row's points, Tape must give +0.5 dB. Tone values below 0 or above 100
    // must give the same gain as 0 or 100.
    EXPECT_NEAR (zel::toneCompensation (52.5f, zel::tape), std::pow (10.0f, 0.5f / 20.0f), 1.0e-6f);
    EXPECT_NEAR (zel::toneCompensation (-20.0f, zel::tape), zel::toneCompensation (0.0f, zel::tape), 1.0e-9f);
    EXPECT_NEAR (zel::toneCompensation (150.0f, zel::tape), zel::toneCompensation (100.0f, zel::tape), 1.0e-9f);
}

TEST (DelayTypes, QuantiseRoundsToTheWordLength)
{
    // With 24 bits, 0.3 comes back unchanged. With 7 bits it rounds to steps of 1/128: 38.4
    // becomes 38, giving 0.296875. A request for 2 bits is raised to 4, so 0.3 becomes 5/16. 12.5
    // bits rounds to 12, giving steps of 1/4096.
    EXPECT_EQ (zel::quantise (0.3f, 24.0f), 0.3f);
    EXPECT_EQ (zel::quantise (0.3f, 7.0f), std::round (0.3f * 128.0f) / 128.0f);
    EXPECT_EQ (zel::quantise (0.3f, 2.0f), std::round (0.3f * 16.0f) / 16.0f) << "at least 4 bits";
    EXPECT_EQ (zel::quantise (0.3f, 12.5f), std::round (0.3f * 4096.0f) / 4096.0f) << "ties go to even";
}
} // namespace
