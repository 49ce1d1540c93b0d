#include "reverb/FdnReverb.h"
#include "reverb/DiffuserAllpass.h"
#include "reverb/FdnReverbTables.h"
#include "support/AllocationCounter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;

struct Stereo
{
    std::vector<float> left, right;
};

using Noise = zel::test::WhiteNoise;

/** The start values the engine gives the reverb when it prepares it. */
void prepareLikeTheEngine (zel::FdnReverb& fdn, double sampleRate, float decaySeconds = 4.0f)
{
    fdn.prepare (sampleRate);
    fdn.setMode (0);
    fdn.setSize (0.62f);
    fdn.setPreDelay (1.0f);
    fdn.width = 1.0f;
    fdn.inputTrim = 1.0f;
    fdn.setDecay (decaySeconds);
    fdn.setDamping (0.5f);
}

template <typename Input> Stereo render (zel::FdnReverb& fdn, int numSamples, Input&& input)
{
    Stereo out;
    out.left.resize ((size_t) numSamples);
    out.right.resize ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        float l = 0.0f, r = 0.0f;
        input (n, l, r);
        fdn.processSample (l, r, out.left[(size_t) n], out.right[(size_t) n]);
    }

    return out;
}

Stereo renderImpulse (zel::FdnReverb& fdn, int numSamples, float amplitude = 1.0f)
{
    return render (fdn, numSamples, [amplitude] (int n, float& l, float& r) { l = r = n == 0 ? amplitude : 0.0f; });
}

double energy (const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;

    for (size_t i = begin; i < end; ++i)
        sum += (double) x[i] * x[i];

    return sum;
}

double rmsDb (const std::vector<float>& x, size_t begin, size_t end)
{
    return 10.0 * std::log10 (energy (x, begin, end) / (double) (end - begin));
}

/** The reverberation time of an octave band, fitted from -5 to -35 dB. */
double octaveBandT60 (const std::vector<float>& ir, double sampleRate, double centreHz)
{
    return zel::test::octaveBandT60 (ir, sampleRate, centreHz, -35.0);
}

uint64_t bytesAllocatedByPrepare (double sampleRate)
{
    zel::FdnReverb fdn;
    zel::test::ScopedAllocationCounter counter;
    fdn.prepare (sampleRate);
    return counter.bytes();
}

//==============================================================================
TEST (FdnReverbTables, MatchTheirChecksums)
{
    // Sums weighted by (position + 1)^2 catch a slipped digit and a swapped pair alike.
    const auto weighted = [] (const auto& row, int n)
    {
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
            sum += (double) row[i] * (i + 1) * (i + 1);

        return sum;
    };

    const double stageChecksums[] { 3531.9, 6864.9, 13910.7, 27568.6 };

    for (int r = 0; r < zel::fdn::numStages; ++r)
        EXPECT_NEAR (weighted (zel::fdn::stageMs[r], 8), stageChecksums[r], 1.0e-3) << "stage " << r;

    EXPECT_NEAR (weighted (zel::fdn::feedbackMs, 8), 36545.4, 1.0e-3);

    // Permutations as base-8 numbers, signs as bit patterns (bit i set for +1).
    const int64_t permutationCodes[] { 11256728, 8003114, 1435084, 8778070 };
    const int signBits[] { 45, 150, 99, 180 };

    for (int r = 0; r < zel::fdn::numStages; ++r)
    {
        int64_t code = 0, place = 1;
        int bits = 0;

        for (int i = 0; i < 8; ++i, place *= 8)
        {
            code += zel::fdn::permutation[r][i] * place;
            ASSERT_EQ (std::abs (zel::fdn::signs[r][i]), 1);
            bits |= zel::fdn::signs[r][i] > 0 ? 1 << i : 0;
        }

        EXPECT_EQ (code, permutationCodes[r]) << "stage " << r;
        EXPECT_EQ (bits, signBits[r]) << "stage " << r;
    }

    EXPECT_NEAR (weighted (zel::fdn::diffuserMs[0], 4), 181.6, 1.0e-4);
    EXPECT_NEAR (weighted (zel::fdn::diffuserMs[1], 4), 172.2, 1.0e-4);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (zel::fdn::diffuserGains[0][i], i % 2 == 0 ? 0.6f : -0.6f);
        EXPECT_EQ (zel::fdn::diffuserGains[1][i], -zel::fdn::diffuserGains[0][i]);
    }

    EXPECT_NEAR (weighted (zel::fdn::loudnessDecayAxis, 20), 46986.32, 1.0e-2);
    EXPECT_NEAR (weighted (zel::fdn::loudnessDb[0], 20), -3040.566, 1.0e-2);
    EXPECT_NEAR (weighted (zel::fdn::loudnessDb[1], 20), -2518.849, 1.0e-2);
}

