#include "reverb/ReverbEngine.h"
#include "reverb/ReverbProgramTable.h"
#include "reverb/ReverbStyles.h"
#include "support/AllocationCounter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using zel::ReverbEngine;
using zel::ReverbParameters;
using zel::test::WhiteNoise;

/** The reverb programs of the styles SMOOTH, DENSE, LARGE and STUDIO. */
constexpr auto stylePrograms = zel::reverbStylePrograms;

/** The block the delay engine sends, here for any program (DENSE's plays at size 170). */
ReverbParameters styleBlock (int programId, float decaySeconds = 4.0f)
{
    auto p = zel::reverbStyleParameters (0, decaySeconds);
    p.programId = programId;
    p.sizePercent = programId == zel::reverbStylePrograms[1] ? 170.0f : 100.0f;
    return p;
}

/** Sets an engine up as the delay engine does before preparing it: no early-late kind, the bank's
    types from the four style programs, no pre-block modulation units. */
void configureLikeTheDelayEngine (ReverbEngine& engine)
{
    engine.earlyLateAllowed = false;

    std::uint32_t mask = 0;

    for (const int program : stylePrograms)
        mask |= 1u << zel::getBankProgramInfo (program - 19).algorithmType;

    engine.setBankTypeMask (mask);
    engine.setBankModulationUnitsEnabled (false);
}

/** Prepares an engine as the delay engine does: configured, prepared, handed its start block
    (program 25) and then the block of the style. */
std::unique_ptr<ReverbEngine> makeEngine (double sampleRate, int programId = 25, float decaySeconds = 4.0f,
                                          int maxBlockSize = 512)
{
    auto engine = std::make_unique<ReverbEngine>();
    configureLikeTheDelayEngine (*engine);
    engine->prepare (sampleRate, maxBlockSize);
    engine->setParameters (styleBlock (25));
    engine->setParameters (styleBlock (programId, decaySeconds));
    return engine;
}

struct Stereo
{
    std::vector<float> left, right;
};

/** Runs input (n, left&, right&) through the engine in calls of chunk samples. */
template <typename Input> Stereo render (ReverbEngine& engine, int numSamples, Input&& input, int chunk = 16)
{
    Stereo out { std::vector<float> ((size_t) numSamples), std::vector<float> ((size_t) numSamples) };
    juce::AudioBuffer<float> buffer (2, chunk);

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);

        for (int i = 0; i < n; ++i)
        {
            float l = 0.0f, r = 0.0f;
            input (start + i, l, r);
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, r);
        }

        engine.processChunk (buffer, 0, n);

        for (int i = 0; i < n; ++i)
        {
            out.left[(size_t) (start + i)] = buffer.getSample (0, i);
            out.right[(size_t) (start + i)] = buffer.getSample (1, i);
        }
    }

    return out;
}

auto impulseAt (int position)
{
    return [position] (int n, float& l, float& r) { l = r = n == position ? 1.0f : 0.0f; };
}

auto noiseInput (std::uint32_t seed, float gain = 0.5f)
{
    return [noise = std::make_shared<WhiteNoise> (seed), gain] (int, float& l, float& r)
    {
        l = gain * noise->next();
        r = gain * noise->next();
    };
}

bool allFinite (const Stereo& s)
{
    return std::all_of (s.left.begin(), s.left.end(), [] (float x) { return std::isfinite (x); })
        && std::all_of (s.right.begin(), s.right.end(), [] (float x) { return std::isfinite (x); });
}

float peak (const Stereo& s, size_t begin, size_t end)
{
    float p = 0.0f;

    for (size_t i = begin; i < end; ++i)
        p = std::max ({ p, std::abs (s.left[i]), std::abs (s.right[i]) });

    return p;
}

double stereoRms (const Stereo& s, size_t begin, size_t end)
{
    const double l = zel::test::rms (s.left, begin, end), r = zel::test::rms (s.right, begin, end);
    return std::sqrt (0.5 * (l * l + r * r));
}

