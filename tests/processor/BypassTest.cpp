// Leaving bypass, heard at the output: the engines play again at once, from wherever the bypass
// left them. An impulse after a short bypass is echoed at the delay time, at the gain the engine's
// 25 ms input ramp has reached, and a reverb style chosen during the bypass plays from the first
// block after it.

#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::EngineHarness;
namespace ids = zel::ids;

constexpr float delayMs = 300.0f;

/** How the engine was doing when the bypass began. */
enum class LeadIn
{
    quiet, // silent for longer than its tail: it resets itself in its first bypassed block
    sounding, // an echo arrives during the bypass: both engines reset once the output fade ends
    styleBefore, // a reverb style change 1 s before: the old engine still rings out as a tail
    styleDuring // quiet, and the style changes in the last bypassed block
};

const char* nameOf (LeadIn leadIn)
{
    switch (leadIn)
    {
        case LeadIn::quiet:
            return "quiet";
        case LeadIn::sounding:
            return "sounding";
        case LeadIn::styleBefore:
            return "style change 1 s before";
        case LeadIn::styleDuring:
            return "style change during the bypass";
    }

    return "";
}

int samplesOf (double seconds, double rate)
{
    return (int) std::lround (seconds * rate);
}

/** One run: the lead-in and a bypass of whole blocks (none for a length of 0). */
struct ShortBypass
{
    ShortBypass (double rateToUse, int blockToUse, LeadIn leadInToUse, double bypassSeconds)
        : rate (rateToUse)
        , block (blockToUse)
        , leadIn (leadInToUse)
    {
        const double leadInSeconds = leadIn == LeadIn::styleBefore ? 1.1 : 0.3;
        bypassBlock = (samplesOf (leadInSeconds, rate) + block - 1) / block;
        leaveBlock = bypassBlock + (samplesOf (bypassSeconds, rate) + block - 1) / block;
        leave = leaveBlock * block;

        if (leadIn == LeadIn::styleBefore)
            styleBlock = bypassBlock - samplesOf (1.0, rate) / block;
        else if (leadIn == LeadIn::styleDuring)
            styleBlock = leaveBlock - 1;
    }

    /** Renders signal in place through h, prepared afresh with the SMOOTH style and the settings
        of setUp, with the bypass and, where the lead-in has one, a change to newStyle. */
    void render (EngineHarness& h, juce::AudioBuffer<float>& signal, float newStyle,
                 const std::function<void (EngineHarness&)>& setUp) const
    {
        h.set (ids::bypassOn, 0.0f);
        h.set (ids::reverbMode, 0.0f);
        setUp (h);
        h.processor.prepareToPlay (rate, block);
        const int numSamples = signal.getNumSamples();

        for (int b = 0; b * block < numSamples; ++b)
        {
            if (b == bypassBlock && leaveBlock > bypassBlock)
                h.set (ids::bypassOn, 1.0f);

            if (b == leaveBlock)
                h.set (ids::bypassOn, 0.0f);

            if (b == styleBlock)
                h.set (ids::reverbMode, newStyle);

            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, b * block,
                                           juce::jmin (block, numSamples - b * block));
            h.processor.processBlock (view, h.midi);
        }
    }

    /** Unit impulses at the given samples through a plain 300 ms delay. */
    juce::AudioBuffer<float> renderImpulses (EngineHarness& h, const std::vector<int>& impulses, int numSamples) const
    {
        juce::AudioBuffer<float> signal (2, numSamples);
        signal.clear();

        for (const int i : impulses)
            for (int ch = 0; ch < 2; ++ch)
                signal.setSample (ch, i, 1.0f);

        render (h, signal, 2.0f, [] (EngineHarness& p) { p.set (ids::delayTimeMs, delayMs); });
        return signal;
    }

    /** True when a style change made during the bypass reaches the engines by a swap after it.
        The engines reset at the end of the block in which the 25 ms output fade ends, and that
        reset loads a change made up to then; a later change, or one in a bypass too short for the
        fade to end, swaps the engines when the bypass ends. */
    bool swapsAfterTheBypass() const
    {
        const int fadeEndBlock = (bypassBlock * block + (int) std::floor (0.025 * rate) - 1) / block;
        return leadIn == LeadIn::styleDuring && (fadeEndBlock >= leaveBlock || styleBlock > fadeEndBlock);
    }

    /** The gain the engines give the input at sample i: the 25 ms ramp that follows the bypass
        switch block by block; after a swap the new engine takes the input at full gain through its
        100 ms fade-in, the old one the rest through that ramp. */
    std::vector<float> inputGains (int numSamples) const
    {
        const bool swap = swapsAfterTheBypass();
        juce::SmoothedValue<float> ramp, fadeIn;
        ramp.reset (rate, 0.025);
        ramp.setCurrentAndTargetValue (1.0f);
        fadeIn.reset (rate, 0.1);
        std::vector<float> gains ((size_t) numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            if (i % block == 0)
                ramp.setTargetValue (i / block >= bypassBlock && i / block < leaveBlock ? 0.0f : 1.0f);

            if (i == leave)
                fadeIn.setTargetValue (1.0f);

            const float r = ramp.getNextValue(), j = fadeIn.getNextValue();
            gains[(size_t) i] = swap && i >= leave ? j + (1.0f - j) * r : r;
        }

        return gains;
    }

    double rate;
    int block;
    LeadIn leadIn;
    int bypassBlock = 0, leaveBlock = 0, leave = 0, styleBlock = -1;
};