//==============================================================================
// A clear zeroes nothing, yet the allpass answers as one that starts from silence: with v the sum
// x + g y it stores, y[n] = v[n - D] - g x[n], where v before the clear counts as 0 (D = size - 1).
// In use and cleared, fresh and cleared, and fresh (its zeroed memory taken at once), for every
// length the FDN's input allpasses take at the common rates; the filling steps until samplesToFill
// runs out, the plain ones after.
TEST (DiffuserAllpass, AfterAClearItIsTheAllpassOfWhatCameSince)
{
    for (const int size : { 2, 3, 58, 152, 1518 })
        for (const auto [used, cleared] :
             { std::pair { true, true }, std::pair { false, true }, std::pair { false, false } })
        {
            zel::DiffuserAllpass allpass;
            allpass.setSize (size);
            allpass.setGain (-0.6f);
            Noise noise (3);

            for (int n = 0; used && n < 3 * size; ++n)
                allpass.process (noise.next());

            if (cleared)
                allpass.clear();

            const int delay = size - 1;
            std::vector<float> stored;

            for (int n = 0; n < 3 * size; ++n)
            {
                const float x = noise.next();
                const float delayed = n >= delay ? stored[(size_t) (n - delay)] : 0.0f;
                const float y = delayed - (-0.6f) * x;
                stored.push_back (-0.6f * y + x);
                ASSERT_EQ (allpass.samplesToFill() > 0 ? allpass.processFilling (x) : allpass.process (x), y)
                    << "size " << size << (used ? ", used" : ", fresh") << (cleared ? ", cleared" : "") << ", sample "
                    << n;
            }
        }
}

//==============================================================================
TEST (FdnReverb, SilentBeforePrepareAndForSilentInput)
{
    zel::FdnReverb fdn;
    const auto unprepared = renderImpulse (fdn, 4800);

    for (size_t i = 0; i < unprepared.left.size(); ++i)
        ASSERT_TRUE (unprepared.left[i] == 0.0f && unprepared.right[i] == 0.0f) << i;

    prepareLikeTheEngine (fdn, 48000.0);
    const auto silent = render (fdn, 48000, [] (int, float&, float&) {});

    for (size_t i = 0; i < silent.left.size(); ++i)
        ASSERT_TRUE (silent.left[i] == 0.0f && silent.right[i] == 0.0f) << i;

    // A ringing tail is gone after reset.
    renderImpulse (fdn, 4800);
    fdn.reset();
    const auto afterReset = render (fdn, 24000, [] (int, float&, float&) {});
    EXPECT_EQ (energy (afterReset.left, 0, afterReset.left.size())
                   + energy (afterReset.right, 0, afterReset.right.size()),
               0.0);
}

