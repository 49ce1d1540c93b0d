#include "dsp/LaneBatch.h"
#include "dsp/EnsembleUnitTanh.h"
#include "dsp/FractionalDelayLine.h"
#include "dsp/LfoMath.h"
#include "support/LaneBatchPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

using Path = zel::test::LaneBatchPath;

std::vector<Path> paths()
{
    return zel::test::laneBatchPaths();
}

/** Runs a batch over values in chunks of every length up to 19, so each lane position and each
    padded tail of every width is met; the arrays carry the padding the batches may use. */
std::vector<float> runInChunks (zel::laneBatch::SineBatch batch, const std::vector<float>& values)
{
    std::vector<float> padded (values.size() + zel::laneBatch::padding, 0.0f), results (padded.size());
    std::copy (values.begin(), values.end(), padded.begin());

    for (size_t start = 0, chunk = 1; start < values.size(); start += chunk, chunk = chunk % 19 + 1)
    {
        const int count = (int) std::min (chunk, values.size() - start);
        batch (padded.data() + start, results.data() + start, count);
    }

    results.resize (values.size());
    return results;
}

// The batches move delay times, where one ulp of a sine moves a read audibly: every lane of either
// width must give the scalar functions' bits, over a dense sweep of the LFOs' whole angle range
// and at the fold points.
TEST (LaneBatch, SinesGiveTheScalarBitsInEveryLaneWidth)
{
    constexpr float pi = 3.14159265f;
    std::vector<float> angles { 0.0f,
                                -0.0f,
                                pi / 2.0f,
                                -pi / 2.0f,
                                pi,
                                -pi,
                                1.5f * pi,
                                2.0f * pi,
                                3.0f * pi,
                                4.0f * pi,
                                std::nextafter (-3.0f * pi, 0.0f),
                                5.0f * pi,
                                std::nextafter (pi, 0.0f),
                                std::nextafter (pi, 4.0f) };

    // About a million angles evenly over -3 pi .. 5 pi, each nudged off the grid.
    for (int i = 0; i < (1 << 20); ++i)
        angles.push_back (-3.0f * pi + 8.0f * pi * ((float) i + 0.37f) / (float) (1 << 20));

    for (const auto& path : paths())
    {
        const auto sines = runInChunks (path.functions.sines, angles);

        for (size_t i = 0; i < angles.size(); ++i)
            ASSERT_TRUE (sameBits (sines[i], zel::sinOfRadians (angles[i]))) << path.name << ", angle " << angles[i];
    }
}

// The sine batches leave out the steps into -pi .. pi that none of their angles needs: a batch
// whose lanes all lie within a range, with one angle at or just past that range's edge, must
// still give the scalar bits in every lane.
TEST (LaneBatch, SinesKeepTheScalarBitsAtTheEdgesOfTheirShortcuts)
{
    constexpr double pi = 3.141592653589793;
    const float edges[] = { (float) -pi, (float) pi, (float) (3.0 * pi), (float) (5.0 * pi) };

    for (const auto& path : paths())
    {
        for (const float edge : edges)
        {
            for (const float angle : { std::nextafter (edge, -20.0f), edge, std::nextafter (edge, 20.0f) })
            {
                // The edge among angles of the shortcut just inside it, in each lane position: 28 lanes
                // reach the batches' widest steps and their four-lane tails.
                constexpr int count = 28;

                for (int lane = 0; lane < count; ++lane)
                {
                    float angles[count], sines[count];

                    for (int i = 0; i < count; ++i)
                        angles[i] = i == lane ? angle : edge - std::copysign (0.5f, edge) * (float) (i + 1) / (float) count;

                    path.functions.sines (angles, sines, count);

                    for (int i = 0; i < count; ++i)
                        ASSERT_TRUE (sameBits (sines[i], zel::sinOfRadians (angles[i])))
                            << path.name << ", angle " << angles[i] << " beside " << angle;
                }
            }
        }
    }
}