double db (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

/** An impulse, then quiet noise: what the reset comparisons play after the reset. */
auto impulseThenNoise (std::uint32_t seed)
{
    return [noise = std::make_shared<WhiteNoise> (seed)] (int n, float& l, float& r)
    {
        l = n == 0 ? 1.0f : 0.1f * noise->next();
        r = n == 0 ? 1.0f : 0.1f * noise->next();
    };
}

/** Longer than any line the style programs read at any rate: the bank's lines hold up to 0.7 s, its
    pre-delay 0.5 s, the input diffuser 0.48 s (the programs carry no variation, whose enhancer
    holds more). */
int fillSamples (double sampleRate)
{
    return (int) (0.75 * sampleRate);
}
} // namespace

//==============================================================================
TEST (ReverbEngineSanitising, EachSlotFallsBackToItsDefaultAndIsClamped)
{
    ReverbEngine engine;
    engine.earlyLateAllowed = false;

    ReverbParameters p;
    p.decaySeconds = std::numeric_limits<float>::quiet_NaN();
    p.mix = std::numeric_limits<float>::infinity();
    p.tilt = -5.0f;
    p.widthPercent = 250.0f;
    p.stereoInput = false;
    p.programId = -3;
    p.mode = 7;
    auto s = engine.sanitiseParameters (p);
    EXPECT_EQ (s.decaySeconds, 4.0f);
    EXPECT_EQ (s.mix, 1.0f);
    EXPECT_EQ (s.tilt, 0.0f);
    EXPECT_EQ (s.widthPercent, 200.0f);
    EXPECT_FALSE (s.stereoInput);
    EXPECT_EQ (s.programId, 19);
    EXPECT_EQ (s.mode, 2);

    const struct
    {
        float decay, expectedDecay;
        int program, expectedProgram;
    } cases[] { { 0.05f, 0.1f, 5, 19 }, { 50.0f, 40.0f, 900, 769 }, { 2.0f, 2.0f, 54, 54 } };

    for (const auto& c : cases)
    {
        p.decaySeconds = c.decay;
        p.programId = c.program;
        s = engine.sanitiseParameters (p);
        EXPECT_EQ (s.decaySeconds, c.expectedDecay);
        EXPECT_EQ (s.programId, c.expectedProgram);
    }

    // Stored, not just returned: an early-late program becomes bank id 0.
    p.programId = 5;
    engine.setParameters (p);
    EXPECT_EQ (engine.getParameters().programId, 19);
}

TEST (ReverbEngineSanitising, EarlyLateProgramsAreRaisedOnlyWhileThatKindIsNotAllowed)
{
    ReverbEngine engine;
    ReverbParameters p;
    p.programId = 3;
    EXPECT_EQ (engine.sanitiseParameters (p).programId, 3);
    engine.earlyLateAllowed = false;
    EXPECT_EQ (engine.sanitiseParameters (p).programId, 19);
}

TEST (ReverbEngineTables, DiffusionBlendWeightsAndOwnDiffusion)
{
    const struct
    {
        int program;
        float u, d;
    } rows[] {
        { 25, 0.42f, 0.96f },  { 37, 0.48f, 0.92f },  { 53, 0.34f, 1.08f },  { 54, 0.34f, 1.08f },
        { 768, 1.0f, 0.0f },   { 530, 0.68f, 0.7f },  { 600, 0.52f, 0.88f }, { 700, 0.48f, 0.92f },
        { 64, 1.0f, 0.0f },    { 13, 0.62f, 0.78f },  { 14, 0.24f, 1.12f },  { 2, 0.42f, 1.0f },
        { 126, 0.28f, 1.12f }, { 127, 0.46f, 0.94f }, { 300, 0.42f, 1.0f },  { 500, 0.14f, 1.26f },
    };

    for (const auto& row : rows)
    {
        const auto [u, d] = ReverbEngine::diffusionBlendWeights (row.program);
        EXPECT_EQ (u, row.u) << row.program;
        EXPECT_EQ (d, row.d) << row.program;
    }

    // Programs whose base program diffuses by itself (bank base ids 45, 47..49, 99..102).
    for (const int program : { 6, 64, 66, 67, 68, 118, 119, 120, 121, 768, 769 })
        EXPECT_TRUE (ReverbEngine::programUsesDiffusion (program)) << program;

    for (const int program : { 0, 25, 37, 53, 54, 65, 117, 512, 767 })
        EXPECT_FALSE (ReverbEngine::programUsesDiffusion (program)) << program;

    // Only such programs hand the diffusion to the bank.
    auto block = styleBlock (53);
    EXPECT_EQ (ReverbEngine::makeBankParameters (block, 53).diffusionPercent, 0.0f);
    EXPECT_EQ (ReverbEngine::makeBankParameters (block, 64).diffusionPercent, 50.0f);
    EXPECT_EQ (ReverbEngine::makeBankParameters (block, 53).programIndex, 34);
    EXPECT_EQ (ReverbEngine::makeBankParameters (block, 53).mix, 1.0f);
}

