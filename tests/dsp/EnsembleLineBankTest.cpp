#include "dsp/EnsembleLineBank.h"

#include "support/LaneBatchPaths.h"
#include "support/SampleBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

namespace
{
using Bank = zel::EnsembleLineBank;
using zel::test::bitsOf;

/** Writes a chunk of n samples of noise into every line ahead of the reads, as the ensemble writes
    its lines. */
void writeAhead (Bank& bank, int n, std::mt19937& random, float level)
{
    std::uniform_real_distribution<float> noise (-level, level);

    for (int k = 0; k < n; ++k)
        for (int line = 0; line < Bank::numLines; ++line)
            *bank.aheadSlot (line, k) = noise (random);
}

/** A bank sized for maxDelay that has run full of loud noise. */
void fill (Bank& bank, int maxDelay)
{
    bank.setMaximumDelayInSamples (maxDelay);
    std::mt19937 random (1);

    for (int pushed = 0; pushed < 2 * (maxDelay + 4 + Bank::chunkMaximum); pushed += 61)
    {
        writeAhead (bank, 61, random, 4.0f);
        bank.advance (61);
    }
}

/** One chunk's reads, as the ensemble queues them: each sample k of the chunk reads random lines,
    its taps' whole parts less k. */
struct ChunkReads
{
    ChunkReads (int n, int readsPerSample, float perMs, int written, int maxDelay, std::mt19937& random)
        : samplesPerMs (perMs)
    {
        std::uniform_int_distribution<int> line (0, Bank::numLines - 1);
        std::uniform_real_distribution<float> anywhere (0.0f, 1.1f * (float) maxDelay), near (-4.0f, 4.0f);

        for (int k = 0; k < n; ++k)
            for (int r = 0; r < readsPerSample; ++r)
            {
                // Every other read where the samples pushed since the reset end, give or take a few.
                const float samples = r % 2 == 0 ? anywhere (random) : (float) (written + k) + near (random);
                delaysMs.push_back (samples / samplesPerMs);
                sampleOf.push_back (k);
                lines.push_back (line (random));
            }

        count = (int) delaysMs.size();
        const auto padded = (size_t) zel::laneBatch::paddedReadCount (count) + 8;
        delaysMs.resize (padded, 1.0f);
        sampleOf.resize (padded, 0);
        lines.resize (padded, 0);
        whole.resize (padded);

        for (auto* part : { &frac, &c1, &c2, &c3, &c4 })
            part->resize (padded);
    }

    /** The reads of the bank with the path's taps and reads, mended for a reset or not. */
    std::vector<float> read (const Bank& bank, const zel::laneBatch::Functions& functions, bool mend)
    {
        std::vector<int> starts (lines.size());

        for (size_t i = 0; i < starts.size(); ++i)
            starts[i] = lines[i] * bank.lineLength();

        functions.taps (delaysMs.data(), sampleOf.data(), count, { samplesPerMs, 1.0e9f, bank.maximumDelay() },
                        { whole.data(), frac.data(), c1.data(), c2.data(), c3.data(), c4.data() });
        const zel::laneBatch::ReadTaps taps { whole.data(), frac.data(), c1.data(), c2.data(), c3.data(), c4.data() };
        std::vector<float> reads (lines.size());
        functions.reads (bank.ring(), starts.data(), taps, reads.data(), count);

        if (mend)
            bank.mendReadsBeforeReset (starts.data(), taps, reads.data(), count);

        reads.resize ((size_t) count);
        return reads;
    }

    float samplesPerMs;
    int count = 0;
    std::vector<float> delaysMs;
    std::vector<int> sampleOf, lines, whole;
    std::vector<float> frac, c1, c2, c3, c4;
};

//==============================================================================
// After a reset, the reads of lines pushed since, mended, give to the bit what the same reads of
// cleared lines give (a fresh bank's, which hold zeros where nothing was pushed), in every lane
// width: reads entirely before the reset, reads that straddle it and reads of the chunk's own
// pushes written ahead, chunk after chunk until the pushes pass the longest delay.
TEST (EnsembleLineBank, AfterAResetMendedReadsGiveWhatClearedLinesGive)
{
    for (const double rate : { 48000.0, 192000.0 })
        for (const auto& path : zel::test::laneBatchPaths())
        {
            const int maxDelay = (int) std::ceil (0.15 * rate);
            const auto samplesPerMs = (float) (rate * 0.001);
            Bank used, fresh;
            fill (used, maxDelay);
            used.reset();
            fresh.setMaximumDelayInSamples (maxDelay);

            std::mt19937 pushes (2), readsRandom (3);
            const int chunkLengths[] = { 64, 1, 37, 64, 5, 64, 2, 63 };
            bool readStale = false;

            for (int chunk = 0, written = 0; written < maxDelay + 4 * Bank::chunkMaximum; ++chunk)
            {
                const int n = chunkLengths[chunk % (int) std::size (chunkLengths)];

                // The same pushes into both banks, then the chunk's reads, then the move on.
                auto pushesFresh = pushes;
                writeAhead (used, n, pushes, 1.0f);
                writeAhead (fresh, n, pushesFresh, 1.0f);

                ChunkReads reads (n, 12, samplesPerMs, written, maxDelay, readsRandom);
                const auto cleared = bitsOf (reads.read (fresh, path.functions, false));
                ASSERT_EQ (bitsOf (reads.read (used, path.functions, true)), cleared)
                    << rate << " Hz, " << path.name << ", " << written << " samples since the reset";
                readStale = readStale || bitsOf (reads.read (used, path.functions, false)) != cleared;

                used.advance (n);
                fresh.advance (n);
                written += n;
            }

            EXPECT_TRUE (readStale); // the unmended reads found the noise from before the reset
        }
}

// A reset clears nothing, so it costs the same at any rate: every line keeps its samples (only the
// reads count them as 0).
TEST (EnsembleLineBank, ResetLeavesTheLinesAsTheyAre)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        const int maxDelay = (int) std::ceil (0.15 * rate);
        Bank bank;
        fill (bank, maxDelay);
        const float* samples = bank.ring().samples;
        const std::vector<float> before (samples, samples + bank.getMemorySize());

        bank.reset();
        EXPECT_EQ (bitsOf (std::vector<float> (samples, samples + bank.getMemorySize())), bitsOf (before)) << rate;

        std::mt19937 random (4);
        ChunkReads reads (1, 40, (float) (rate * 0.001), 0, maxDelay, random);

        for (const float read : reads.read (bank, zel::laneBatch::narrow(), true))
            EXPECT_EQ (read, 0.0f) << rate;
    }
}
} // namespace