TEST (FdnReverb, DecayTimeFollowsTheSettingInLowAndMidOctaves)
{
    constexpr double fs = 48000.0;

    for (const float decay : { 0.5f, 2.0f, 4.0f })
    {
        zel::FdnReverb fdn;
        prepareLikeTheEngine (fdn, fs, decay);
        fdn.setDamping (1.0f);

        // A quiet impulse keeps the soft limiter out of the way.
        const auto ir = renderImpulse (fdn, (int) ((decay + 0.4) * fs), 0.05f);

        for (const double centreHz : { 125.0, 1000.0 })
            EXPECT_NEAR (octaveBandT60 (ir.left, fs, centreHz), decay, 0.1 * decay)
                << "decay " << decay << " s, octave " << centreHz << " Hz";
    }
}

TEST (FdnReverb, LoudnessCompensationFollowsDecayAndMode)
{
    using zel::FdnReverb;
    EXPECT_NEAR (FdnReverb::loudnessCompensationDb (0.1f, 0), 7.519f, 1.0e-4f);
    EXPECT_NEAR (FdnReverb::loudnessCompensationDb (4.0f, 0), 1.063f, 1.0e-4f);
    EXPECT_NEAR (FdnReverb::loudnessCompensationDb (4.0f, 1), 1.445f, 1.0e-4f);
    EXPECT_NEAR (FdnReverb::loudnessCompensationDb (40.0f, 0), -4.037f, 1.0e-4f);
    EXPECT_NEAR (FdnReverb::loudnessCompensationDb (0.01f, 1), 7.647f, 1.0e-4f);
    // Interpolated on a log-time axis: the geometric middle of 1 s and 1.4 s lies half-way.
    EXPECT_NEAR (FdnReverb::loudnessCompensationDb (std::sqrt (1.4f), 0), (5.477f + 4.37f) / 2.0f, 1.0e-3f);

    // What the output carries: the first 50 ms of the response (before the third stage and the
    // feedback network answer) depend on neither decay nor mode, except through this gain.
    const auto earlyEnergy = [] (float decay, int mode)
    {
        zel::FdnReverb fdn;
        prepareLikeTheEngine (fdn, 48000.0, decay);
        fdn.setPreDelay (0.0f);
        fdn.setMode (mode);
        const auto ir = renderImpulse (fdn, 2400);
        return energy (ir.left, 0, 2400) + energy (ir.right, 0, 2400);
    };

    const double shortMode0 = earlyEnergy (0.1f, 0);
    const double longMode0 = earlyEnergy (4.0f, 0);
    const double longMode1 = earlyEnergy (4.0f, 1);
    ASSERT_GT (longMode0, 0.0);
    EXPECT_NEAR (10.0 * std::log10 (shortMode0 / longMode0), 7.519 - 1.063, 0.01);
    EXPECT_NEAR (10.0 * std::log10 (longMode1 / longMode0), 1.445 - 1.063, 0.01);
}

