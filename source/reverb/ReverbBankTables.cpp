/*
 * Holds the bank's fixed per-program tables and looks rows up by bank id with linear scans: output
 * gains tabled per sample rate, loudness compensation in dB tabled per decay time, and two-band
 * EQs. The row lookups return a pointer into the constant tables, or nullptr when an id has no
 * row, so callers must check the result; calibrationGain gives 1 instead. Gains are interpolated
 * linearly over the rate, loudness linearly over the logarithm of the decay, and both hold their
 * end values outside the tabled range.
 */
#include "reverb/ReverbBankTables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zel
{
namespace
{
    // Ascending order matters: calibrationGain's search walks these rates in order, and each row's
    // six gains line up with them by position.
    constexpr std::array<double, 6> calibrationRates { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    struct CalibrationRow
    {
        int bankId;
        std::array<float, 6> gains;
    };

    // clang-format off
    constexpr std::array<CalibrationRow, 4> calibrationRows { {
        //      44100       48000       88200       96000       176400      192000
        { 6,  { 1.2038088f, 1.2065908f, 1.2054925f, 1.2067116f, 1.2122885f, 1.214816f  } },
        { 18, { 1.1907552f, 1.1951709f, 1.1995214f, 1.2002218f, 1.2079362f, 1.2082561f } },
        { 34, { 1.4159894f, 1.4109609f, 1.4221159f, 1.4228693f, 1.4335572f, 1.4348285f } },
        { 35, { 1.8104665f, 1.8125082f, 1.8179817f, 1.8211008f, 1.8249081f, 1.8272312f } },
    } };

    // Each db entry pairs with the entry at the same position in bankLoudnessDecayAxis.
    struct LoudnessRow
    {
        int bankId;
        std::array<float, 20> db;
    };

    // Every row reads 0 dB at position 12, the 4 s point of the axis.
    constexpr std::array<LoudnessRow, 4> loudnessRows { {
        { 6,  { 10.003f, 9.778f, 9.495f, 9.161f, 8.762f, 7.918f, 7.034f, 6.276f, 5.301f, 4.064f,
                2.716f, 1.413f, 0.0f, -1.335f, -2.714f, -3.882f, -5.146f, -6.231f, -7.095f, -7.615f } },
        { 18, { 6.055f, 6.265f, 6.215f, 6.352f, 5.986f, 5.955f, 5.666f, 5.515f, 4.902f, 3.941f,
                2.743f, 1.334f, 0.0f, -1.284f, -2.645f, -3.837f, -5.185f, -6.411f, -7.442f, -8.087f } },
        { 34, { 8.179f, 8.258f, 8.013f, 8.1f, 7.716f, 7.002f, 6.368f, 5.45f, 4.773f, 3.756f,
                2.555f, 1.354f, 0.0f, -1.331f, -2.771f, -4.064f, -5.57f, -6.99f, -8.233f, -9.037f } },
        { 35, { 5.563f, 6.16f, 5.858f, 5.333f, 4.777f, 4.319f, 3.806f, 3.383f, 3.0f, 2.446f,
                1.729f, 0.938f, 0.0f, -0.947f, -1.972f, -2.862f, -3.836f, -4.676f, -5.342f, -5.741f } },
    } };

    constexpr std::array<BankProgramEq, 8> programEqs { {
        //     first               second
        { 1,   { -1.5f, 300.0f },  { 2.5f, 2500.0f } },
        { 2,   { 1.5f, 250.0f },   { -3.5f, 4500.0f } },
        { 54,  { 2.0f, 350.0f },   { -1.75f, 4500.0f } },
        { 68,  { 3.5f, 1500.0f },  { 1.5f, 5500.0f } },
        { 90,  { 2.5f, 180.0f },   { -3.5f, 3000.0f } },
        { 91,  { -1.5f, 450.0f },  { 2.75f, 5500.0f } },
        { 105, { -1.5f, 300.0f },  { 2.25f, 2200.0f } },
        { 106, { 2.0f, 500.0f },   { -2.0f, 5000.0f } },
    } };
    // clang-format on
} // namespace

// Strictly increasing, which the segment count and the log-ratio interpolation in bankLoudnessDb
// need: every consecutive ratio is above 1, so no divisor there is zero.
const std::array<float, 20> bankLoudnessDecayAxis { 0.1f, 0.13f, 0.17f, 0.22f, 0.3f, 0.4f, 0.55f,
                                                     0.75f, 1.0f, 1.4f, 2.0f, 2.8f, 4.0f, 5.6f,
                                                     8.0f, 11.0f, 16.0f, 23.0f, 32.0f, 40.0f };

const std::array<float, 20>* getBankLoudnessRow (int bankId) noexcept
{
    for (const auto& row : loudnessRows)
        if (row.bankId == bankId)
            return &row.db;

    return nullptr;
}

float bankLoudnessDb (const std::array<float, 20>& row, float decaySeconds) noexcept
{
    const auto& axis = bankLoudnessDecayAxis;
    // A non-finite decay falls to the short end, 0.1 s; the clamp also keeps d / axis[i] positive,
    // so the logarithm is defined.
    const float d = std::isfinite (decaySeconds) ? std::clamp (decaySeconds, 0.1f, 40.0f) : 0.1f;

    // The segment: how many axis points after the first lie below the decay.
    std::size_t i = 0;

    // The cap at 18 keeps i + 1 within the row. Example: d = 5 s counts the points 0.13..4.0
    // (positions 1..12), so i = 12 and the segment is 4..5.6 s; a decay exactly on a point, such
    // as 4 s, lands at the end of the segment below it with t = 1.
    for (std::size_t k = 1; k < axis.size() && i < 18; ++k)
        if (axis[k] < d)
            ++i;

    // Continuing the 5 s example: t = log(1.25) / log(1.4) ≈ 0.663, so for bank id 6 the result is
    // 0 + (-1.335) * 0.663 ≈ -0.885 dB.
    const float t = std::clamp (std::log (d / axis[i]) / std::log (axis[i + 1] / axis[i]), 0.0f, 1.0f);
    return row[i] + (row[i + 1] - row[i]) * t;
}

const BankProgramEq* getBankProgramEq (int bankId) noexcept
{
    for (const auto& eq : programEqs)
        if (eq.bankId == bankId)
            return &eq;

    return nullptr;
}

float calibrationGain (int bankId, int mode, double sampleRate) noexcept
{
    // The three voicing modes share one column per rate.
    (void) mode;

    const CalibrationRow* row = nullptr;

    // The ids here are distinct, so the scan finds at most one row.
    for (const auto& r : calibrationRows)
        if (r.bankId == bankId)
            row = &r;

    if (row == nullptr)
        return 1.0f;

    std::size_t i = 0;

    // Stops at the first segment whose upper rate is at or above the sample rate. Because the test
    // is negated, a NaN rate runs on to i = 5 and takes the last gain. Example: 90 kHz stops at i
    // = 2 (88.2..96 kHz) with t = 1800 / 7800 ≈ 0.23; for bank id 34 that gives about 1.4223.
    while (i < 5 && ! (sampleRate <= calibrationRates[i + 1]))
        ++i;

    // Rates above 192 kHz hold the last tabled gain.
    if (i == 5)
        return row->gains[5];

    // A rate below 44.1 kHz gives a negative t, which the clamp turns into the first gain.
    const double t = std::clamp ((sampleRate - calibrationRates[i]) / (calibrationRates[i + 1] - calibrationRates[i]),
                                 0.0, 1.0);
    const float a = row->gains[i];
    const float b = row->gains[i + 1];
    return a + (b - a) * (float) t;
}
} // namespace zel
