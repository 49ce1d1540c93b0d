#include "engine/TypeVoicing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
struct Settings
{
    const char* name;
    float drive, over, tone, fbGain, depth;
};

// Plain, and driven past unity feedback (warmth, the bell's boost and a higher ceiling join in).
constexpr Settings settingsTable[] {
    { "plain", 0.0f, 0.0f, 50.0f, 0.5f, 0.3f },
    { "driven", 60.0f, 0.6f, 15.0f, 1.1f, 1.0f },
};

/** Reads whose level swells from silence (the compander's range) to well above the ceiling. */
std::vector<float> makeReads (int length, int channel)
{
    std::vector<float> reads ((size_t) length);
    juce::Random random (17 + channel);

    for (int i = 0; i < length; ++i)
    {
        const float envelope = 3.0f * std::pow ((float) i / (float) length, 3.0f);
        const float tone = std::sin (0.031f * (float) i + (float) channel);
        reads[(size_t) i] = envelope * (0.8f * tone + 0.2f * (2.0f * random.nextFloat() - 1.0f));
    }

    return reads;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// A run of any length gives, sample for sample and bit for bit, what the per-sample voicing gives
// (the fade path): every stage carries its state across runs and reads its controls per sample.
TEST (TypeVoicing, RunsOfAnyLengthMatchThePerSampleVoicing)
{
    constexpr int length = 3000;
    constexpr int runLengths[] { 16, 7, 1, 13, 64, 2, 9, 16, 5, 4, 37, 11, 3, 64, 6 };
    const auto readL = makeReads (length, 0), readR = makeReads (length, 1);

    for (int type = 0; type < zel::numDelayTypes; ++type)
        for (const auto& settings : settingsTable)
            for (const bool rational : { true, false })
                for (const bool stereo : { true, false })
                {
                    SCOPED_TRACE (testing::Message()
                                  << "type " << type << ", " << settings.name << ", "
                                  << (rational ? "rational" : "tanh") << ", " << (stereo ? "stereo" : "mono"));
                    zel::TypeVoicing byRun, bySample;

                    for (auto* v : { &byRun, &bySample })
                    {
                        v->prepare (48000.0);
                        v->load (type, true);
                    }

                    zel::DelayTypeTables tables;
                    tables.select (type);

                    zel::LoopSample s;
                    s.sampleRate = 48000.0f;
                    s.stereo = stereo;
                    s.rational = rational;
                    s.delayMs = 180.0f;
                    s.drive = settings.drive;
                    s.over = settings.over;
                    s.tone = settings.tone;
                    s.fbGain = settings.fbGain;
                    s.depth = settings.depth;
                    const float lfoStep = 0.013f;

                    int mismatches = 0;

                    for (int i = 0, run = 0; i < length && mismatches == 0; ++run)
                    {
                        const int n = std::min (runLengths[(size_t) run % std::size (runLengths)], length - i);
                        constexpr int capacity = zel::VoicingRun::maxLength;
                        bool ticks[capacity];
                        float wetL[capacity], wetR[capacity], loopL[capacity], loopR[capacity];
                        byRun.processRun (tables, s, lfoStep, readL.data() + i, readR.data() + i, ticks, wetL, wetR,
                                          loopL, loopR, n);

                        for (int j = 0; j < n; ++j, ++i)
                        {
                            zel::LoopSample p = s;
                            bySample.beginSample (p, lfoStep);
                            p.readL = readL[(size_t) i];
                            p.readR = readR[(size_t) i];
                            bySample.followReadLevel (p);
                            const auto lanes = bySample.voiceActive (tables, p);

                            const bool same = ticks[j] == p.tick && sameBits (wetL[j], lanes.wetL)
                                && sameBits (wetR[j], lanes.wetR) && sameBits (loopL[j], lanes.loopL)
                                && sameBits (loopR[j], lanes.loopR);

                            if (! same && mismatches++ == 0)
                                ADD_FAILURE() << "sample " << i << ": run " << wetL[j] << " " << wetR[j] << " "
                                              << loopL[j] << " " << loopR[j] << ", per sample " << lanes.wetL << " "
                                              << lanes.wetR << " " << lanes.loopL << " " << lanes.loopR;
                        }
                    }
                }
}
} // namespace