TEST (FdnReverb, VoicingChangeGlidesHoldsAndBlendsWithoutClicks)
{
    constexpr double fs = 48000.0;
    constexpr double toneHz = 440.0;
    zel::FdnReverb fdn;
    prepareLikeTheEngine (fdn, fs, 2.0f);

    double phase = 0.0;
    const auto sine = [&phase] (int, float& l, float& r)
    {
        l = r = 0.25f * (float) std::sin (phase);
        phase += 2.0 * pi * toneHz / fs;
    };

    struct Trajectory
    {
        std::vector<float> out, trim, blend; // index n: after the n-th sample since the change
    };

    const auto follow = [&] (int numSamples)
    {
        Trajectory t;
        t.out.push_back (0.0f);
        t.trim.push_back (fdn.inputTrim);
        t.blend.push_back (fdn.modeBlend);

        for (int n = 1; n <= numSamples; ++n)
        {
            float l = 0.0f, r = 0.0f, outL = 0.0f, outR = 0.0f;
            sine (n, l, r);
            fdn.processSample (l, r, outL, outR);
            t.out.push_back (outL);
            t.trim.push_back (fdn.inputTrim);
            t.blend.push_back (fdn.modeBlend);
        }

        t.out[0] = t.out[1];
        return t;
    };

    // The new voicing rings the tone at another level, and while the old and new responses overlap
    // the level swells and dips over hundreds of ms. A click is a step beyond what the tone takes
    // at its present level, so each step is compared with a steady sine of the local peak level.
    const auto worstStepRatio = [] (const std::vector<float>& x)
    {
        const int period = (int) std::ceil (fs / toneHz);
        const double steadyStepPerPeak = 2.0 * std::sin (pi * toneHz / fs);
        double worst = 0.0;

        for (int n = period + 1; n + period < (int) x.size(); ++n)
        {
            float peak = 0.0f;

            for (int m = n - period; m <= n + period; ++m)
                peak = std::max (peak, std::abs (x[(size_t) m]));

            if (peak > 1.0e-6f)
                worst = std::max (worst, std::abs (x[(size_t) n] - x[(size_t) n - 1]) / (steadyStepPerPeak * peak));
        }

        return worst;
    };

    const auto settled = render (fdn, 120000, sine);
    const double steadyRatio = worstStepRatio (std::vector<float> (settled.left.begin() + 96000, settled.left.end()));
    EXPECT_LT (steadyRatio, 1.05);

    // Mode 0 to 1: a 30 ms glide, the blend held for 360 ms, then faded in over 30 ms.
    fdn.setVoicing (1, 0.82f, 3.5f, 1.18f);
    const auto up = follow (24000);
    EXPECT_LT (up.trim[1439], 1.18f);
    EXPECT_EQ (up.trim[1440], 1.18f);
    EXPECT_EQ (up.blend[17280], 0.0f);
    EXPECT_GT (up.blend[17281], 0.0f);
    EXPECT_LT (up.blend[18719], 1.0f);
    EXPECT_EQ (up.blend[18720], 1.0f);
    EXPECT_LE (worstStepRatio (up.out), 1.5 * steadyRatio);

    // Back to mode 0: the third stage fades out over 30 ms with no hold.
    render (fdn, 72000, sine);
    fdn.setVoicing (0, 0.62f, 1.0f, 1.0f);
    const auto down = follow (24000);
    EXPECT_LT (down.blend[1], 1.0f);
    EXPECT_GT (down.blend[1439], 0.0f);
    EXPECT_EQ (down.blend[1440], 0.0f);
    EXPECT_EQ (down.trim[1440], 1.0f);
    EXPECT_LE (worstStepRatio (down.out), 1.5 * steadyRatio);
}

TEST (FdnReverb, ModeSwitchAndResetCompleteARunningGlide)
{
    // Reference: the voicing reached without a glide.
    zel::FdnReverb target;
    prepareLikeTheEngine (target, 48000.0);
    target.setSize (0.82f);

    for (const bool viaReset : { false, true })
    {
        zel::FdnReverb fdn;
        prepareLikeTheEngine (fdn, 48000.0);
        fdn.setVoicing (1, 0.82f, 3.5f, 1.18f);
        renderImpulse (fdn, 500);

        if (viaReset)
            fdn.reset();
        else
            fdn.setMode (1);

        EXPECT_EQ (fdn.inputTrim, 1.18f);
        EXPECT_EQ (fdn.modeBlend, 1.0f);

        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (fdn.getFeedbackGain (k), target.getFeedbackGain (k)) << k;

        // Nothing is left to finish later.
        const float trim = fdn.inputTrim;
        renderImpulse (fdn, 2000);
        EXPECT_EQ (fdn.inputTrim, trim);
        EXPECT_EQ (fdn.getFeedbackGain (7), target.getFeedbackGain (7));
    }
}

//==============================================================================
// A reset zeroes no memory: what the lines and allpasses held reads as silence from then on, so it
// costs the same at any rate. After a run of loud noise (every line full and ringing) the network
// must play exactly what a fresh one plays.

