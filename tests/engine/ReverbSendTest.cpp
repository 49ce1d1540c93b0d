#include "engine/ReverbSend.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
struct SendSettings
{
    float decay, damp;
    int style;
    bool diffusedVoicing;
};

/** Noise through a send at full level, one wet-chain sub-block at a time; both channels of the
    output in turn. */
std::vector<float> processNoise (zel::ReverbSend& send, int style, int numBlocks)
{
    zel::WetChainBlock block;
    block.reverbStyle = style;
    block.sendAmount.fill (100.0f);

    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> out;

    for (int b = 0; b < numBlocks; ++b)
    {
        const int n = zel::WetChainBlock::capacity;
        float left[zel::WetChainBlock::capacity], right[zel::WetChainBlock::capacity];

        for (int j = 0; j < n; ++j)
        {
            left[j] = noise (random);
            right[j] = noise (random);
        }

        send.process (block, left, right, n);
        out.insert (out.end(), left, left + n);
        out.insert (out.end(), right, right + n);
    }

    return out;
}

// The wet chain may run two control ticks in one sub-block when the settings the second tick hands
// on are the ones the first handed: that rests on a repeated call changing nothing, for every style.
TEST (ReverbSend, SendingTheSameSettingsAgainChangesNothing)
{
    const SendSettings cases[] = {
        { 2.0f, 30.0f, 0, false },  { 4.0f, 0.0f, 1, false },  { 6.0f, 60.0f, 2, true },
        { 1.0f, 100.0f, 3, false }, { 3.0f, 20.0f, 4, false }, { 5.0f, 50.0f, 4, true },
    };

    for (const auto& c : cases)
    {
        zel::ReverbSend once, twice;

        for (auto* send : { &once, &twice })
        {
            send->prepare (48000.0, 512);
            send->setDampPercent (c.damp, 48000.0f);
            EXPECT_FALSE (send->holdsSettings (c.decay, c.damp, c.style, c.diffusedVoicing));
            send->updateSettings (c.decay, c.damp, c.style, c.diffusedVoicing);
        }

        EXPECT_TRUE (twice.holdsSettings (c.decay, c.damp, c.style, c.diffusedVoicing));
        EXPECT_FALSE (twice.holdsSettings (c.decay + 0.5f, c.damp, c.style, c.diffusedVoicing));
        EXPECT_FALSE (twice.holdsSettings (c.decay, c.damp, (c.style + 1) % 5, c.diffusedVoicing));
        EXPECT_FALSE (twice.holdsSettings (c.decay, c.damp, c.style, ! c.diffusedVoicing));
        twice.updateSettings (c.decay, c.damp, c.style, c.diffusedVoicing);

        const auto expected = processNoise (once, c.style, 60);
        const auto result = processNoise (twice, c.style, 60);
        ASSERT_EQ (result.size(), expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (result[i], expected[i]) << "style " << c.style << ", sample " << i;
    }
}
} // namespace
