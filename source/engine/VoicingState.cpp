/*
 * Holds one voicing's running state and fixed filter designs. prepare designs the double-precision
 * Quartz coefficients and the JUCE filters for a rate, then calls reset, which clears every
 * running state and the cached controls.
 */
#include "engine/VoicingState.h"

#include "dsp/DspMath.h"

namespace zel
{
// A is 10^(gainDb/40), so 2.5 dB gives about 1.155; b1 and a1 are the same value, -2cos(w0)/a0.
BiquadCoefficients makePeakingCoefficients (double fs, double f, double q, double gainDb) noexcept
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = juce::MathConstants<double>::twoPi * std::min (0.4 * fs, f) / fs;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    const double b1 = -2.0 * std::cos (w0) / a0;
    return { (1.0 + alpha * a) / a0, b1, (1.0 - alpha * a) / a0, b1, (1.0 - alpha / a) / a0 };
}

void VoicingState::prepare (double sampleRate)
{
    // The 1000 Hz floor reaches only the Quartz coefficients; the JUCE filters below get the raw
    // rate.
    const double r = std::max (sampleRate, 1000.0);
    peaking1 = makePeakingCoefficients (r, 800.0, 0.8, 2.5);
    peaking2 = makePeakingCoefficients (r, 2400.0, 0.8, 2.0);
    highPassPole = onePolePole (20.0, r);
    // At 48 kHz, 0.35 of the rate is 16800 Hz, so the 14000 Hz cap applies.
    lowPassCoefficient = 1.0 - onePolePole (std::min (0.35 * r, 14000.0), r);

    // A gain factor of 1 leaves both bands flat.
    presence.coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (sampleRate, 1000.0, 0.707f, 1.0f);
    air.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, 8000.0, 0.707f, 1.0f);

    highPass.prepare (sampleRate, StereoTptFilter::Type::highpass, 20.0f);
    lowPass.prepare (sampleRate, StereoTptFilter::Type::lowpass, (float) std::min (0.49 * sampleRate, 20000.0));

    // Reset comes after the designs, so no filter state from the old rate carries over.
    reset();
}

void VoicingState::reset() noexcept
{
    heldSample = {};
    holdCounter = {};
    phaserState = {};
    phaserFeedback = {};
    inputPower = outputPower = 1.0e-8f;
    loopNormaliser = 1.0f;
    biquadStates = {};

    highPass.reset();
    lowPass.reset();

    presence.reset();
    air.reset();

    invalidateCachedControls();
}

void VoicingState::invalidateCachedControls() noexcept
{
    cachedHighPassHz = cachedLowPassHz = -1.0f;
    cachedBellHz = -1.0f;
    cachedBellDb = 999.0f;
    cachedBellQ = -1.0f;
    cachedShelfHz = -1.0f;
    cachedShelfDb = 999.0f;
    cachedShelfQ = -1.0f;
}
} // namespace zel