/** The FDN's two voicings, as the engine sends them: plain, and the Diffused delay type's. */
struct FdnVoicing
{
    const char* name;
    int mode;
    float size, preDelayMs, inputTrim;
};

constexpr FdnVoicing plainVoicing { "plain", 0, 0.62f, 1.0f, 1.0f };
constexpr FdnVoicing diffusedVoicing { "diffused", 1, 0.82f, 3.5f, 1.18f };

const FdnVoicing& otherVoicing (const FdnVoicing& v)
{
    return v.mode == 0 ? diffusedVoicing : plainVoicing;
}

std::unique_ptr<zel::FdnReverb> makeVoicedFdn (double sampleRate, const FdnVoicing& v)
{
    auto fdn = std::make_unique<zel::FdnReverb>();
    prepareLikeTheEngine (*fdn, sampleRate);
    fdn->setMode (v.mode);
    fdn->setSize (v.size);
    fdn->setPreDelay (v.preDelayMs);
    fdn->inputTrim = v.inputTrim;
    return fdn;
}

void changeVoicing (zel::FdnReverb& fdn, const FdnVoicing& v)
{
    fdn.setVoicing (v.mode, v.size, v.preDelayMs, v.inputTrim);
}

/** Longer than any line reaches at any rate (the longest, a feedback line at size 1, holds 0.33 s),
    so a render this long fills them all. */
int fillSamples (double sampleRate)
{
    return (int) (0.4 * sampleRate);
}

auto loudNoise (uint32_t seed)
{
    return [noise = std::make_shared<Noise> (seed)] (int, float& l, float& r)
    {
        l = noise->next();
        r = noise->next();
    };
}

/** An impulse, then quiet noise: what the comparisons play after the reset. */
auto impulseThenNoise (uint32_t seed)
{
    return [noise = std::make_shared<Noise> (seed)] (int n, float& l, float& r)
    {
        l = n == 0 ? 1.0f : 0.1f * noise->next();
        r = n == 0 ? 1.0f : 0.1f * noise->next();
    };
}

/** What happens around the reset besides it. */
enum class ResetEvent
{
    none,
    /** The reset comes 10 ms into a 30 ms change of voicing, which it completes. */
    duringVoicingGlide,
    /** A change of voicing right after the reset: every line glides from a tap within what was
        written since to one beyond it, and a crossfade between the two straddles that mark. */
    voicingGlideAfter,
};

// In both voicings (the diffused one runs the fourth stage too), at both ends of the rates, with a
// voicing glide cut short by the reset and one that starts right after it; until every line has
// filled again, so that the reads that check what was written since and the plain ones both count.
TEST (FdnReverbReset, AfterAFullRingingRunPlaysAsAFreshOne)
{
    struct Case
    {
        const FdnVoicing& voicing;
        ResetEvent event;
        double rate;
    };

    std::vector<Case> cases;

    for (const double rate : { 44100.0, 192000.0 })
        for (const auto* voicing : { &plainVoicing, &diffusedVoicing })
            for (const auto event : { ResetEvent::none, ResetEvent::duringVoicingGlide, ResetEvent::voicingGlideAfter })
                cases.push_back ({ *voicing, event, rate });

    for (const auto& c : cases)
    {
        const char* events[] { "reset", "reset during a voicing glide", "voicing glide after the reset" };
        const std::string name =
            std::string (c.voicing.name) + ", " + events[(int) c.event] + ", " + std::to_string ((int) c.rate) + " Hz";
        auto used = makeVoicedFdn (c.rate, c.voicing);
        auto fresh = makeVoicedFdn (c.rate, c.voicing);
        render (*used, fillSamples (c.rate), loudNoise (7));

        if (c.event == ResetEvent::duringVoicingGlide)
        {
            changeVoicing (*used, otherVoicing (c.voicing));
            render (*used, (int) (0.01 * c.rate), loudNoise (8));
            changeVoicing (*fresh, otherVoicing (c.voicing));
        }

        used->reset();
        fresh->reset();

        if (c.event == ResetEvent::voicingGlideAfter)
            for (auto* fdn : { used.get(), fresh.get() })
                changeVoicing (*fdn, otherVoicing (c.voicing));

        const auto expected = render (*fresh, fillSamples (c.rate), impulseThenNoise (9));
        const auto actual = render (*used, fillSamples (c.rate), impulseThenNoise (9));

        ASSERT_GT (energy (expected.left, 0, expected.left.size()), 1.0e-3) << name;
        EXPECT_EQ (actual.left, expected.left) << name;
        EXPECT_EQ (actual.right, expected.right) << name;
    }
}