//==============================================================================
TEST (ReverbEngineResponse, StyleProgramsStartAtThePreDelay)
{
    for (const int program : stylePrograms)
    {
        auto engine = makeEngine (48000.0, program);
        const auto out = render (*engine, 4096, impulseAt (0));

        EXPECT_LT (peak (out, 0, 958), 1.0e-6f) << program;
        EXPECT_GT (peak (out, 958, 963), 1.0e-5f) << program;
        EXPECT_TRUE (allFinite (out)) << program;
        EXPECT_GT (peak (out, 963, 4096), 1.0e-4f) << program;
    }
}

TEST (ReverbEngineResponse, OneChannelBuffersPlayTheReverbOnChannelZero)
{
    auto engine = makeEngine (48000.0, 53);
    juce::AudioBuffer<float> buffer (1, 2048);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    engine->process (buffer);

    float before = 0.0f, after = 0.0f;

    for (int i = 0; i < 2048; ++i)
        (i < 958 ? before : after) = std::max (i < 958 ? before : after, std::abs (buffer.getSample (0, i)));

    EXPECT_LT (before, 1.0e-6f);
    EXPECT_GT (after, 1.0e-4f);
}

TEST (ReverbEngineResponse, CallSizeDoesNotChangeTheOutput)
{
    const int total = 4096;
    auto input = [] (int n, float& l, float& r)
    {
        // A deterministic burst: the same values whatever the call size.
        l = n < 1500 ? 0.5f * std::sin (0.037f * (float) n) : 0.0f;
        r = n < 1500 ? 0.4f * std::sin (0.051f * (float) n + 1.0f) : 0.0f;
    };

    auto whole = makeEngine (48000.0, 54, 4.0f, 4096);
    const auto reference = render (*whole, total, input, total);

    for (const int chunk : { 16, 1 })
    {
        auto engine = makeEngine (48000.0, 54, 4.0f, 4096);
        const auto out = render (*engine, total, input, chunk);
        EXPECT_EQ (out.left, reference.left) << chunk;
        EXPECT_EQ (out.right, reference.right) << chunk;
    }

    // A block longer than the work buffers is split into chunks of the maximum block size.
    auto small = makeEngine (48000.0, 54, 4.0f, 100);
    const auto split = render (*small, total, input, total);
    EXPECT_EQ (split.left, reference.left);
    EXPECT_EQ (split.right, reference.right);
}

TEST (ReverbEngineResponse, ChunkRangesBeyondTheBufferAreCut)
{
    auto engine = makeEngine (48000.0, 25, 4.0f, 64);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (0, 200, 1.0f);

    // A count far beyond both the block size and the buffer, and a start past the end.
    engine->processChunk (buffer, 100, 100000);
    engine->processChunk (buffer, 300, 16);
    engine->processChunk (buffer, -50, 60);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            EXPECT_TRUE (std::isfinite (buffer.getSample (c, i)));
}

//==============================================================================
class ReverbEngineProgramChange : public ::testing::Test
{
protected:
    static constexpr int changeAt = 9600;
    static constexpr int holdSamples = 3600; // 75 ms at 48 kHz
    static constexpr int fadeSamples = 12000; // 0.25 s

