/*
 * Builds the plugin's host parameters for a juce::AudioProcessorValueTreeState and keeps a table
 * of their plain bounds. Small helpers wrap the framework's float, choice and bool parameter types
 * and attach the value-to-text and text-to-value functions from ParameterText and the custom
 * ranges from ParameterRanges. Four group builders fill the delay, reverb, general and advanced
 * groups, and createParameterLayout adds them in that order. parameterBounds restates each
 * parameter's default, minimum and maximum by hand in raw index order, so a range or default
 * changed in a group builder has to be changed in that table too.
 */
#include "parameters/ParameterLayout.h"

#include "parameters/ParameterIds.h"
#include "parameters/ParameterRanges.h"
#include "parameters/ParameterText.h"

namespace zel
{
namespace
{
using Float = juce::AudioParameterFloat;
using FloatAttributes = juce::AudioParameterFloatAttributes;
using Choice = juce::AudioParameterChoice;
using Bool = juce::AudioParameterBool;
using BoolAttributes = juce::AudioParameterBoolAttributes;

// Every parameter gets version hint 0 in its ID.
juce::ParameterID pid (const char* id)
{
    return { id, 0 };
}

std::unique_ptr<Float> makeFloat (const char* id, const char* name, juce::NormalisableRange<float> range,
                                  float defaultValue, FloatAttributes attributes)
{
    return std::make_unique<Float> (pid (id), name, std::move (range), defaultValue, std::move (attributes));
}

/** Attributes that show a value with fromValue and read a typed text with toValue. */
FloatAttributes withText (juce::String (*fromValue) (float), std::function<float (const juce::String&)> toValue)
{
    // Only the value is passed on to fromValue; the maximum-length argument from the framework is
    // ignored, so the text is not shortened to fit.
    return FloatAttributes()
        .withStringFromValueFunction ([fromValue] (float v, int) { return fromValue (v); })
        .withValueFromStringFunction (std::move (toValue));
}

/** A whole-number percentage knob from 0 to maximum. */
std::unique_ptr<Float> makePercent (const char* id, const char* name, float maximum, float defaultValue)
{
    // The range steps by 1, so the knob only lands on whole percentages. Typed text is rounded and
    // limited to 0..maximum, so "250%" on a 200 maximum reads 200.
    return makeFloat (id, name, { 0.0f, maximum, 1.0f }, defaultValue,
                      withText (text::percentFromValue,
                                [maximum] (const juce::String& t) { return text::percentToValue (t, 0.0f, maximum); }));
}

std::unique_ptr<Choice> makeChoice (const char* id, const char* name, juce::StringArray choices, int defaultIndex)
{
    return std::make_unique<Choice> (pid (id), name, std::move (choices), defaultIndex);
}

std::unique_ptr<Bool> makeBool (const char* id, const char* name, bool defaultValue, const char* onText,
                                const char* offText, bool (*fromText) (const juce::String&))
{
    // The bool shows onText when true and offText when false. fromText decides which typed texts
    // mean true, and every other text means false.
    return std::make_unique<Bool> (pid (id), name, defaultValue,
                                   BoolAttributes()
                                       .withStringFromValueFunction ([onText, offText] (bool v, int)
                                                                     { return juce::String (v ? onText : offText); })
                                       .withValueFromStringFunction (fromText));
}

std::unique_ptr<juce::AudioProcessorParameterGroup> makeDelayGroup()
{
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> ("zelDelay", "Delay", "/");

    // Time uses the pivot range with 500 ms at mid-knob. Typed text is rounded to whole
    // milliseconds and limited to 1..8000.
    group->addChild (makeFloat (ids::delayTimeMs, "Time", makeTimeRange(), 250.0f,
                                withText (text::wholeNumberFromValue, text::timeMsToValue)));
    // Default true reads "Note"; typed "Note", "On" or "1" turn it on.
    group->addChild (makeBool (ids::delaySyncOn, "Time Mode", true, "Note", "Time", text::syncOnFromText));
    // Default index 5 is "1/4". The position in this list is the stored value, so inserting an
    // entry changes the meaning of saved values.
    group->addChild (makeChoice (ids::delayNote, "Note",
                                 { "1 Bar", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8", "1/8T",
                                   "1/16D", "1/16", "1/16T", "1/32", "2 Bars" },
                                 5));
    // Feedback reaches 150 % with 50 % at mid-knob through the pivot range, so it cannot use
    // makePercent's linear range. Typed text is limited to 0..150.
    group->addChild (
        makeFloat (ids::delayFeedback, "Feedback", makeFeedbackRange(), 50.0f,
                   withText (text::percentFromValue,
                             [] (const juce::String& t) { return text::percentToValue (t, 0.0f, 150.0f); })));
    group->addChild (makePercent (ids::delayMix, "Mix", 100.0f, 25.0f));
    // Default index 4 is "Tape"; the bounds table allows 0..11 for these twelve entries.
    group->addChild (makeChoice (ids::delayType, "Mode",
                                 { "Clean", "Digital", "Slap", "Analog", "Tape", "Old Tape", "Rich Mod", "Phasey",
                                   "BBD", "Lo-Fi", "Diffused", "Quartz" },
                                 4));
    group->addChild (makeChoice (ids::delayStyle, "Style", { "Normal", "Ping Pong Left", "Ping Pong Right" }, 0));
    group->addChild (makePercent (ids::delayTone, "Tone", 100.0f, 50.0f));
    group->addChild (makePercent (ids::delayWidth, "Width", 200.0f, 100.0f));
    group->addChild (makePercent (ids::delayDrive, "Drive", 100.0f, 0.0f));
    group->addChild (makePercent (ids::delayMod, "Modulation Depth", 100.0f, 10.0f));
    group->addChild (makePercent (ids::delayDetune, "Detune", 100.0f, 0.0f));
    group->addChild (
        makeBool (ids::delayModMode, "Modulation Type", false, "Vibrato", "Chorus", text::vibratoFromText));
    group->addChild (makePercent (ids::delayDuck, "Duck", 100.0f, 0.0f));
    // 0 is the stored Off value, so by default the high-pass is off. Both the range and its text
    // treat anything below 10 Hz as Off.
    group->addChild (makeFloat (ids::delayWetHpf, "HPF", makeLowCutRange(), 0.0f,
                                withText (text::highPassFromValue, text::highPassToValue).withLabel ("Hz")));
    // 20001 is the stored Off value, one above the 20 kHz top of the real range, so by default the
    // low-pass is off.
    group->addChild (makeFloat (ids::delayWetLpf, "LPF", makeHighCutRange(), 20001.0f,
                                withText (text::lowPassFromValue, text::lowPassToValue).withLabel ("Hz")));
    // Linear from -100 to 100 in whole steps. The text shows a sign, so the default 10 reads
    // "+10ms".
    group->addChild (makeFloat (ids::delaySpreadMs, "Spread", { -100.0f, 100.0f, 1.0f }, 10.0f,
                                withText (text::spreadFromValue, text::spreadToValue)));
    // The pivot range puts the default 0.25 Hz at mid-knob and snaps to 0.01 Hz.
    group->addChild (makeFloat (ids::delayRateHz, "Modulation Rate", makeRateRange(), 0.25f,
                                withText (text::rateFromValue, text::rateToValue)));
    // Tube is built inside the delay group, but the bounds table lists it fifth, ahead of the
    // delay parameters.
    group->addChild (makePercent (ids::tubeMix, "Tube", 100.0f, 0.0f));
    return group;
}

std::unique_ptr<juce::AudioProcessorParameterGroup> makeReverbGroup()
{
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> ("reverb", "Reverb", "/");
    // Default index 0 is "SMOOTH"; the bounds table allows 0..4.
    group->addChild (makeChoice (ids::reverbMode, "Reverb Style", { "SMOOTH", "DENSE", "LARGE", "STUDIO", "ZEL" }, 0));
    group->addChild (makePercent (ids::reverbSend, "Reverb Send", 100.0f, 0.0f));
    // Decay spans 0.3..20 s with a skew that puts 4 s at mid-knob. Typed text is limited to that
    // span.
    group->addChild (makeFloat (ids::reverbDecay, "Reverb Decay", makeDecayRange(), 4.0f,
                                withText (text::decayFromValue, text::decayToValue)));
    group->addChild (makePercent (ids::reverbDamp, "Reverb Damp", 100.0f, 50.0f));
    return group;
}

std::unique_ptr<juce::AudioProcessorParameterGroup> makeGeneralGroup()
{
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> ("general", "General", "/");
    // Typed "on", in any case, turns bypass on; any other text turns it off.
    group->addChild (makeBool (ids::bypassOn, "Bypass", false, "On", "Off", text::onFromText));
    // No interval is given, so input gain is continuous. It is hidden from automation and gets no
    // text functions, so the framework's default text is used.
    group->addChild (
        makeFloat (ids::inputGain, "Input", { -24.0f, 24.0f }, 0.0f, FloatAttributes().withAutomatable (false)));
    // Level shows two decimals with a "dB" label, and parseParameterText reads typed text such as
    // "-3.5 dB" as -3.5.
    group->addChild (makeFloat (ids::outputGain, "Level", { -24.0f, 24.0f }, 0.0f,
                                withText (text::twoDecimals, parseParameterText).withLabel ("dB")));
    return group;
}

std::unique_ptr<juce::AudioProcessorParameterGroup> makeAdvancedGroup()
{
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> ("advanced", "Advanced", "/");
    // Default index 1 is "SAFE", which matches the {1, 0, 2} bounds entry.
    group->addChild (makeChoice (ids::clipMode, "Limiter Mode", { "OFF", "SAFE", "AGGRO" }, 1));
    return group;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Hosts see the groups in the order delay, reverb, general, advanced. This order is separate
    // from the raw index order used by parameterBounds.
    layout.add (makeDelayGroup(), makeReverbGroup(), makeGeneralGroup(), makeAdvancedGroup());
    return layout;
}

ParameterBounds parameterBounds (int rawIndex) noexcept
{
    // In the raw value order: bypass, input, level, limiter mode, tube, then the engine parameters.
    static constexpr ParameterBounds bounds[ids::numParameters] {
        { 0.0f, 0.0f, 1.0f },          { 0.0f, -24.0f, 24.0f },    { 0.0f, -24.0f, 24.0f }, { 1.0f, 0.0f, 2.0f },
        { 0.0f, 0.0f, 100.0f },        { 250.0f, 1.0f, 8000.0f },  { 1.0f, 0.0f, 1.0f },    { 5.0f, 0.0f, 14.0f },
        { 50.0f, 0.0f, 150.0f },       { 25.0f, 0.0f, 100.0f },    { 4.0f, 0.0f, 11.0f },   { 0.0f, 0.0f, 2.0f },
        { 50.0f, 0.0f, 100.0f },       { 100.0f, 0.0f, 200.0f },   { 0.0f, 0.0f, 100.0f },  { 10.0f, 0.0f, 100.0f },
        { 0.0f, 0.0f, 100.0f },        { 0.0f, 0.0f, 1.0f },       { 0.0f, 0.0f, 100.0f },  { 0.0f, 0.0f, 20000.0f },
        { 20001.0f, 10.0f, 20001.0f }, { 10.0f, -100.0f, 100.0f }, { 0.25f, 0.01f, 5.0f },  { 0.0f, 0.0f, 4.0f },
        { 0.0f, 0.0f, 100.0f },        { 4.0f, 0.3f, 20.0f },      { 50.0f, 0.0f, 100.0f }
    };

    // The index is clamped, so a bad index returns an end entry instead of reading outside the
    // 27-entry table. For example, -1 gives bypass {0, 0, 1} and 27 gives the last entry {50, 0,
    // 100}.
    return bounds[juce::jlimit (0, ids::numParameters - 1, rawIndex)];
}
} // namespace zel