// Resets in the middle of loud input, with the odd non-finite sample among it, at every common rate:
// nothing non-finite or out of bounds comes out.
TEST (FdnReverbReset, ResetsMidSignalLeaveEveryOutputFinite)
{
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        auto fdn = makeVoicedFdn (rate, diffusedVoicing);

        for (int k = 0; k < 5; ++k)
        {
            // The resets land at different points of the lines' rings.
            Noise noise ((uint32_t) k);
            const auto out = render (*fdn, (int) (0.13 * rate) + 97 * k,
                                     [&noise] (int n, float& l, float& r)
                                     {
                                         l = n % 5003 == 17 ? std::numeric_limits<float>::quiet_NaN() : noise.next();
                                         r = n % 7919 == 29 ? std::numeric_limits<float>::infinity() : noise.next();
                                     });

            for (const auto* channel : { &out.left, &out.right })
                for (const float x : *channel)
                    ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 16.0f) << rate << " Hz, stretch " << k;

            fdn->reset();
        }
    }
}

// The bound on a reset's work: it leaves every byte of the memory prepare allocated as it was (some
// 4 MB at 192 kHz), so it costs the same at any rate. The render before it changes that memory, so
// this is not for want of contents.
TEST (FdnReverbReset, WritesNoneOfTheMemoryPrepareAllocated)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        zel::FdnReverb fdn;
        const auto footprint = zel::test::measureResetFootprint ([&] { fdn.prepare (rate); },
                                                                 [&]
                                                                 {
                                                                     fdn.setMode (diffusedVoicing.mode);
                                                                     fdn.setSize (diffusedVoicing.size);
                                                                     render (fdn, fillSamples (rate), loudNoise (1));
                                                                 },
                                                                 [&] { fdn.reset(); });

        ASSERT_TRUE (footprint.complete) << rate;
        EXPECT_GT (footprint.changedByFill, (size_t) (4.0 * rate)) << rate;
        EXPECT_EQ (footprint.changedByReset, 0u) << rate << " Hz, of " << footprint.total << " bytes";
    }
}

class FdnReverbAtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (FdnReverbAtRate, FullScaleNoiseAtLongestDecayStaysFiniteAndSteady)
{
    // At a 20 s decay the tail's energy settles with a time constant of 20 / (2 ln 1000) = 1.45 s,
    // so after 8 s it is within 0.01 dB of its end level; any runaway shows between 4-6 s and 8-10 s.
    const double fs = GetParam();
    zel::FdnReverb fdn;
    prepareLikeTheEngine (fdn, fs, 20.0f);
    ASSERT_EQ (fdn.decaySeconds, 20.0f);

    Noise noiseL (1), noiseR (2);
    const int numSamples = (int) (10.0 * fs);
    const auto out = render (fdn, numSamples,
                             [&] (int, float& l, float& r)
                             {
                                 l = noiseL.next();
                                 r = noiseR.next();
                             });

    float peak = 0.0f;

    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
        peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
    }

    EXPECT_LT (peak, 16.0f);

    const auto at = [fs] (double seconds) { return (size_t) (seconds * fs); };

    for (const auto* channel : { &out.left, &out.right })
        EXPECT_NEAR (rmsDb (*channel, at (8.0), at (10.0)), rmsDb (*channel, at (4.0), at (6.0)), 0.5);
}