// Every float angle of the range, -3 pi .. 5 pi, both zeros included (over two billion; a minute
// or so): run with --gtest_also_run_disabled_tests after touching the sines.
TEST (LaneBatch, DISABLED_SinesGiveTheScalarBitsForEveryAngle)
{
    constexpr double pi = 3.141592653589793;
    constexpr int batch = 1024;
    std::vector<float> angles (batch), sines (batch);

    // The float farthest from zero that is not past an end of the range.
    const auto lastWithin = [] (double end)
    {
        const auto nearest = (float) end;
        return std::abs ((double) nearest) > std::abs (end) ? std::nextafter (nearest, 0.0f) : nearest;
    };

    for (const auto& path : paths())
    {
        long differing = 0, checked = 0;

        for (const float sign : { 1.0f, -1.0f })
        {
            const float end = lastWithin (sign > 0.0f ? 5.0 * pi : -3.0 * pi);
            uint32_t last;
            std::memcpy (&last, &end, sizeof last);
            last &= 0x7fffffffu;

            for (uint64_t first = 0; first <= last; first += batch)
            {
                const int count = (int) std::min<uint64_t> (batch, last - first + 1);

                for (int i = 0; i < count; ++i)
                {
                    const auto bits = (uint32_t) (first + (uint64_t) i) | (sign > 0.0f ? 0u : 0x80000000u);
                    std::memcpy (&angles[(size_t) i], &bits, sizeof bits);
                }

                path.functions.sines (angles.data(), sines.data(), count);

                for (int i = 0; i < count; ++i)
                    differing += sameBits (sines[(size_t) i], zel::sinOfRadians (angles[(size_t) i])) ? 0 : 1;

                checked += count;
            }
        }

        EXPECT_EQ (differing, 0) << path.name << ", of " << checked << " angles";
    }
}

// The soft limit likewise, across its rational range, past it (where the library's tanh takes
// over for that lane) and for a NaN among ordinary lanes.
TEST (LaneBatch, SoftLimitsGiveTheScalarBitsInEveryLaneWidth)
{
    std::vector<float> values {
        0.0f, -0.0f, 1.5f, -1.5f, std::nextafter (1.5f, 2.0f), 3.0f, -40.0f, std::numeric_limits<float>::quiet_NaN(),
        0.25f
    };

    for (int i = 0; i < (1 << 18); ++i)
        values.push_back (-2.0f + 4.0f * ((float) i + 0.61f) / (float) (1 << 18));

    for (const auto& path : paths())
    {
        const auto limited = runInChunks (path.functions.tanhs, values);

        for (size_t i = 0; i < values.size(); ++i)
        {
            const float expected = zel::tanhOfLfo (values[i]);

            if (std::isnan (expected))
                ASSERT_TRUE (std::isnan (limited[i])) << path.name;
            else
                ASSERT_TRUE (sameBits (limited[i], expected)) << path.name << ", value " << values[i];
        }
    }
}

// The ensemble's saturator tanh: each lane works out both of the scalar's forms and takes its own,
// so each must give the scalar's bits on both sides of the series' end, up to and past where |x|
// stops, at the float range's corners, in the subnormals and for NaN among ordinary lanes.
TEST (LaneBatch, SaturatorsGiveTheScalarBitsInEveryLaneWidth)
{
    constexpr float inf = std::numeric_limits<float>::infinity(), largest = std::numeric_limits<float>::max();
    std::vector<float> values {
        0.0f, -0.0f,   0.125f,   -0.125f, std::nextafter (0.125f, 0.0f),           10.0f,  -10.0f, 30.0f, inf,
        -inf, largest, -largest, 1e-40f,  std::numeric_limits<float>::quiet_NaN(), -1e-40f
    };

    // About a million values evenly over -12 .. 12, each nudged off the grid, and every float for
    // a stretch either side of the series' end and of where |x| stops.
    for (int i = 0; i < (1 << 20); ++i)
        values.push_back (-12.0f + 24.0f * ((float) i + 0.37f) / (float) (1 << 20));

    for (const float edge : { 0.125f, 10.0f })
        for (float above = edge, below = edge; above < edge * 1.001f; above = std::nextafter (above, 20.0f))
        {
            below = std::nextafter (below, 0.0f);
            values.insert (values.end(), { above, -above, below, -below });
        }

    for (const auto& path : paths())
    {
        const auto shaped = runInChunks (path.functions.saturators, values);

        for (size_t i = 0; i < values.size(); ++i)
        {
            const float expected = zel::ensemble::tanhOfSample (values[i]);

            if (std::isnan (expected))
                ASSERT_TRUE (std::isnan (shaped[i])) << path.name;
            else
                ASSERT_TRUE (sameBits (shaped[i], expected)) << path.name << ", value " << values[i];
        }
    }
}