TEST (Bypass, AfterAShortBypassEachImpulseEchoesAtTheDelayTimeThroughTheInputRamp)
{
    const double offsetsMs[] { 0.0, 5.0, 10.0, 30.0, 50.0, 70.0 };
    const double bypassesMs[] { 10.0, 20.0, 30.0, 40.0, 60.0 };
    const LeadIn leadIns[] { LeadIn::quiet, LeadIn::sounding, LeadIn::styleBefore, LeadIn::styleDuring };
    constexpr int halfWindow = 24;

    for (const double rate : { 44100.0, 192000.0 })
    {
        const int delay = samplesOf (delayMs * 0.001, rate);

        for (const int block : { 64, 512 })
        {
            EngineHarness h (rate, block);

            // A fresh engine's echo of a unit impulse.
            const ShortBypass never (rate, block, LeadIn::quiet, 0.0);
            const int at = samplesOf (0.3, rate);
            const auto reference = never.renderImpulses (h, { at }, at + delay + halfWindow + 1);
            const float referencePeak = reference.getMagnitude (0, at + delay - halfWindow, 2 * halfWindow);
            ASSERT_GT (referencePeak, 0.1f);

            for (const auto leadIn : leadIns)
            {
                for (const double bypassMs : bypassesMs)
                {
                    const ShortBypass run (rate, block, leadIn, bypassMs * 0.001);
                    SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block) + ", " + nameOf (leadIn)
                                  + ", bypass " + juce::String (bypassMs) + " ms");

                    std::vector<int> impulses;

                    for (const double offsetMs : offsetsMs)
                        impulses.push_back (run.leave + samplesOf (offsetMs * 0.001, rate));

                    // The sounding engine's echo arrives 10 ms into the bypass.
                    auto withLeadIn = impulses;

                    if (leadIn == LeadIn::sounding)
                        withLeadIn.push_back (run.bypassBlock * block + samplesOf (0.01 - delayMs * 0.001, rate));

                    const int numSamples = impulses.back() + delay + halfWindow + 1;
                    const auto out = run.renderImpulses (h, withLeadIn, numSamples);
                    const auto gains = run.inputGains (numSamples);

                    for (size_t k = 0; k < impulses.size(); ++k)
                    {
                        const int p = impulses[k];
                        const float g = gains[(size_t) p];
                        float worst = 0.0f;

                        for (int ch = 0; ch < 2; ++ch)
                            for (int d = -halfWindow; d < halfWindow; ++d)
                                worst = juce::jmax (worst,
                                                    std::abs (out.getSample (ch, p + delay + d)
                                                              - g * reference.getSample (ch, at + delay + d)));

                        EXPECT_LE (worst, 0.01f * g * referencePeak + 1.0e-6f)
                            << "impulse " << offsetsMs[k] << " ms after the bypass: gain " << g << ", echo peak "
                            << out.getMagnitude (0, p + delay - halfWindow, 2 * halfWindow);
                    }
                }
            }
        }
    }
}

TEST (Bypass, AStyleChosenDuringTheBypassPlaysFromTheFirstBlockAfterIt)
{
    // Noise into a 10 ms delay with the reverb fully sent; in the last bypassed block the style
    // changes from SMOOTH to ZEL, or stays. Whether the reset at the end of the output fade loads
    // the new style or the engines swap after the bypass, the two runs part as soon as the first
    // noise after the bypass has passed the delay and the ZEL reverb answers it.
    const auto setUp = [] (EngineHarness& h)
    {
        h.set (ids::delayTimeMs, 10.0f);
        h.set (ids::reverbSend, 100.0f);
        h.set (ids::reverbDecay, 1.0f);
    };

    for (const double rate : { 44100.0, 192000.0 })
    {
        for (const int block : { 64, 512 })
        {
            EngineHarness h (rate, block);

            for (const bool sounding : { false, true })
            {
                for (const double bypassMs : { 10.0, 30.0, 60.0 })
                {
                    const ShortBypass run (rate, block, LeadIn::styleDuring, bypassMs * 0.001);
                    SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block)
                                  + (sounding ? ", sounding" : ", quiet") + ", bypass " + juce::String (bypassMs)
                                  + " ms");

                    juce::Random random (11);
                    const auto input = EngineHarness::makeSignal (
                        2, run.leave + samplesOf (0.05, rate),
                        [&] (int, int i)
                        { return sounding || i >= run.leave ? 0.2f * (2.0f * random.nextFloat() - 1.0f) : 0.0f; });

                    auto changed = input, kept = input;
                    run.render (h, changed, 4.0f, setUp);
                    run.render (h, kept, 0.0f, setUp);

                    int firstDifference = input.getNumSamples();

                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < firstDifference; ++i)
                            if (changed.getSample (ch, i) != kept.getSample (ch, i))
                                firstDifference = i;

                    EXPECT_GE (firstDifference, run.leave);
                    EXPECT_LE (firstDifference, run.leave + samplesOf (0.012, rate));
                }
            }
        }
    }
}
} // namespace
