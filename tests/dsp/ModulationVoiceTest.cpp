#include "dsp/ModulationVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

namespace
{
struct VoiceSettings
{
    float mainRateHz, secondRateHz, depth, baseDelayMs, feedback, detuneTerm;
};

void apply (zel::ModulationVoice& voice, const VoiceSettings& s, float polarity)
{
    voice.setMainRateHz (s.mainRateHz);
    voice.setSecondRateHz (s.secondRateHz);
    voice.setDepth (s.depth);
    voice.setBaseDelayMs (s.baseDelayMs);
    voice.setFeedback (s.feedback);
    voice.setDetuneTerm (s.detuneTerm);
    voice.setPolarity (polarity);
}

// The stereo step runs both voices' LFOs side by side; it must give exactly the samples of two
// separate voices, with and without detune, through setting changes mid-run and at any rate.
TEST (ModulationVoice, PairStepEqualsTwoSingleStepsExactly)
{
    struct Case
    {
        double sampleRate;
        VoiceSettings left, right;
    };

    const Case cases[] = {
        { 48000.0, { 0.275f, 0.275f, 0.1f, 25.0f, 0.25f, 0.0f }, { 0.31f, 0.275f, 0.12f, 25.9f, 0.3f, 0.0f } },
        { 44100.0, { 5.0f, 5.0f, 1.0f, 1.0f, -0.95f, 1.0f }, { 4.9f, 5.0f, 1.0f, 99.0f, 0.95f, 1.0f } },
        { 192000.0, { 0.01f, 0.4f, 0.5f, 14.0f, 0.2f, 0.25f }, { 0.02f, 0.4f, 0.6f, 16.0f, 0.24f, 0.25f } },
        { 22050.0, { 1.3f, 1.3f, 0.0f, 60.0f, 0.0f, 0.0f }, { 1.4f, 1.3f, 0.3f, 8.0f, 0.1f, 0.5f } },
    };

    for (const auto& c : cases)
    {
        zel::ModulationVoice singleLeft, singleRight, pairLeft, pairRight;

        for (auto* voice : { &singleLeft, &singleRight, &pairLeft, &pairRight })
            voice->prepare (c.sampleRate);

        apply (singleLeft, c.left, 1.0f);
        apply (pairLeft, c.left, 1.0f);
        apply (singleRight, c.right, -1.0f);
        apply (pairRight, c.right, -1.0f);

        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const int numSamples = (int) (c.sampleRate * 0.5);

        for (int i = 0; i < numSamples; ++i)
        {
            if (i == numSamples / 2) // the settings jump: the read glides, the sweep recentres
            {
                apply (singleLeft, c.right, 1.0f);
                apply (pairLeft, c.right, 1.0f);
                apply (singleRight, c.left, -1.0f);
                apply (pairRight, c.left, -1.0f);
            }

            const float inLeft = noise (random), inRight = noise (random);
            const float expectedLeft = singleLeft.processSample (inLeft);
            const float expectedRight = singleRight.processSample (inRight);
            float left = 0.0f, right = 0.0f;
            zel::ModulationVoice::processPair (pairLeft, pairRight, inLeft, inRight, left, right);
            ASSERT_EQ (left, expectedLeft) << c.sampleRate << " Hz, sample " << i;
            ASSERT_EQ (right, expectedRight) << c.sampleRate << " Hz, sample " << i;
        }
    }
}
// The run form takes the LFOs, the glides, the reads and the writes in separate loops; it must give
// exactly the samples of the stereo step, for runs of any length up to its limit, through setting
// changes between runs, and both when every read lies behind the run's writes and when short
// delays at a low rate read samples the run has just written.
TEST (ModulationVoice, RunsEqualTheStereoStepExactly)
{
    struct Case
    {
        double sampleRate;
        VoiceSettings first, second;
    };

    const Case cases[] = {
        { 48000.0, { 0.275f, 0.275f, 0.1f, 25.0f, 0.25f, 0.0f }, { 0.31f, 0.275f, 0.12f, 25.9f, 0.3f, 0.0f } },
        { 44100.0, { 5.0f, 5.0f, 1.0f, 1.0f, -0.95f, 1.0f }, { 4.9f, 5.0f, 1.0f, 99.0f, 0.95f, 1.0f } },
        { 192000.0, { 0.01f, 0.4f, 0.5f, 14.0f, 0.2f, 0.25f }, { 0.02f, 0.4f, 0.6f, 16.0f, 0.24f, 0.25f } },
        { 4000.0,
          { 1.3f, 1.3f, 0.0f, 1.0f, 0.5f, 0.0f },
          { 2.0f, 1.3f, 0.05f, 2.0f, -0.5f, 0.0f } }, // 6..20-sample reads
    };

    // Every register width the CPU has, each against the step.
    for (const auto& c : cases)
        for (const int laneBits : { 128, 256, 512 })
        {
            zel::ModulationVoice stepLeft, stepRight, runLeft, runRight;

            for (auto* voice : { &stepLeft, &stepRight })
                voice->prepare (c.sampleRate);

            for (auto* voice : { &runLeft, &runRight })
                voice->prepare (c.sampleRate, laneBits);

            apply (stepLeft, c.first, 1.0f);
            apply (runLeft, c.first, 1.0f);
            apply (stepRight, c.second, -1.0f);
            apply (runRight, c.second, -1.0f);

            std::mt19937 random (5);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            const int runLengths[] = { 1, 16, 5, zel::ModulationVoice::maxPairBlock, 13, 2 };
            const int numSamples = std::max (4000, (int) (c.sampleRate * 0.25));
            int done = 0;

            for (int run = 0; done < numSamples; ++run)
            {
                if (run == 40) // the settings jump between two runs
                {
                    apply (stepLeft, c.second, 1.0f);
                    apply (runLeft, c.second, 1.0f);
                    apply (stepRight, c.first, -1.0f);
                    apply (runRight, c.first, -1.0f);
                }

                const int n = runLengths[(size_t) run % std::size (runLengths)];
                float inLeft[zel::ModulationVoice::maxPairBlock], inRight[zel::ModulationVoice::maxPairBlock];
                float expectedLeft[zel::ModulationVoice::maxPairBlock],
                    expectedRight[zel::ModulationVoice::maxPairBlock];
                float outLeft[zel::ModulationVoice::maxPairBlock], outRight[zel::ModulationVoice::maxPairBlock];

                for (int i = 0; i < n; ++i)
                {
                    inLeft[i] = noise (random);
                    inRight[i] = noise (random);
                    zel::ModulationVoice::processPair (stepLeft, stepRight, inLeft[i], inRight[i], expectedLeft[i],
                                                       expectedRight[i]);
                }

                zel::ModulationVoice::processPairBlock (runLeft, runRight, inLeft, inRight, outLeft, outRight, n);

                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (outLeft[i], expectedLeft[i])
                        << c.sampleRate << " Hz, " << laneBits << "-bit lanes, sample " << done + i;
                    ASSERT_EQ (outRight[i], expectedRight[i])
                        << c.sampleRate << " Hz, " << laneBits << "-bit lanes, sample " << done + i;
                }

                done += n;
            }
        }
}
} // namespace