    /** Runs the same noise through an engine and applies a change of program at changeAt. */
    Stereo run (int firstProgram, int secondProgram)
    {
        auto engine = makeEngine (48000.0, firstProgram);
        auto noise = noiseInput (7);
        Stereo out = render (*engine, changeAt, noise);
        engine->setParameters (styleBlock (secondProgram));
        const auto rest = render (*engine, holdSamples + fadeSamples + 4800, noise);
        out.left.insert (out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert (out.right.end(), rest.right.begin(), rest.right.end());
        return out;
    }
};

TEST_F (ReverbEngineProgramChange, HoldsTheOldProgramThenCrossfadesWithoutAHole)
{
    const auto unchanged = run (53, 53);
    const auto changed = run (53, 54);
    const auto target = run (54, 54);

    // During the hold only the old program is heard, bit for bit.
    for (size_t i = 0; i < (size_t) (changeAt + holdSamples); ++i)
    {
        ASSERT_EQ (changed.left[i], unchanged.left[i]) << i;
        ASSERT_EQ (changed.right[i], unchanged.right[i]) << i;
    }

    EXPECT_NE (changed.left[(size_t) (changeAt + holdSamples + 200)],
               unchanged.left[(size_t) (changeAt + holdSamples + 200)]);

    // Through the crossfade each 5 ms stays within -4 / +1 dB of the two steady programs.
    const size_t window = 240;

    for (size_t begin = changeAt + holdSamples; begin + window <= changed.left.size(); begin += window)
    {
        const double a = stereoRms (unchanged, begin, begin + window);
        const double b = stereoRms (target, begin, begin + window);
        const double level = stereoRms (changed, begin, begin + window);
        EXPECT_GT (db (level / std::min (a, b)), -4.0) << begin;
        EXPECT_LT (db (level / std::max (a, b)), 1.0) << begin;
    }
}

TEST_F (ReverbEngineProgramChange, AfterASilentResetTheNewProgramStartsAtOnce)
{
    // A fresh engine that is handed another program plays exactly as one prepared on it.
    auto direct = std::make_unique<ReverbEngine>();
    configureLikeTheDelayEngine (*direct);
    direct->setParameters (styleBlock (53));
    direct->prepare (48000.0, 512);

    auto moved = makeEngine (48000.0, 25);
    EXPECT_EQ (moved->getBank().getCurrentProgram(), 6);
    moved->setParameters (styleBlock (53));

    EXPECT_EQ (moved->getBank().getChangePhase(), 0);
    EXPECT_EQ (moved->getBank().getCurrentProgram(), 34);

    const auto a = render (*direct, 4096, noiseInput (3));
    const auto b = render (*moved, 4096, noiseInput (3));
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    // An engine that has played one style, was reset and now gets another style starts on it: no
    // hold on the old program, the onset at the pre-delay.
    auto reused = makeEngine (48000.0, 25);
    render (*reused, 4800, noiseInput (5));
    reused->reset();

    reused->setParameters (styleBlock (53));
    EXPECT_EQ (reused->getBank().getChangePhase(), 0);
    EXPECT_EQ (reused->getBank().getActiveSet().getBankId(), 34);
    const auto onset = render (*reused, 2048, impulseAt (0));
    EXPECT_LT (peak (onset, 0, 958), 1.0e-6f);
    EXPECT_GT (peak (onset, 958, 963), 1.0e-5f);

    // Once anything has been heard, a change is the bank's crossfaded one again.
    reused->setParameters (styleBlock (54));
    EXPECT_EQ (reused->getBank().getChangePhase(), 1);
}

//==============================================================================
TEST (ReverbEngineReset, SilencesTheTailAndPlaysTheNextInputAtThePreDelay)
{
    auto engine = makeEngine (48000.0, 37);
    render (*engine, 6000, noiseInput (11));
    engine->reset();

    EXPECT_TRUE (engine->isSilentSinceReset());

    const auto tail = render (*engine, 3000, [] (int, float& l, float& r) { l = r = 0.0f; });
    EXPECT_EQ (peak (tail, 0, 3000), 0.0f);

    const auto onset = render (*engine, 4096, impulseAt (0));
    EXPECT_LT (peak (onset, 0, 958), 1.0e-6f);
    EXPECT_GT (peak (onset, 958, 963), 1.0e-5f);
}

TEST (ReverbEngineReset, ABadInputSampleDoesNotSilenceTheReverbForGood)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto engine = makeEngine (48000.0, 25);
        auto tilted = styleBlock (25);
        tilted.tilt = 80.0f;
        engine->setParameters (tilted);