INSTANTIATE_TEST_SUITE_P (FdnReverbRates, FdnReverbAtRate, ::testing::Values (44100.0, 96000.0, 192000.0));

TEST (FdnReverb, RecoversFromANonFiniteInputSample)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    for (const int mode : { 0, 1 })
        for (const float bad : { nan, inf, -inf })
        {
            zel::FdnReverb reference, hit;

            for (auto* fdn : { &reference, &hit })
            {
                prepareLikeTheEngine (*fdn, 48000.0, 2.0f);
                fdn->setMode (mode);
            }

            const auto input = [] (Noise& noise, int n, float& l, float& r)
            {
                l = 0.5f * noise.next();
                r = n % 7 == 0 ? -l : l;
            };
            Noise noiseA (7), noiseB (7);
            const auto clean = render (reference, 72000, [&] (int n, float& l, float& r) { input (noiseA, n, l, r); });
            const auto damaged = render (hit, 72000,
                                         [&] (int n, float& l, float& r)
                                         {
                                             input (noiseB, n, l, r);

                                             if (n == 24000)
                                                 l = r = bad;
                                         });

            for (size_t i = 0; i < damaged.left.size(); ++i)
                ASSERT_TRUE (std::isfinite (damaged.left[i]) && std::isfinite (damaged.right[i])) << i;

            // Half a second later the output is back at the level of the undisturbed reverb.
            for (const auto channel : { &Stereo::left, &Stereo::right })
                EXPECT_NEAR (rmsDb (damaged.*channel, 48000, 72000), rmsDb (clean.*channel, 48000, 72000), 0.5)
                    << "mode " << mode << ", input " << bad;
        }
}

TEST (FdnReverb, PrepareAlwaysStartsFromTheSameState)
{
    const auto response = [] (zel::FdnReverb& fdn)
    {
        prepareLikeTheEngine (fdn, 48000.0, 2.0f);
        Noise noise (3);
        return render (fdn, 9600,
                       [&] (int n, float& l, float& r)
                       {
                           l = n < 2400 ? noise.next() : 0.0f;
                           r = -l;
                       });
    };

    zel::FdnReverb fresh, reused;
    const auto first = response (fresh);
    response (reused);
    reused.prepare (96000.0);
    renderImpulse (reused, 1000);
    const auto again = response (reused);
    EXPECT_EQ (first.left, again.left);
    EXPECT_EQ (first.right, again.right);
}

