#include "engine/TypeVoicing.h"
#include "dsp/DspMath.h"
#include "engine/ToneTilt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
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

/** The loop's per-sample inputs at 48 kHz and 180 ms, from a row of the settings table. */
zel::LoopSample makeLoopSample (const Settings& settings, float tone, bool stereo, bool rational)
{
    zel::LoopSample s;
    s.sampleRate = 48000.0f;
    s.stereo = stereo;
    s.rational = rational;
    s.delayMs = 180.0f;
    s.drive = settings.drive;
    s.over = settings.over;
    s.tone = tone;
    s.fbGain = settings.fbGain;
    s.depth = settings.depth;
    return s;
}

/** Prepares voicings at 48 kHz with a type loaded; the type's tables, as the engine selects them. */
zel::DelayTypeTables loadType (int type, std::initializer_list<zel::TypeVoicing*> voicings)
{
    for (auto* v : voicings)
    {
        v->prepare (48000.0);
        v->load (type, true);
    }

    zel::DelayTypeTables tables;
    tables.select (type);
    return tables;
}

/** The LFO's step per sample the run tests drive the voicings with. */
constexpr float lfoStep = 0.013f;

/** One case of the run tests' sweep, with its reads. */
struct VoicingCase
{
    int type;
    const Settings& settings;
    bool rational, stereo;
    const std::vector<float>& readsL;
    const std::vector<float>& readsR;
};

/** Calls test, under its own trace, for every type, settings row, rational or tanh saturation,
    stereo or mono, and reads that stay finite or that meet a NaN and an infinity, from where on the
    level (and with it every control that follows it) is NaN: each stage has to keep its lanes'
    results the same there too. */
template <typename Test> void forEveryVoicingCase (int length, Test&& test)
{
    const auto readL = makeReads (length, 0), readR = makeReads (length, 1);
    auto brokenL = readL, brokenR = readR;
    brokenL[1200] = std::numeric_limits<float>::quiet_NaN();
    brokenR[1100] = std::numeric_limits<float>::infinity();

    for (int type = 0; type < zel::numDelayTypes; ++type)
        for (const auto& settings : settingsTable)
            for (const bool rational : { true, false })
                for (const bool stereo : { true, false })
                    for (const bool finite : { true, false })
                    {
                        SCOPED_TRACE (testing::Message()
                                      << "type " << type << ", " << settings.name << ", "
                                      << (rational ? "rational" : "tanh") << ", " << (stereo ? "stereo" : "mono")
                                      << (finite ? "" : ", non-finite reads"));
                        test (VoicingCase { type, settings, rational, stereo, finite ? readL : brokenL,
                                            finite ? readR : brokenR });
                    }
}

// A run of any length gives, sample for sample and bit for bit, what the per-sample voicing gives
// (the fade path): every stage carries its state across runs and reads its controls per sample.
TEST (TypeVoicing, RunsOfAnyLengthMatchThePerSampleVoicing)
{
    constexpr int length = 3000;
    constexpr int runLengths[] { 16, 7, 1, 13, 64, 2, 9, 16, 5, 4, 37, 11, 3, 64, 6 };

    forEveryVoicingCase (length, [&] (const VoicingCase& c)
    {
        zel::TypeVoicing byRun, bySample;
        const auto tables = loadType (c.type, { &byRun, &bySample });
        const auto s = makeLoopSample (c.settings, c.settings.tone, c.stereo, c.rational);

        int mismatches = 0;

        for (int i = 0, run = 0; i < length && mismatches == 0; ++run)
        {
            const int n = std::min (runLengths[(size_t) run % std::size (runLengths)], length - i);
            constexpr int capacity = zel::VoicingRun::maxLength;
            bool ticks[capacity];
            float wetL[capacity], wetR[capacity], loopL[capacity], loopR[capacity];
            byRun.processRun (tables, s, lfoStep, c.readsL.data() + i, c.readsR.data() + i, ticks, wetL, wetR, loopL,
                              loopR, n);

            for (int j = 0; j < n; ++j, ++i)
            {
                zel::LoopSample p = s;
                bySample.beginSample (p, lfoStep);
                p.readL = c.readsL[(size_t) i];
                p.readR = c.readsR[(size_t) i];
                bySample.followReadLevel (p);
                const auto lanes = bySample.voiceActive (tables, p);

                const bool same = ticks[j] == p.tick && sameBits (wetL[j], lanes.wetL) && sameBits (wetR[j], lanes.wetR)
                    && sameBits (loopL[j], lanes.loopL) && sameBits (loopR[j], lanes.loopR);

                if (! same && mismatches++ == 0)
                    ADD_FAILURE() << "sample " << i << ": run " << wetL[j] << " " << wetR[j] << " " << loopL[j] << " "
                                  << loopR[j] << ", per sample " << lanes.wetL << " " << lanes.wetR << " "
                                  << lanes.loopL << " " << lanes.loopR;
            }
        }
    });
}