        const auto out = render (
            *engine, 4096, [bad] (int n, float& l, float& r) { l = r = n == 0 ? bad : (n == 100 ? 1.0f : 0.0f); });

        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (peak (out, 100 + 958, 4096), 1.0e-4f) << bad;
    }
}

// A reset zeroes no memory: what the lines and allpasses held reads as silence from then on, so it
// costs the same at any rate. After it, what the engine plays no longer depends on what it heard:
// two engines, one filled with loud noise and one with quiet noise of another seed, play the same
// bits after the same calls. (The programs' modulation runs on through a reset, so the engine to
// match is one that has run as long, not a freshly prepared one.) For each program the styles play,
// at both ends of the rates, in calls of one sample, of a live block and of a long block (the block
// paths take their own reads of the lines), until every line has filled again.
TEST (ReverbEngineReset, AfterAFullRingingRunPlaysTheSameWhateverItHeardBefore)
{
    struct Case
    {
        int program;
        double rate;
        int chunk;
    };

    std::vector<Case> cases;

    for (const double rate : { 44100.0, 192000.0 })
        for (const int program : stylePrograms)
            for (const int chunk : { 1, 64, 512 })
                if (chunk > 1 || rate < 48000.0) // one-sample calls take the same paths at any rate
                    cases.push_back ({ program, rate, chunk });

    for (const auto& c : cases)
    {
        const std::string name = "program " + std::to_string (c.program) + ", " + std::to_string ((int) c.rate)
            + " Hz, chunks of " + std::to_string (c.chunk);
        auto loud = makeEngine (c.rate, c.program);
        auto quiet = makeEngine (c.rate, c.program);
        render (*loud, fillSamples (c.rate), noiseInput (3, 1.0f), c.chunk);
        render (*quiet, fillSamples (c.rate), noiseInput (30, 0.01f), c.chunk);
        loud->reset();
        quiet->reset();

        const auto expected = render (*quiet, fillSamples (c.rate), impulseThenNoise (4), c.chunk);
        const auto actual = render (*loud, fillSamples (c.rate), impulseThenNoise (4), c.chunk);
        ASSERT_GT (peak (expected, 0, expected.left.size()), 1.0e-3f) << name;
        EXPECT_EQ (actual.left, expected.left) << name;
        EXPECT_EQ (actual.right, expected.right) << name;
    }
}

// A reset in the middle of the bank's crossfade to a new program (both algorithm sets sounding)
// ends it; the engine then plays the new program as one that went through the same change with other
// input does.
TEST (ReverbEngineReset, DuringAProgramCrossfadeEndsItAndPlaysTheSameWhateverItHeardBefore)
{
    for (const double rate : { 44100.0, 192000.0 })
        for (size_t i = 0; i < stylePrograms.size(); ++i)
        {
            const int from = stylePrograms[i], to = stylePrograms[(i + 1) % stylePrograms.size()];
            const std::string name =
                std::to_string (from) + " to " + std::to_string (to) + " at " + std::to_string ((int) rate) + " Hz";

            // The same calls for both: 0.3 s of sound, the change, on through its hold and 0.1 s into
            // its 0.25 s crossfade, the reset.
            const auto resetDuringTheChange = [&] (ReverbEngine& engine, auto&& input)
            {
                render (engine, (int) (0.3 * rate), input, 64);
                engine.setParameters (styleBlock (to));
                EXPECT_EQ (engine.getBank().getChangePhase(), 1) << name;

                render (engine, engine.getBank().getHoldRemaining() + (int) (0.1 * rate), input, 64);
                EXPECT_EQ (engine.getBank().getChangePhase(), 2) << name;

                engine.reset();
                EXPECT_EQ (engine.getBank().getChangePhase(), 0) << name;
            };

            auto loud = makeEngine (rate, from);
            auto quiet = makeEngine (rate, from);
            resetDuringTheChange (*loud, noiseInput (5, 1.0f));
            resetDuringTheChange (*quiet, noiseInput (50, 0.01f));

            const auto expected = render (*quiet, fillSamples (rate), impulseThenNoise (7), 64);
            const auto actual = render (*loud, fillSamples (rate), impulseThenNoise (7), 64);
            EXPECT_EQ (actual.left, expected.left) << name;
            EXPECT_EQ (actual.right, expected.right) << name;
        }
}