/** Whether a batch result has the scalar's bits (any NaN for a NaN). */
bool sameResult (float result, float expected)
{
    return std::isnan (expected) ? std::isnan (result) : sameBits (result, expected);
}

// A value that sends a lane (or its whole group) another way, placed in every lane position of
// batches of every count up to 20 among ordinary values: each width's main lanes and its tails
// must give the scalar bits, whatever the neighbours.
TEST (LaneBatch, EdgeValuesGiveTheScalarBitsInEveryLanePosition)
{
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float pi = 3.14159265f;
    using Batch = zel::laneBatch::SineBatch;
    using Scalar = float (*) (float);

    struct Case
    {
        const char* name;
        Batch zel::laneBatch::Functions::*batch;
        Scalar scalar;
        float ordinary;
        std::vector<float> edges;
    };

    const Case cases[] = {
        { "sines", &zel::laneBatch::Functions::sines, zel::sinOfRadians, 0.3f,
          { -0.0f, pi, -pi, std::nextafter (-3.0f * pi, 0.0f), 5.0f * pi, std::nextafter (3.0f * pi, 9.0f) } },
        { "soft limits", &zel::laneBatch::Functions::tanhs, zel::tanhOfLfo, 0.3f,
          { -0.0f, nan, inf, -inf, std::nextafter (1.5f, 2.0f), -1.5f, 40.0f } },
        { "saturators", &zel::laneBatch::Functions::saturators, zel::ensemble::tanhOfSample, 0.3f,
          { -0.0f, nan, inf, -inf, std::numeric_limits<float>::max(), 1e-40f, -0.125f, 10.0f, -30.0f } },
    };

    for (const auto& path : paths())
        for (const auto& c : cases)
            for (const float edge : c.edges)
                for (int count = 1; count <= 20; ++count)
                    for (int lane = 0; lane < count; ++lane)
                    {
                        float values[24], results[24];
                        std::fill (std::begin (values), std::end (values), c.ordinary);
                        values[lane] = edge;
                        (path.functions.*c.batch) (values, results, count);

                        for (int i = 0; i < count; ++i)
                            ASSERT_TRUE (sameResult (results[i], c.scalar (values[i])))
                                << path.name << ", " << c.name << ", " << edge << " in lane " << lane << " of "
                                << count << ", lane " << i;
                    }
}

