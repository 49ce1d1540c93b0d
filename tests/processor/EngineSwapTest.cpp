// The hand-over between the two engines on a change of reverb style, heard at the output: when a
// change swaps the engines, when it only fades the old engine's tail out, and how long a change
// waits for a fading tail to be released.

#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::EngineHarness;
namespace ids = zel::ids;

constexpr float smooth = 0.0f, dense = 1.0f, large = 2.0f, zel = 4.0f; // reverb styles

using Event = std::tuple<int, const char*, float>; // block, parameter, plain value

/** Two processors with the same settings, run block by block on the same input; each gets its own
    parameter changes at the start of the given blocks. */
std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>>
renderSideBySide (int block, int numBlocks, const std::function<void (EngineHarness&)>& setUp,
                  const std::function<float (int, int)>& input, const std::vector<Event>& eventsA,
                  const std::vector<Event>& eventsB)
{
    EngineHarness a (48000.0, block), b (48000.0, block);
    setUp (a);
    setUp (b);
    a.processor.prepareToPlay (48000.0, block);
    b.processor.prepareToPlay (48000.0, block);

    auto outA = EngineHarness::makeSignal (2, numBlocks * block, input);
    auto outB = outA;

    for (int k = 0; k < numBlocks; ++k)
    {
        for (const auto& [at, id, value] : eventsA)
            if (at == k)
                a.set (id, value);

        for (const auto& [at, id, value] : eventsB)
            if (at == k)
                b.set (id, value);

        juce::AudioBuffer<float> viewA (outA.getArrayOfWritePointers(), 2, k * block, block);
        juce::AudioBuffer<float> viewB (outB.getArrayOfWritePointers(), 2, k * block, block);
        a.processor.processBlock (viewA, a.midi);
        b.processor.processBlock (viewB, b.midi);
    }

    return { outA, outB };
}

struct TailCase
{
    const char* name;
    std::vector<Event> common;
    Event further;
    int fadeStartBlock;
};

TEST (EngineSwap, AFurtherStyleChangeFadesTheTailOutOver300ms)
{
    // Echoes of a noise burst ring on at 90 % feedback; the input is silent from block 3 on, so
    // after the first change swaps the engines everything heard comes from the tail. A further
    // change fades that tail out linearly over 300 ms; during the 100 ms fade-in of the first
    // change it waits for the fade-in to end; a change made while bypassed swaps only once the
    // bypass is off. Blocks of 512 samples: the fade-in takes 10 blocks.
    const TailCase cases[] {
        { "after the fade-in", { { 4, ids::reverbMode, dense } }, { 20, ids::reverbMode, large }, 20 },
        { "during the fade-in", { { 4, ids::reverbMode, dense } }, { 8, ids::reverbMode, large }, 14 },
        { "after a change while bypassed",
          { { 4, ids::bypassOn, 1.0f }, { 4, ids::reverbMode, dense }, { 6, ids::bypassOn, 0.0f } },
          { 10, ids::reverbMode, large },
          16 },
    };

    juce::Random random (3);
    std::vector<float> burst (1536);

    for (auto& x : burst)
        x = 0.3f * (2.0f * random.nextFloat() - 1.0f);

    for (const auto& c : cases)
    {
        auto withFurther = c.common;
        withFurther.push_back (c.further);

        const auto [faded, kept] = renderSideBySide (
            512, 60,
            [] (EngineHarness& h)
            {
                h.set (ids::delayTimeMs, 40.0f);
                h.set (ids::delayFeedback, 90.0f);
            },
            [&] (int, int i) { return i < 1536 ? burst[(size_t) i] : 0.0f; }, withFurther, c.common);

        // The tail's gain: the ratio of the two outputs over 64-sample windows.
        const auto gainAt = [&, &faded = faded, &kept = kept] (int centre)
        { return faded.getRMSLevel (0, centre - 32, 64) / kept.getRMSLevel (0, centre - 32, 64); };

        const int start = c.fadeStartBlock * 512;

        for (int centre = 4 * 512 + 32; centre + 32 <= start; centre += 64)
            ASSERT_EQ (gainAt (centre), 1.0f) << c.name << ": nothing changes before the fade, at " << centre;

        for (const double progress : { 0.25, 0.5, 0.75 })
            EXPECT_NEAR (gainAt (start + (int) (progress * 14400.0)), 1.0 - progress, 0.02)
                << c.name << " at " << progress;

        // Released once the fade has ended; only the output filters' last breath is left.
        const int released = start + 14400 + 512;
        EXPECT_LT (faded.getRMSLevel (0, released, 4096), 1.0e-3f * kept.getRMSLevel (0, released, 4096)) << c.name;
    }
}

TEST (EngineSwap, AStyleChangeWaitsOnlyUntilTheFadedTailIsReleased)
{
    // After the first change has swapped the engines, a second one fades the old engine's tail
    // out over 300 ms; that engine is released in the block in which the fade ends and reset at the
    // start of the next block, which then swaps to the newest style. Two processors that differ
    // only in the style they wait for sound the same until the swapped-in engine's reverb answers.
    for (const int block : { 64, 512, 2048 })
    {
        const auto blocksFor = [block] (int samples) { return (samples + block - 1) / block; };
        const int first = blocksFor (4800);
        const int second = first + blocksFor (4800) + 1;
        const int swap = second + blocksFor (14400);

        const int numBlocks = swap + 3 + blocksFor (4800);
        juce::Random random (5);
        std::vector<float> noise ((size_t) numBlocks * (size_t) block);

        for (auto& x : noise)
            x = 0.2f * (2.0f * random.nextFloat() - 1.0f);
        const auto [newest, other] = renderSideBySide (
            block, numBlocks,
            [] (EngineHarness& h)
            {
                h.set (ids::reverbMode, smooth);
                h.set (ids::reverbSend, 100.0f);
                h.set (ids::reverbDecay, 1.0f);
                h.set (ids::delayTimeMs, 10.0f);
            },
            [&] (int, int i) { return noise[(size_t) i]; },
            { { first, ids::reverbMode, zel }, { second, ids::reverbMode, large } },
            { { first, ids::reverbMode, zel }, { second, ids::reverbMode, smooth } });

        int firstDifference = -1;

        for (int i = 0; i < newest.getNumSamples() && firstDifference < 0; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (newest.getSample (ch, i) != other.getSample (ch, i))
                    firstDifference = i;

        // The new reverb is heard once its input has passed the 10 ms delay and the reverb answers.
        EXPECT_GE (firstDifference, swap * block + 480) << "block " << block;
        EXPECT_LE (firstDifference, swap * block + 2400) << "block " << block;
    }
}
} // namespace