// Every register width the CPU has (SSE's four lanes, AVX's eight, AVX-512's sixteen) gives the
// bits of the four-lane steps, run after run, NaN and infinite reads included; so does a CPU
// without the wider ones, which takes the narrower steps.
TEST (TypeVoicing, EveryLaneWidthGivesTheSameBits)
{
    constexpr int length = 3000;
    constexpr int runLengths[] { 128, 7, 1, 13, 64, 2, 9, 16, 5, 32, 37, 11, 3, 127, 6 };
    std::vector<int> widths { 4 };

    if (zel::cpuHasAvx())
        widths.push_back (8);

    if (zel::cpuHasAvx() && zel::cpuHasAvx512())
        widths.push_back (16);

    forEveryVoicingCase (length, [&] (const VoicingCase& c)
    {
        for (size_t w = 1; w < widths.size(); ++w)
        {
            SCOPED_TRACE (testing::Message() << widths[w] << " lanes against 4");
            zel::TypeVoicing wide, narrow;
            const auto tables = loadType (c.type, { &wide, &narrow });
            wide.limitLanes (widths[w]);
            narrow.limitLanes (4);
            const auto s = makeLoopSample (c.settings, c.settings.tone, c.stereo, c.rational);

            int mismatches = 0;

            for (int i = 0, run = 0; i < length && mismatches == 0; ++run)
            {
                const int n = std::min (runLengths[(size_t) run % std::size (runLengths)], length - i);
                constexpr int capacity = zel::VoicingRun::maxLength;
                bool ticks[2][capacity];
                float lanes[2][4][capacity];

                for (int v = 0; v < 2; ++v)
                    (v == 0 ? wide : narrow)
                        .processRun (tables, s, lfoStep, c.readsL.data() + i, c.readsR.data() + i, ticks[v],
                                     lanes[v][0], lanes[v][1], lanes[v][2], lanes[v][3], n);

                for (int j = 0; j < n; ++j, ++i)
                {
                    bool same = ticks[0][j] == ticks[1][j];

                    for (int lane = 0; lane < 4; ++lane)
                        same = same && sameBits (lanes[0][lane][j], lanes[1][lane][j]);

                    if (! same && mismatches++ == 0)
                        ADD_FAILURE() << "sample " << i << ": wet " << lanes[0][0][j] << " against " << lanes[1][0][j]
                                      << ", loop " << lanes[0][2][j] << " against " << lanes[1][2][j];
                }
            }
        }
    });
}

// A run that takes the Tone tilt along gives, bit for bit, the run followed by the tilt's own run;
// with the BBD colour on the tilt is not offered, and a run that does not take it says so.
TEST (TypeVoicing, RunsTakingTheTiltAlongMatchTheTiltAfterwards)
{
    constexpr int length = 1500;
    constexpr int runLengths[] { 16, 7, 1, 13, 64, 2, 128, 9, 5, 4, 37, 3 };
    const auto readL = makeReads (length, 0), readR = makeReads (length, 1);

    struct TiltCase
    {
        float tone, bbdWeight;
    };

    constexpr TiltCase tiltCases[] { { 50.0f, 0.0f }, { 12.0f, 0.0f }, { 88.0f, 0.0f }, { 70.0f, 0.6f } };

    for (int type = 0; type < zel::numDelayTypes; ++type)
        for (const auto& settings : settingsTable)
            for (const auto& tiltCase : tiltCases)
                for (const bool stereo : { true, false })
                {
                    SCOPED_TRACE (testing::Message()
                                  << "type " << type << ", " << settings.name << ", tone " << tiltCase.tone
                                  << ", colour " << tiltCase.bbdWeight << ", " << (stereo ? "stereo" : "mono"));
                    zel::TypeVoicing along, apart;
                    zel::ToneTilt tiltAlong, tiltApart;

                    const auto tables = loadType (type, { &along, &apart });

                    for (auto* t : { &tiltAlong, &tiltApart })
                    {
                        t->prepare (48000.0);
                        t->beginBlock (tiltCase.tone, false, type, type);
                    }

                    const auto s = makeLoopSample (settings, tiltCase.tone, stereo, true);

                    int mismatches = 0;

                    for (int i = 0, run = 0; i < length && mismatches == 0; ++run)
                    {
                        const int n = std::min (runLengths[(size_t) run % std::size (runLengths)], length - i);
                        constexpr int capacity = zel::VoicingRun::maxLength;
                        bool ticks[capacity];
                        float wet[4][capacity], loop[4][capacity];

                        zel::TiltRun tilt;
                        const bool offered = tiltAlong.tiltForRun (tiltCase.tone, type, tiltCase.bbdWeight, tilt);
                        EXPECT_EQ (offered, tiltCase.bbdWeight <= 0.0f);
                        const bool took =
                            along.processRun (tables, s, lfoStep, readL.data() + i, readR.data() + i, ticks, wet[0],
                                              wet[1], loop[0], loop[1], n, offered ? &tilt : nullptr);
                        EXPECT_TRUE (offered || ! took);
#if JUCE_USE_SSE_INTRINSICS
                        EXPECT_EQ (took, offered && stereo); // so that the comparison sees the tilt taken along
#endif

                        if (! took)
                            tiltAlong.processRun (wet[0], wet[1], n, tiltCase.tone, type, tiltCase.bbdWeight);

                        EXPECT_FALSE (apart.processRun (tables, s, lfoStep, readL.data() + i, readR.data() + i, ticks,
                                                        wet[2], wet[3], loop[2], loop[3], n));
                        tiltApart.processRun (wet[2], wet[3], n, tiltCase.tone, type, tiltCase.bbdWeight);

                        for (int j = 0; j < n; ++j, ++i)
                        {
                            const bool same = sameBits (wet[0][j], wet[2][j]) && sameBits (wet[1][j], wet[3][j])
                                && sameBits (loop[0][j], loop[2][j]) && sameBits (loop[1][j], loop[3][j]);

                            if (! same && mismatches++ == 0)
                                ADD_FAILURE() << "sample " << i << ": along " << wet[0][j] << " " << wet[1][j] << " "
                                              << loop[0][j] << " " << loop[1][j] << ", apart " << wet[2][j] << " "
                                              << wet[3][j] << " " << loop[2][j] << " " << loop[3][j];
                        }
                    }
                }
}
} // namespace