// The reads' taps: every lane's whole part and weights as lagrangeTapAt gives them for the delay
// limited as the batch's limits say: below one sample, past the longest read, NaN, and the
// shift of the four points once there is a sample before the delay; each whole part less its own
// offset.
TEST (LaneBatch, TapsGiveTheScalarBitsInEveryLaneWidth)
{
    const zel::laneBatch::ReadLimits limits { 48.0f, 7152.0f, 8187.0f };
    const std::vector<float> edges { 0.0f,
                                     -3.0f,
                                     1.0f / 48.0f,
                                     2.0f / 48.0f,
                                     0.03f,
                                     149.0f,
                                     150.0f,
                                     1.0e9f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity() };
    std::vector<float> delaysMs = edges;

    for (int i = 0; i < (1 << 16); ++i)
        delaysMs.push_back (160.0f * ((float) i + 0.29f) / (float) (1 << 16) - 5.0f);

    const auto count = (int) delaysMs.size();
    const auto padded = (size_t) zel::laneBatch::paddedReadCount (count);
    delaysMs.resize (padded, 1.0f);
    std::vector<int> offsets (padded);

    for (size_t i = 0; i < padded; ++i)
        offsets[i] = (int) (i % 67);

    std::vector<int> whole (padded);
    std::vector<float> frac (padded), c1 (padded), c2 (padded), c3 (padded), c4 (padded);

    const auto checkTaps = [&] (const Path& path, int first, int number)
    {
        const auto at = (size_t) first;
        path.functions.taps (delaysMs.data() + at, offsets.data() + at, number, limits,
                             { whole.data() + at, frac.data() + at, c1.data() + at, c2.data() + at, c3.data() + at,
                               c4.data() + at });

        for (size_t i = at; i < at + (size_t) number; ++i)
        {
            float delay = delaysMs[i] * limits.samplesPerMs;
            delay = delay >= 1.0f ? std::min (delay, limits.maxReadSamples) : 1.0f;
            delay -= 1.0f;
            const auto tap =
                zel::FractionalDelayLine::lagrangeTapAt (delay > 0.0f ? std::min (delay, limits.maxDelay) : 0.0f);

            if (whole[i] != tap.whole - offsets[i]
                || ! (sameBits (frac[i], tap.frac) && sameBits (c1[i], tap.c1) && sameBits (c2[i], tap.c2)
                      && sameBits (c3[i], tap.c3) && sameBits (c4[i], tap.c4)))
                return ::testing::AssertionFailure() << path.name << ", delay " << delaysMs[i] << ", lane "
                                                     << i - at << " of " << number;
        }

        return ::testing::AssertionSuccess();
    };

    for (const auto& path : paths())
    {
        ASSERT_TRUE (checkTaps (path, 0, count));

        // Each edge in every lane position of runs of every count up to 40 (the sweep's delays
        // around it), so each width's main lanes and its tails meet it.
        for (size_t e = 0; e < edges.size(); ++e)
            for (int number = 1; number <= 40; ++number)
                for (int lane = 0; lane < number; ++lane)
                {
                    const int first = (int) edges.size() + 8 * (int) e * 40 + 8;
                    const float kept = delaysMs[(size_t) (first + lane)];
                    delaysMs[(size_t) (first + lane)] = edges[e];
                    const auto result = checkTaps (path, first, number);
                    delaysMs[(size_t) (first + lane)] = kept;
                    ASSERT_TRUE (result);
                }
    }
}