// Resets in the middle of loud input, with the odd non-finite sample among it, at every common rate:
// nothing non-finite or out of bounds comes out.
TEST (ReverbEngineReset, ResetsMidSignalLeaveEveryOutputFinite)
{
    int style = 0;

    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        auto engine = makeEngine (rate, stylePrograms[(size_t) (style++ % 4)]);

        for (int k = 0; k < 5; ++k)
        {
            // The resets land at different points of the lines' rings and of the blocks.
            auto noise = std::make_shared<WhiteNoise> ((std::uint32_t) k);
            const auto out = render (
                *engine, (int) (0.13 * rate) + 97 * k,
                [noise] (int n, float& l, float& r)
                {
                    l = n % 5003 == 17 ? std::numeric_limits<float>::quiet_NaN() : noise->next();
                    r = n % 7919 == 29 ? std::numeric_limits<float>::infinity() : noise->next();
                },
                64);

            ASSERT_TRUE (allFinite (out)) << rate << " Hz, stretch " << k;
            EXPECT_LT (peak (out, 0, out.left.size()), 16.0f) << rate << " Hz, stretch " << k;
            engine->reset();
        }
    }
}

// The bound on a reset's work: it leaves every byte of the memory prepare allocated as it was (some
// 33 MB at 192 kHz), so it costs the same at any rate. The render before it changes that memory, so
// this is not for want of contents. Each style program plays another algorithm type.
TEST (ReverbEngineReset, WritesNoneOfTheMemoryPrepareAllocated)
{
    for (const double rate : { 44100.0, 192000.0 })
        for (const int program : stylePrograms)
        {
            const std::string name =
                "program " + std::to_string (program) + " at " + std::to_string ((int) rate) + " Hz";
            auto engine = std::make_unique<ReverbEngine>();
            configureLikeTheDelayEngine (*engine);

            const auto footprint =
                zel::test::measureResetFootprint ([&] { engine->prepare (rate, 512); },
                                                  [&]
                                                  {
                                                      engine->setParameters (styleBlock (program));
                                                      render (*engine, fillSamples (rate), noiseInput (2, 1.0f), 64);
                                                  },
                                                  [&] { engine->reset(); });

            ASSERT_TRUE (footprint.complete) << name;
            EXPECT_GT (footprint.changedByFill, (size_t) (4.0 * rate)) << name;
            EXPECT_EQ (footprint.changedByReset, 0u) << name << ", of " << footprint.total << " bytes";
        }
}

