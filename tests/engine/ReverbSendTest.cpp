#include "engine/ReverbSend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

/** x^2 (3 - 2x) on 0..1: the shape of the FDN's glides. */
double smoothstep (double x)
{
    x = std::clamp (x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

// A change of delay type to or from Diffused while the ZEL style plays: the FDN's lengths, gains
// and input trim glide over 30 ms; into Diffused its third stage then waits 360 ms for them to
// settle and fades in over 30 ms, out of Diffused it fades out at once over 30 ms. Only the first
// voicing after a load switches at once. The send is driven as the wet chain drives it: the
// settings handed again at every 16-sample boundary.
TEST (ReverbSend, TheFdnVoicingGlidesHoldsAndFadesAsTheDelayTypeChanges)
{
    struct Case
    {
        double sampleRate;
        bool toDiffused;
        bool afterLoad; // the first settings after prepare
    };

    const Case cases[] {
        { 48000.0, true, false },  { 48000.0, false, false }, { 44100.0, true, false },
        { 44100.0, false, false }, { 48000.0, true, true },
    };

    constexpr int tick = 16;
    constexpr float decay = 2.0f, damp = 30.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << (c.toDiffused ? "to" : "from") << " Diffused"
                                         << (c.afterLoad ? ", after a load" : ""));
        const auto fs = c.sampleRate;
        const int glide = (int) std::lround (0.03 * fs);
        const int hold = (int) std::ceil (0.36 * fs);

        zel::ReverbSend send;
        send.prepare (fs, 512);
        send.setDampPercent (damp, (float) fs);
        const auto& fdn = send.getFdn();

        zel::WetChainBlock block;
        block.reverbStyle = 4;
        block.sendAmount.fill (100.0f);
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        const auto run = [&] (bool diffused, int numSamples)
        {
            for (int done = 0; done < numSamples; done += tick)
            {
                send.updateSettings (decay, damp, 4, diffused);
                float left[tick], right[tick];

                for (int j = 0; j < tick; ++j)
                {
                    left[j] = noise (random);
                    right[j] = noise (random);
                }

                send.process (block, left, right, tick);
            }
        };

        if (! c.afterLoad)
            run (! c.toDiffused, (int) fs); // settled in the other voicing, the FDN sounding

        const float trimFrom = fdn.inputTrim;
        const float blendFrom = fdn.modeBlend;
        float gainsFrom[8];

        for (int k = 0; k < 8; ++k)
            gainsFrom[k] = fdn.getFeedbackGain (k);

        send.updateSettings (decay, damp, 4, c.toDiffused);
        const float blendTarget = c.toDiffused ? 1.0f : 0.0f;
        EXPECT_EQ (fdn.mode, c.toDiffused ? 1 : 0);
        EXPECT_EQ (fdn.modeBlendTarget, blendTarget);

        if (c.afterLoad)
        {
            // Nothing to glide from: the voicing is there at once.
            EXPECT_EQ (fdn.modeBlend, blendTarget);
            EXPECT_EQ (fdn.modeBlendHold, 0);
            EXPECT_EQ (fdn.modeBlendCountdown, 0);
            EXPECT_EQ (fdn.voicingCountdown, 0);
            EXPECT_FLOAT_EQ (fdn.inputTrim, 1.18f);
            continue;
        }

        EXPECT_EQ (fdn.modeBlend, blendFrom);
        EXPECT_EQ (fdn.voicingCountdown, glide);
        EXPECT_EQ (fdn.modeBlendCountdown, glide);
        EXPECT_EQ (fdn.modeBlendHold, c.toDiffused ? hold : 0);

        const float trimTo = c.toDiffused ? 1.18f : 1.0f;
        const int fadeStart = c.toDiffused ? hold : 0;
        const int middle = (glide / 2 / tick) * tick;
        float gainsAtMiddle[8] {};

        // Every sub-block until the blend has arrived, and a little beyond.
        for (int t = tick; t <= fadeStart + glide + 8 * tick; t += tick)
        {
            run (c.toDiffused, tick);
            SCOPED_TRACE (testing::Message() << t << " samples after the change");

            const double trimShare = smoothstep ((double) t / glide);
            EXPECT_NEAR (fdn.inputTrim, trimFrom + (trimTo - trimFrom) * trimShare, 1.0e-5);
            EXPECT_EQ (fdn.voicingCountdown, std::max (glide - t, 0));

            const double blendShare = smoothstep ((double) (t - fadeStart) / glide);
            ASSERT_NEAR (fdn.modeBlend, blendFrom + (blendTarget - blendFrom) * blendShare, 1.0e-5);
            EXPECT_EQ (fdn.modeBlendHold, std::max (fadeStart - t, 0));

            if (t == middle)
                for (int k = 0; k < 8; ++k)
                    gainsAtMiddle[k] = fdn.getFeedbackGain (k);
        }

        // The feedback gains glide the same way, from the old voicing's to the new one's.
        const double middleShare = smoothstep ((double) middle / glide);

        for (int k = 0; k < 8; ++k)
        {
            const float gainTo = fdn.getFeedbackGain (k);
            EXPECT_NE (gainTo, gainsFrom[k]) << "line " << k;
            EXPECT_NEAR (gainsAtMiddle[k], gainsFrom[k] + (gainTo - gainsFrom[k]) * middleShare, 1.0e-5)
                << "line " << k;
        }
    }
}
} // namespace