TEST (FdnReverb, LinesHoldTheLongestSettingsWithoutWastingMemory)
{
    constexpr double fs = 48000.0;
    zel::FdnReverb fdn;
    prepareLikeTheEngine (fdn, fs);
    fdn.setSize (1.0f);

    // The longest lengths are reached, not clipped by the line size.
    EXPECT_EQ (fdn.getFeedbackDelaySamples (7), (int) std::lround (1.6 * 203.9 * 48.0));
    EXPECT_EQ (fdn.getStageDelaySamples (3, 7), (int) std::lround (1.6 * 163.7 * 48.0));

    // A 250 ms pre-delay moves the whole response by exactly 12000 samples.
    fdn.setPreDelay (0.0f);
    fdn.reset();
    const auto direct = renderImpulse (fdn, 12000);
    fdn.setPreDelay (250.0f);
    fdn.reset();
    const auto delayed = renderImpulse (fdn, 24000);

    for (size_t i = 0; i < 12000; ++i)
    {
        ASSERT_EQ (delayed.left[i], 0.0f) << i;
        ASSERT_EQ (delayed.left[i + 12000], direct.left[i]) << i;
        ASSERT_EQ (delayed.right[i + 12000], direct.right[i]) << i;
    }

    // Memory grows with the rate and stays a small fraction of two seconds per line.
    const auto bytes48k = bytesAllocatedByPrepare (48000.0);
    const auto bytes192k = bytesAllocatedByPrepare (192000.0);
    RecordProperty ("bytes48k", std::to_string (bytes48k));
    RecordProperty ("bytes192k", std::to_string (bytes192k));
    EXPECT_LT (bytes48k, 1000000u);
    EXPECT_NEAR ((double) bytes192k / (double) bytes48k, 4.0, 0.01);

    // A second prepare at the same rate reuses the memory.
    zel::test::ScopedAllocationCounter counter;
    fdn.prepare (fs);
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (FdnReverb, SettersClampTheirArguments)
{
    zel::FdnReverb fdn;
    prepareLikeTheEngine (fdn, 48000.0);

    fdn.setDecay (100.0f);
    EXPECT_EQ (fdn.decaySeconds, 20.0f);
    fdn.setDecay (0.0f);
    EXPECT_EQ (fdn.decaySeconds, 0.1f);
    fdn.setDecay (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (fdn.decaySeconds, 0.1f);

    fdn.setPreDelay (300.0f);
    EXPECT_EQ (fdn.preDelayMs, 250.0f);
    EXPECT_EQ (fdn.getPreDelaySamples (0), 12000);
    EXPECT_EQ (fdn.getPreDelaySamples (1), 12031); // 0.65 ms later on the right

    fdn.setSize (0.62f);
    EXPECT_EQ (fdn.getFeedbackDelaySamples (7), (int) std::lround (1.239 * 203.9 * 48.0));
    fdn.setSize (-3.0f);
    EXPECT_EQ (fdn.getSize(), 0.0f);
    EXPECT_EQ (fdn.getFeedbackDelaySamples (7), (int) std::lround (0.65 * 203.9 * 48.0));

    const auto coefficientAt = [] (double hz) { return (float) (1.0 - std::exp (-2.0 * pi * hz / 48000.0)); };
    fdn.setDamping (-1.0f);
    EXPECT_NEAR (fdn.getDampCoefficient(), coefficientAt (1200.0), 1.0e-6f);
    fdn.setDamping (2.0f);
    EXPECT_NEAR (fdn.getDampCoefficient(), coefficientAt (16000.0), 1.0e-6f);

    // Gains follow the RT60 law with a ceiling.
    fdn.setDecay (20.0f);
    fdn.setSize (0.0f);
    const double seconds = std::lround (0.65 * 101.3 * 48.0) / 48000.0;
    EXPECT_NEAR (fdn.getFeedbackGain (0), std::pow (10.0, -3.0 * seconds / 20.0), 1.0e-6);

    // The engine may write the decay directly; an extreme one meets the ceiling.
    fdn.decaySeconds = 1000.0f;
    fdn.updateFeedbackGains();

    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (fdn.getFeedbackGain (k), 0.995f) << k;
}

TEST (FdnReverb, ProcessingAndSettersDoNotAllocate)
{
    zel::FdnReverb fdn;
    prepareLikeTheEngine (fdn, 48000.0);
    Noise noise (5);
    float l = 0.0f, r = 0.0f;

    zel::test::ScopedAllocationCounter counter;

    for (int n = 0; n < 48000; ++n)
    {
        if (n == 1000)
            fdn.setVoicing (1, 0.82f, 3.5f, 1.18f);

        if (n == 30000)
            fdn.setVoicing (0, 0.62f, 1.0f, 1.0f);

        if (n % 4096 == 0)
        {
            fdn.setDecay (1.0f + (float) (n % 7));
            fdn.setDamping ((float) (n % 5) / 5.0f);
            fdn.setPreDelay ((float) (n % 11));
        }

        fdn.processSample (noise.next(), noise.next(), l, r);
    }

    fdn.setMode (1);
    fdn.setSize (0.3f);
    fdn.reset();
    fdn.processSample (1.0f, 1.0f, l, r);
    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace
