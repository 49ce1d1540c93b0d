// The engine pair of ZELAudioProcessor: ducking, the crossfaded hand-over to a tail engine on a
// change of reverb style, the tube stage and the final wet/dry mix.

#include "processor/ZELAudioProcessor.h"

#include "dsp/DspMath.h"
#include "dsp/Saturation.h"

#include <utility>

namespace
{
using Snapshot = zel::EngineParameterSnapshot;

// Exact comparison, so any change in the stored value counts as a new style.
bool sameStyle (float a, float b) noexcept
{
    return a == b;
} // NaN on either side counts as different
} // namespace

// Renders one block of the engine pair in this order: duck gains, background reset, style check
// and hand-over, the current engine, the faded tail, the tube stage and the wet/dry mix. A block
// size outside 1..blockCapacity, or no channels, returns with the buffer untouched.
void ZELAudioProcessor::renderEngines (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                       float sampleRate, bool bypassOn, bool rationalSaturation, bool stereoInput)
{
    if (numSamples < 1 || numSamples > blockCapacity || numChannels < 1)
        return;

    // Duck gain per sample, from the input.
    {
        // Reads the live parameter rather than the snapshot.
        duckAmount.setTargetValue (readParameter (zel::ids::firstEngineParameter + Snapshot::duck));
        const auto* left = buffer.getReadPointer (0);
        const auto* right = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
        // Channel 3 of mixBuffer holds the duck gains, which the final mix multiplies with the wet
        // gains of channel 2.
        auto* duckGain = mixBuffer.getWritePointer (3);

        if (! duckAmount.isSmoothing() && duckAmount.getCurrentValue() <= 0.0f && ducker.isAtRest())
            std::fill (duckGain, duckGain + numSamples, 1.0f); // what the computer would return
        else
            for (int i = 0; i < numSamples; ++i)
                duckGain[i] = ducker.process (left[i], right[i], duckAmount.getNextValue());
    }

    // Runs before the style check so that the other engine's resetStage already includes this
    // block's progress.
    advanceBackgroundReset (numSamples);

    // A hand-over starts when the captured style differs from the current engine's own, while not
    // bypassed and with no fade-in running.
    if (! sameStyle (engineSnapshot[Snapshot::reverbMode], currentEngine->parameters[Snapshot::reverbMode])
        && ! bypassOn && ! engineFadeIn.isSmoothing())
    {
        auto* other = currentEngine == engines[0].get() ? engines[1].get() : engines[0].get();

        // A second change while a tail rings fades that tail out. The swap waits until the tail is
        // released and the other engine is at rest.
        if (tailEngine != nullptr)
        {
            tailFade.setTargetValue (0.0f);
        }
        else if (other->resetStage == -1)
        {
            tailEngine = currentEngine;

            // The tail counts as sounding until it has been silent for 4 s, or for its longest
            // delay plus 0.5 s when that is longer.
            const float maxTap = *std::max_element (tailEngine->tapDelays.begin(), tailEngine->tapDelays.end());
            // For example, a 500 ms delay with taps of 24000 samples at 48 kHz gives 0.5 s, so 4 s
            // wins and the tail length is 192000 samples.
            const double longest = juce::jmax ((double) tailEngine->delayTimeMs.getCurrentValue() * 0.001,
                                               (double) maxTap / (double) sampleRate);
            tailEngine->tailLength = juce::jmax (1, (int) std::ceil (juce::jmax (longest + 0.5, 4.0) * sampleRate));

            // currentEngine must switch before capturing and loading, since both act on it; the
            // new engine then holds the new style.
            currentEngine = other;
            captureEngineParameters();
            loadEngineParameters();

            // The new engine rises from 0 to 1 while the tail stays at full level until its own
            // silence ends it.
            engineFadeIn.setCurrentAndTargetValue (0.0f);
            engineFadeIn.setTargetValue (1.0f);
            tailFade.setCurrentAndTargetValue (1.0f);
        }
    }

    crossfadeActive = tailEngine != nullptr || engineFadeIn.isSmoothing();

    if (crossfadeActive)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            tailInput.copyFrom (ch, 0, buffer, ch, 0, numSamples);

        auto* fadeIn = crossfadeGains.getWritePointer (0);
        auto* fadeOut = crossfadeGains.getWritePointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            fadeIn[i] = engineFadeIn.getNextValue();
            // The two gains sum to 1 on every sample.
            fadeOut[i] = 1.0f - fadeIn[i];
        }
    }

    renderEngineBlock (buffer, numChannels, numSamples, sampleRate, bypassOn, rationalSaturation, stereoInput);

    if (tailEngine != nullptr)
    {
        auto* const current = currentEngine;
        currentEngine = tailEngine;
        renderingTail = true;

        juce::AudioBuffer<float> tailView (tailInput.getArrayOfWritePointers(), numChannels, numSamples);
        // The tail is never rendered as bypassed, so it keeps ringing out.
        renderEngineBlock (tailView, numChannels, numSamples, sampleRate, false, rationalSaturation, stereoInput);
        renderingTail = false;

        for (int i = 0; i < numSamples; ++i)
        {
            const float fade = tailFade.getNextValue();

            for (int ch = 0; ch < numChannels; ++ch)
                buffer.getWritePointer (ch)[i] += fade * tailInput.getSample (ch, i);
        }

        // The tail is released when it is silent and the fade-in is done, or when its fade has
        // reached zero; it is then queued for chunked clearing.
        if ((! tailEngine->sounding && ! engineFadeIn.isSmoothing())
            || (tailFade.getCurrentValue() <= 1.0e-6f && ! tailFade.isSmoothing()))
        {
            tailEngine->resetStage = 0;
            tailEngine->clearProgress = 0;
            tailEngine = nullptr;
        }

        currentEngine = current;
    }

    runTubeStage (buffer, numChannels, numSamples, rationalSaturation);

    const auto* wetGain = mixBuffer.getReadPointer (2);
    const auto* duckGain = mixBuffer.getReadPointer (3);

    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        auto* out = buffer.getWritePointer (ch);
        const auto* dry = mixBuffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            out[i] = wetGain[i] * duckGain[i] * out[i] + dry[i];
    }

    crossfadeActive = false;

    // Stores the block's values in the engine so that, as a tail, it renders with its last
    // settings. The reverb mode is left alone so the mismatch persists until a swap.
    for (int i = 0; i < Snapshot::numIndices; ++i)
        if (i != Snapshot::reverbMode)
            currentEngine->parameters[i] = engineSnapshot[i];

    // Clears the request and resets at most once per block.
    if (std::exchange (currentEngine->resetRequested, false))
        resetEngines();
}

// Saturates the wet signal between the pre- and de-emphasis filters. When the amount is zero and
// not moving, the smoother is only advanced by the block length.
void ZELAudioProcessor::runTubeStage (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, bool rational)
{
    if (tubeAmount.getTargetValue() <= 0.0f && tubeAmount.getCurrentValue() <= 0.0f)
    {
        tubeAmount.skip (numSamples);
        return;
    }

    const bool ramping = tubeAmount.isSmoothing();
    const int channels = juce::jmin (numChannels, 2);
    float drive = 0.0f, makeUp = 1.0f;

    // 0.65 m up to the middle, reaching 1 at m = 1; -8.4 dB of make-up at full amount.
    const auto setAmount = [&drive, &makeUp] (float m)
    {
        // For example, m = 0.5 gives drive 0.325, and m = 1 gives drive 1.0 with makeUp 10^-0.42 ≈
        // 0.38.
        drive = juce::jlimit (0.0f, 1.0f, m <= 0.5f ? m * 0.5f * 1.3f : (m - 0.5f) * 1.35f + 0.325f);
        makeUp = std::pow (10.0f, -8.4f * m / 20.0f);
    };

    setAmount (tubeAmount.getCurrentValue());

    for (int i = 0; i < numSamples; ++i)
    {
        if (ramping)
            setAmount (tubeAmount.getNextValue());

        for (int ch = 0; ch < channels; ++ch)
        {
            float& sample = buffer.getWritePointer (ch)[i];
            const float x = sample;
            // The input gain runs from 1 at drive 0 to 11 at drive 1.
            const float t = tubePreEmphasis[(size_t) ch].processSample (x) * (10.0f * drive + 1.0f);
            const float s = zel::saturate (t, rational);
            // Blends the saturated signal with the unsaturated sample by drive, then applies
            // make-up.
            sample = tubeDeEmphasis[(size_t) ch].processSample (s * drive + (1.0f - drive) * x) * makeUp;
        }
    }
}

void ZELAudioProcessor::resetEngines()
{
    ducker.reset();

    // When the other engine is already at rest it takes over, and the used one is cleared in the
    // background; otherwise the current one is reset now. Either way no callback resets more than
    // one engine, and usually none.
    auto* other = currentEngine == engines[0].get() ? engines[1].get() : engines[0].get();
    // Clean and with no stage pending.
    const auto atRest = [] (const zel::DspState& e) { return e.clean && e.resetStage == -1; };

    if (atRest (*other))
    {
        // The used engine is queued for background clearing and its request is cleared so it
        // cannot fire again.
        currentEngine->resetStage = 0;
        currentEngine->clearProgress = 0;
        currentEngine->resetRequested = false;
        currentEngine = other;
    }
    else
    {
        finishEngineReset (false);
        other->resetStage = 0;
        other->clearProgress = 0;
    }

    // Capture and load act on whichever engine is now current.
    captureEngineParameters();
    loadEngineParameters();

    // Drops any tail and snaps both fades to 1 so no crossfade continues.
    tailEngine = nullptr;
    engineFadeIn.setCurrentAndTargetValue (1.0f);
    tailFade.setCurrentAndTargetValue (1.0f);
}