//==============================================================================
TEST (ReverbEngineSafety, NoAllocationWhileProcessingOrChangingStyleDecayAndProgram)
{
    auto engine = makeEngine (48000.0, 25);
    juce::AudioBuffer<float> buffer (2, 16);
    WhiteNoise noise (1);

    zel::test::ScopedAllocationCounter counter;

    for (int block = 0; block < 3000; ++block)
    {
        if (block % 500 == 0)
            engine->setParameters (
                styleBlock (stylePrograms[(size_t) ((block / 500) % 4)], 0.5f + 0.01f * (float) block));
        else if (block % 7 == 0)
            engine->setParameters (styleBlock (engine->getParameters().programId, 0.3f + 0.005f * (float) block));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 16; ++i)
                buffer.setSample (c, i, 0.3f * noise.next());

        if (block % 2 == 0)
            engine->process (buffer);
        else
            engine->processChunk (buffer, 3, 13);

        if (block == 1500)
            engine->reset();
    }

    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (ReverbEngineSafety, FiniteAtTheLowestAndHighestRates)
{
    for (const double rate : { 8000.0, 192000.0 })
        for (const int program : stylePrograms)
        {
            auto engine = makeEngine (rate, program);
            const auto out = render (*engine, (int) (0.3 * rate), noiseInput (21, 1.0f), 64);
            EXPECT_TRUE (allFinite (out)) << rate << " " << program;
            EXPECT_LT (peak (out, 0, out.left.size()), 8.0f) << rate << " " << program;
            EXPECT_GT (peak (out, 0, out.left.size()), 1.0e-3f) << rate << " " << program;
        }
}

TEST (ReverbEngineSafety, FullScaleNoiseAtTheLongestDecayDoesNotRunAway)
{
    const double rate = 48000.0;
    const int noiseSamples = 48000;
    const int window = 12000;

    for (const int program : stylePrograms)
    {
        auto engine = makeEngine (rate, program, 40.0f);
        auto noise = std::make_shared<WhiteNoise> (99);
        const auto out = render (*engine, noiseSamples + 6 * window,
                                 [noise] (int n, float& l, float& r)
                                 {
                                     l = n < noiseSamples ? noise->next() : 0.0f;
                                     r = n < noiseSamples ? noise->next() : 0.0f;
                                 });

        ASSERT_TRUE (allFinite (out)) << program;
        EXPECT_LT (peak (out, 0, out.left.size()), 16.0f) << program;

        // After the input stops, every quarter second is quieter than the one before.
        double previous = stereoRms (out, noiseSamples, noiseSamples + window);
        EXPECT_GT (previous, 1.0e-3) << program;

        for (size_t begin = noiseSamples + window; begin + window <= out.left.size(); begin += window)
        {
            const double level = stereoRms (out, begin, begin + window);
            EXPECT_LT (level, previous) << program << " at " << begin;
            previous = level;
        }
    }
}

TEST (ReverbEngineSafety, PrepareMemory)
{
    for (const double rate : { 48000.0, 192000.0 })
    {
        ReverbEngine engine;
        engine.earlyLateAllowed = false;
        engine.setBankTypeMask (0b111);
        engine.setBankModulationUnitsEnabled (false);

        zel::test::ScopedAllocationCounter counter;
        engine.prepare (rate, 512);
        const auto bytes = counter.bytes();

        std::cout << "[ reverb engine prepare at " << rate << " Hz: " << bytes << " bytes ]" << std::endl;
        ::testing::Test::RecordProperty (rate < 100000.0 ? "bytes48k" : "bytes192k", std::to_string (bytes));
        // Two algorithm sets with types 0 to 2 (about 10 s of lines each), the pre-delays and the
        // diffuser: some 8 MB at 48 kHz, growing with the rate.
        EXPECT_LT (bytes, (size_t) (rate / 48000.0 * 10.0e6));
    }
}

TEST (ReverbEngineOutputStage, MixZeroPassesTheDryInputAndUnpreparedEnginesDoNothing)
{
    auto engine = makeEngine (48000.0, 25);
    auto dry = styleBlock (25);
    dry.mix = 0.0f;
    engine->reset();
    engine->setParameters (dry);
    render (*engine, 2400, [] (int, float& l, float& r) { l = r = 0.0f; });

    const auto out = render (*engine, 2048, impulseAt (5));
    EXPECT_EQ (out.left[5], 1.0f);
    EXPECT_EQ (out.right[5], 1.0f);
    EXPECT_EQ (peak (out, 6, 2048), 0.0f);

    ReverbEngine unprepared;
    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    buffer.setSample (0, 0, 0.5f);
    unprepared.process (buffer);
    EXPECT_EQ (buffer.getSample (0, 0), 0.5f);
}