// The batch reads weigh each line's four points as the scalar Lagrange read does, in every lane,
// also where a read's points run over the ring's end (one read of a batch is enough to send the
// batch the scalar way), with each lane reading its own line and from before the newest sample
// (a whole part made negative by its offset).
TEST (LaneBatch, ReadsGiveTheScalarBitsInEveryLaneWidth)
{
    constexpr int length = 64, numLines = 5, mostReads = 40;
    std::vector<float> samples ((size_t) (length * numLines));
    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f), delay (0.0f, 1.4f);

    for (auto& sample : samples)
        sample = level (random);

    const auto padded = (size_t) zel::laneBatch::paddedReadCount (mostReads);
    std::vector<int> lineStarts (padded), whole (padded), offsets (padded);
    std::vector<float> delaysMs (padded, 0.5f), frac (padded), c1 (padded), c2 (padded), c3 (padded), c4 (padded);
    const zel::laneBatch::ReadLimits limits { 44.1f, 60.0f, (float) (length - 4) };

    for (const auto& path : paths())
    {
        for (int trial = 0; trial < 800; ++trial)
        {
            const int count = trial % mostReads + 1; // each width's main lanes and its tails
            for (size_t i = 0; i < padded; ++i)
            {
                lineStarts[i] = (int) (random() % numLines) * length;
                delaysMs[i] = delay (random);
                offsets[i] = (int) (random() % 4);
            }

            path.functions.taps (delaysMs.data(), offsets.data(), count, limits,
                                 { whole.data(), frac.data(), c1.data(), c2.data(), c3.data(), c4.data() });
            const int newest = trial % length; // near the end, some reads run over it
            std::vector<float> reads (padded);
            path.functions.reads ({ samples.data(), length - 1, newest }, lineStarts.data(),
                                  { whole.data(), frac.data(), c1.data(), c2.data(), c3.data(), c4.data() },
                                  reads.data(), count);

            for (size_t i = 0; i < (size_t) count; ++i)
            {
                const float* line = samples.data() + lineStarts[i];
                const int index = newest + whole[i];
                const float expected = line[index & (length - 1)] * c1[i]
                    + frac[i]
                        * (line[(index + 1) & (length - 1)] * c2[i] + line[(index + 2) & (length - 1)] * c3[i]
                           + line[(index + 3) & (length - 1)] * c4[i]);
                ASSERT_TRUE (sameBits (reads[i], expected)) << path.name << ", read " << i << ", newest " << newest;
            }
        }
    }
}

// A read whose four points run over the ring's end takes the scalar way, and its neighbours in the
// batch must not notice: each of the three starts that run over, in every lane position of runs of
// every count up to 40 (each width's main lanes and its tails), among reads that stay inside, from
// lines all over the ring's memory.
TEST (LaneBatch, ReadsOverTheRingsEndKeepTheScalarBitsInEveryLanePosition)
{
    constexpr int length = 64, mask = length - 1, numLines = 5, mostReads = 40, newest = 10;
    std::vector<float> samples ((size_t) (length * numLines));
    std::mt19937 random (17);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f), delay (0.0f, 40.0f);

    for (auto& sample : samples)
        sample = level (random);

    const auto padded = (size_t) zel::laneBatch::paddedReadCount (mostReads);
    std::vector<int> lineStarts (padded), whole (padded);
    std::vector<float> frac (padded), c1 (padded), c2 (padded), c3 (padded), c4 (padded), reads (padded);

    for (size_t i = 0; i < padded; ++i)
    {
        const auto tap = zel::FractionalDelayLine::lagrangeTapAt (delay (random));
        lineStarts[i] = (int) (i % numLines) * length;
        whole[i] = tap.whole; // starts 10 .. 50, inside
        frac[i] = tap.frac;
        c1[i] = tap.c1;
        c2[i] = tap.c2;
        c3[i] = tap.c3;
        c4[i] = tap.c4;
    }

    const auto expected = [&] (size_t i)
    {
        const float* line = samples.data() + lineStarts[i];
        const int index = newest + whole[i];
        return line[index & mask] * c1[i]
            + frac[i]
            * (line[(index + 1) & mask] * c2[i] + line[(index + 2) & mask] * c3[i] + line[(index + 3) & mask] * c4[i]);
    };

    for (const auto& path : paths())
        for (int over = 1; over <= 3; ++over)
            for (int count = 1; count <= mostReads; ++count)
                for (int lane = 0; lane < count; ++lane)
                {
                    const int kept = whole[(size_t) lane];
                    whole[(size_t) lane] = mask - 3 + over - newest;
                    path.functions.reads ({ samples.data(), mask, newest }, lineStarts.data(),
                                          { whole.data(), frac.data(), c1.data(), c2.data(), c3.data(), c4.data() },
                                          reads.data(), count);

                    for (size_t i = 0; i < (size_t) count; ++i)
                        ASSERT_TRUE (sameBits (reads[i], expected (i)))
                            << path.name << ", start " << mask - 3 + over << " in lane " << lane << " of " << count
                            << ", read " << i;

                    whole[(size_t) lane] = kept;
                }
}
} // namespace
