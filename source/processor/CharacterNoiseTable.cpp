/*
 * Builds, once, the four cyclic noise rows that characterNoiseTable hands out. Each row is a sum
 * of harmonics with random amplitudes and phases, drawn from a fixed starting seed. A row is
 * redrawn with the next seed until its minimum and its largest step between neighbours fall inside
 * set limits. Rows 0 and 3 are then rotated to begin at given values. Because the seeds are fixed,
 * every build yields the same table.
 */
#include "processor/CharacterNoiseTable.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace zel
{
namespace
{
constexpr int numHarmonics = 24;

using Row = std::array<float, CharacterNoiseTable::rowLength>;

/** A sum of the lowest harmonics of the row length with seeded phases and amplitudes falling
    as 1/k, scaled so that its peak is exactly 1. No DC term, so the mean is 0. */
Row makeCurve (juce::int64 seed)
{
    juce::Random random (seed);
    std::array<double, numHarmonics> amplitude {}, phase {};

    for (int k = 0; k < numHarmonics; ++k)
    {
        // Amplitudes lie in [0.5, 1.5) divided by the harmonic number counted from 1, so the
        // higher harmonics fade and the curve stays smooth.
        amplitude[(size_t) k] = (0.5 + random.nextDouble()) / (k + 1);
        phase[(size_t) k] = random.nextDouble() * juce::MathConstants<double>::twoPi;
    }

    std::array<double, CharacterNoiseTable::rowLength> curve {};
    double peak = 0.0;

    for (int i = 0; i < CharacterNoiseTable::rowLength; ++i)
    {
        double sum = 0.0;

        for (int k = 0; k < numHarmonics; ++k)
            sum += amplitude[(size_t) k]
                * std::sin (juce::MathConstants<double>::twoPi * (k + 1) * i / CharacterNoiseTable::rowLength
                            + phase[(size_t) k]);

        curve[(size_t) i] = sum;
        // Each harmonic completes a whole number of cycles across the row and there is no constant
        // term, so the sum averages zero; its largest value is therefore positive and dividing by
        // it sets the peak to exactly 1.
        peak = std::max (peak, sum);
    }

    Row row {};

    for (size_t i = 0; i < row.size(); ++i)
        row[i] = (float) (curve[i] / peak);

    return row;
}

bool meetsShape (const Row& row)
{
    float lowest = 1.0f, largestStep = 0.0f;

    for (size_t i = 0; i < row.size(); ++i)
    {
        lowest = std::min (lowest, row[i]);
        // The modulo also measures the step from the last entry back to the first, since the row
        // is read cyclically.
        largestStep = std::max (largestStep, std::abs (row[(i + 1) % row.size()] - row[i]));
    }

    return lowest >= -0.85f && lowest <= -0.81f && largestStep < 0.051f;
}

/** Rotates a cyclic row so that it starts where it best matches the given first entries. */
void rotateToStart (Row& row, const std::array<float, 4>& start)
{
    size_t best = 0;
    double bestError = 1.0e9;

    for (size_t offset = 0; offset < row.size(); ++offset)
    {
        double error = 0.0;

        for (size_t j = 0; j < start.size(); ++j)
            error += std::pow (row[(offset + j) % row.size()] - start[j], 2.0);

        if (error < bestError)
        {
            bestError = error;
            best = offset;
        }
    }

    // Rotation changes only where a cyclic row starts, so its peak, minimum and steps, and with
    // them the shape test, are unchanged.
    std::rotate (row.begin(), row.begin() + (std::ptrdiff_t) best, row.end());
}

CharacterNoiseTable build()
{
    CharacterNoiseTable table;
    juce::int64 seed = 0x5EED;

    for (auto& row : table.rows)
    {
        // The seed counter is shared across rows, so each row starts drawing from the seed after
        // the one the previous row accepted.
        do
            row = makeCurve (seed++);
        while (! meetsShape (row));
    }

    rotateToStart (table.rows[0], { -0.7378f, -0.7431f, -0.7465f, -0.7473f });
    rotateToStart (table.rows[3], { 0.3565f, 0.3616f, 0.3628f, 0.3597f });
    return table;
}
} // namespace

const CharacterNoiseTable& characterNoiseTable()
{
    // The function-local static is built on the first call and reused afterwards, and the language
    // makes that first initialisation thread-safe.
    static const CharacterNoiseTable table = build();
    return table;
}
} // namespace zel
