/*
 * Writes one random draw to each chosen parameter, reading a few live values to decide how later
 * draws are made. randomise calls randomiseUniform and setParameterWithGesture in a fixed
 * sequence. The delay type is written first, so the time branch reads the type just drawn. The
 * sync switch is read but never written.
 */
#include "state/Randomiser.h"

#include "parameters/ParameterIds.h"

#include <cmath>

namespace zel
{
namespace
{
constexpr int slapType = 2;
// These are the filter values meaning off. The later test "live low-pass above 20000" treats a
// low-pass at 20001 as off.
constexpr float highPassOffHz = 0.0f;
constexpr float lowPassOffHz = 20001.0f;

// Converts the parameter's normalised value back through its own range. The fallback is used only
// when the tree has no such id.
float liveValue (juce::AudioProcessorValueTreeState& parameters, const char* id, float fallback)
{
    if (auto* parameter = parameters.getParameter (id))
        return parameter->convertFrom0to1 (parameter->getValue());

    return fallback;
}

/** Mostly gentle, sometimes hot: 0..60 % in four runs of five, else 61..100 %. */
float drawDriveAmount (juce::Random& rng)
{
    const auto range = rng.nextInt (5);
    // nextInt (n) never returns n, so 61 gives 0..60, and 61 + nextInt (40) gives 61..100.
    return (float) (range == 4 ? 61 + rng.nextInt (40) : rng.nextInt (61));
}

/** A value from low to high uniform on a logarithmic scale, in single precision as stored. */
float logUniform (float low, float high, float u)
{
    // This is low·(high/low)^u. For example, u = 0 gives low, and u = 0.5 with 10 and 3000 gives
    // about 173.2, stored as 173 after rounding to whole hertz.
    return std::round (std::exp (std::log (high / low) * u + std::log (low)));
}
} // namespace

void Randomiser::setParameterWithGesture (juce::AudioProcessorValueTreeState& parameters, const char* id, float value)
{
    auto* parameter = parameters.getParameter (id);

    if (parameter == nullptr || ! std::isfinite (value))
        return;

    const auto& range = parameter->getNormalisableRange();
    parameter->beginChangeGesture();
    // snapToLegalValue clamps to the range's ends before normalising, so a value outside the range
    // never reaches the host as is.
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
    parameter->endChangeGesture();
}

void Randomiser::randomiseUniform (juce::AudioProcessorValueTreeState& parameters, const char* id, juce::Random& rng)
{
    auto* parameter = parameters.getParameter (id);

    if (parameter == nullptr)
        return;

    float value = 0.0f;

    // Choices and bools are drawn as whole steps, so each choice and each state is equally likely.
    // Only continuous parameters take a uniform normalised draw.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        value = (float) rng.nextInt (choice->choices.size());
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        value = rng.nextBool() ? 1.0f : 0.0f;
    else
        value = parameter->convertFrom0to1 (rng.nextFloat());

    setParameterWithGesture (parameters, id, value);
}

void Randomiser::randomise (juce::AudioProcessorValueTreeState& parameters, bool mixLevelLocked, int numOutputChannels,
                            juce::Random& rng)
{
    randomiseUniform (parameters, ids::delayType, rng);

    // With sync on, a note value is drawn. With sync off, the slap type gets 30..250 ms (30 +
    // nextInt (221)), and every other type gets a draw over the whole time range.
    if (liveValue (parameters, ids::delaySyncOn, 0.0f) > 0.5f)
        randomiseUniform (parameters, ids::delayNote, rng);
    else if ((int) liveValue (parameters, ids::delayType, 0.0f) == slapType)
        setParameterWithGesture (parameters, ids::delayTimeMs, (float) (30 + rng.nextInt (221)));
    else
        randomiseUniform (parameters, ids::delayTimeMs, rng);

    // Feedback stays below self-oscillation in seven runs of ten.
    const auto feedbackRange = rng.nextInt (10);
    // Values 91..110 come only from the three-in-ten branch, where nextInt (111) covers 0..110.
    // The other branch stops at 90.
    setParameterWithGesture (parameters, ids::delayFeedback,
                             (float) (feedbackRange < 7 ? rng.nextInt (91) : rng.nextInt (111)));

    if (numOutputChannels > 1)
    {
        // nextInt (21) · 10 gives 0, 10, … 200 in steps of ten.
        setParameterWithGesture (parameters, ids::delayWidth, (float) (rng.nextInt (21) * 10));
        // Normal half of the time, each ping-pong side a quarter.
        setParameterWithGesture (parameters, ids::delayStyle, (float) juce::jmax (0, rng.nextInt (4) - 1));
    }

    for (const auto* id : { ids::reverbSend, ids::delayTone, ids::delayRateHz, ids::delayMod, ids::delaySpreadMs,
                            ids::delayDetune, ids::reverbDecay, ids::reverbDamp, ids::reverbMode, ids::delayModMode })
        randomiseUniform (parameters, id, rng);

    for (const auto* id : { ids::delayDrive, ids::tubeMix })
        setParameterWithGesture (parameters, id, drawDriveAmount (rng));

    // While Mix and Duck are locked, no numbers are drawn for them, so later draws differ from an
    // unlocked run with the same seed.
    if (! mixLevelLocked)
    {
        randomiseUniform (parameters, ids::delayMix, rng);
        randomiseUniform (parameters, ids::delayDuck, rng);
    }

    // Filters are usually on, and the low-pass stays clear of the high-pass.
    const bool highPassOn = rng.nextInt (8) != 0;
    const bool lowPassOn = rng.nextInt (8) != 0;
    const auto highPassHz = highPassOn ? logUniform (10.0f, 3000.0f, rng.nextFloat()) : highPassOffHz;
    const auto gap = rng.nextInt (20);
    // With the high-pass on, the low-pass floor sits 2500 Hz above it in 19 of 20 draws and 500 Hz
    // above otherwise. For example, a 400 Hz high-pass gives a 2900 Hz floor. With the high-pass
    // off, the floor is 50 Hz.
    const auto lowestLowPassHz = highPassOn ? highPassHz + (gap < 19 ? 2500.0f : 500.0f) : 50.0f;
    const auto lowPassHz = lowPassOn ? logUniform (lowestLowPassHz, 20000.0f, rng.nextFloat()) : lowPassOffHz;

    // Written in the order that never passes through a high-pass above the live low-pass.
    const auto liveLowPassHz = liveValue (parameters, ids::delayWetLpf, lowPassOffHz);

    // The high-pass goes first if the live low-pass already clears it by 500 Hz or is off.
    // Otherwise the low-pass moves first. For example, with a live low-pass at 1000 Hz and a new
    // high-pass at 800 Hz, the low-pass is written before the high-pass.
    if (highPassHz <= liveLowPassHz - 500.0f || liveLowPassHz > 20000.0f)
    {
        setParameterWithGesture (parameters, ids::delayWetHpf, highPassHz);
        setParameterWithGesture (parameters, ids::delayWetLpf, lowPassHz);
    }
    else
    {
        setParameterWithGesture (parameters, ids::delayWetLpf, lowPassHz);
        setParameterWithGesture (parameters, ids::delayWetHpf, highPassHz);
    }
}
} // namespace zel
