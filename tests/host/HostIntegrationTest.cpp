/*
 * Loads the built VST3 bundle through JUCE's hosting layer and checks what a host sees. The checks
 * cover the plug-in's description, bus layouts, parameter names, groups and value texts, audio
 * output, bypass, state save and restore, the program list and the installed presets. The fixture
 * creates a fresh instance in SetUp for each test. Parameters are found by the numeric id that
 * JUCE's VST3 wrapper derives from each string id. State tests unwrap and rewrap the host's
 * container, an XML element holding the plug-in data as base64 under IComponent, to reach or
 * corrupt the plug-in's own chunk. Several tests prepare once and spin the message loop, so that a
 * deferred default lands, then set parameters and prepare again.
 */
#include "host/BuiltPlugin.h"
#include "support/HostileXml.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The VST3 SDK headers give direct access to IComponent and IUnitInfo for the program-list test;
// their warnings are silenced only for this include.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// The fixed rate and block size are used for instance creation, prepare, the test sine and the
// sample positions that several tests derive.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** Loads the built bundle through JUCE's VST3 hosting, the way a DAW scans and opens it. */
class HostIntegrationTest : public ::testing::Test
{
protected:
    static std::unique_ptr<juce::PluginDescription> describe() { return zel::test::describeBuiltPlugin(); }

    // EXPECT_NE records the loader's error text as a failure but still returns the null instance,
    // so each caller must check the result itself.
    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        const auto description = describe();

        if (description == nullptr)
            return nullptr;

        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    void SetUp() override
    {
        plugin = createInstance();
        // A failed ASSERT in SetUp ends the test before its body runs, so test bodies may
        // dereference plugin freely.
        ASSERT_NE (plugin, nullptr) << "cannot load exactly one plug-in from " << ZEL_VST3_BINARY;
    }

    /** Finds a plug-in parameter by its string id. Hosts see the numeric VST3 id that the wrapper
        derives from it, which is also what their projects store for automation. */
    static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& instance, const char* id)
    {
        // The string id's hash is masked to 31 bits and printed in decimal, matching the id JUCE's
        // VST3 wrapper exposes. The mask keeps the number non-negative.
        const auto vst3Id = juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);

        // Only parameters that JUCE exposes as HostedAudioProcessorParameter carry an id to
        // compare. Any others are skipped, and a miss returns null.
        for (auto* p : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (hosted->getParameterID() == vst3Id)
                    return p;

        return nullptr;
    }

    juce::AudioProcessorParameter& parameter (const char* id)
    {
        if (auto* p = find (*plugin, id))
            return *p;

        // A missing parameter raises an exception, which gtest reports as a failure of the current
        // test.
        throw std::runtime_error (std::string ("no hosted parameter ") + id);
    }

    // The 1024-character limit is large enough that no value text is cut short.
    static juce::String textAt (juce::AudioProcessorParameter& p, float x) { return p.getText (x, 1024); }

    /** Plays a stereo 1 kHz sine through the instance in host-sized blocks and returns the output. */
    static juce::AudioBuffer<float> renderSine (juce::AudioPluginInstance& instance, float amplitude, int numSamples)
    {
        // The same sine goes to both channels and is processed in place, so the returned buffer
        // holds the output, not the input.
        juce::AudioBuffer<float> audio (2, numSamples);
        juce::MidiBuffer midi;

        for (int i = 0; i < numSamples; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (
                    ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / sampleRate));

        // Each block is a view into the full buffer starting at start, with no copy. The last
        // block is shorter when numSamples is not a multiple of 512; 48000 samples, for example,
        // give 93 full blocks and one of 384.
        for (int start = 0; start < numSamples; start += blockSize)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start,
                                            juce::jmin (blockSize, numSamples - start));
            instance.processBlock (block, midi);
        }

        return audio;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Any NaN or infinity on any channel fails the check.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

TEST_F (HostIntegrationTest, DescribesItselfAsAnAudioEffectWithoutMidi)
{
    const auto description = describe();
    EXPECT_EQ (description->name, "ZEL");
    EXPECT_EQ (description->manufacturerName, "Quenor");
    EXPECT_EQ (description->version, "1.5.4");
    EXPECT_TRUE (description->category.contains ("Fx")) << description->category;
    EXPECT_TRUE (description->category.contains ("Delay")) << description->category;
    EXPECT_FALSE (description->isInstrument);

    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    plugin->prepareToPlay (sampleRate, blockSize);
    // An infinite tail length is reported once the instance is prepared.
    EXPECT_EQ (plugin->getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    plugin->releaseResources();
}

TEST_F (HostIntegrationTest, AcceptsOnlyMonoOrStereoLayoutsThatDoNotFoldDown)
{
    using Set = juce::AudioChannelSet;

    const std::tuple<Set, Set, bool> cases[] {
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::mono(), Set::create5point1(), false },
        { Set::stereo(), Set::discreteChannels (3), false },
    };

    // before is read fresh each pass, so a rejected layout must leave whatever layout the last
    // accepted case set. An accepted layout must then be read back exactly.
    for (const auto& [in, out, supported] : cases)
    {
        const auto before = plugin->getBusesLayout();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        const auto what = in.getDescription() + " -> " + out.getDescription();

        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), supported) << what;
        EXPECT_EQ (plugin->setBusesLayout (layout), supported) << what;
        EXPECT_TRUE (plugin->getBusesLayout() == (supported ? layout : before)) << what;
    }
}

// A null defaultText skips the default-text check, and label is the unit text the host shows
// beside the value.
struct ParameterCase
{
    const char *id, *name, *group, *defaultText;
    bool automatable;
    const char* label;
};

// There are 27 entries. Together with the host's bypass parameter they give the 28 parameters
// counted below.
const ParameterCase parameterCases[] {
    { "zelDelayTimeMs", "Time", "Delay", "250", true, "" },
    { "zelDelaySyncOn", "Time Mode", "Delay", "Note", true, "" },
    { "zelDelayNote", "Note", "Delay", "1/4", true, "" },
    { "zelDelayFeedback", "Feedback", "Delay", "50%", true, "" },
    { "zelDelayMix", "Mix", "Delay", "25%", true, "" },
    { "zelDelayType", "Mode", "Delay", "Tape", true, "" },
    { "zelDelayStyle", "Style", "Delay", "Normal", true, "" },
    { "zelDelayTone", "Tone", "Delay", "50%", true, "" },
    { "zelDelayWidth", "Width", "Delay", "100%", true, "" },
    { "zelDelayDrive", "Drive", "Delay", "0%", true, "" },
    { "zelDelayMod", "Modulation Depth", "Delay", "10%", true, "" },
    { "zelDelayDetune", "Detune", "Delay", "0%", true, "" },
    { "zelDelayModMode", "Modulation Type", "Delay", "Chorus", true, "" },
    { "zelDelayDuck", "Duck", "Delay", "0%", true, "" },
    { "zelDelayWetHpf", "HPF", "Delay", "Off", true, "Hz" },
    { "zelDelayWetLpf", "LPF", "Delay", "Off", true, "Hz" },
    { "zelDelaySpreadMs", "Spread", "Delay", "+10ms", true, "" },
    { "zelDelayRateHz", "Modulation Rate", "Delay", "0.25 Hz", true, "" },
    { "tubeMix", "Tube", "Delay", "0%", true, "" },
    { "zelDelayReverbMode", "Reverb Style", "Reverb", "SMOOTH", true, "" },
    { "zelDelayReverbSend", "Reverb Send", "Reverb", "0%", true, "" },
    { "zelDelayReverbDecay", "Reverb Decay", "Reverb", "4.00 s", true, "" },
    { "zelDelayReverbDamp", "Reverb Damp", "Reverb", "50%", true, "" },
    { "bypassOn", "Bypass", "General", "Off", true, "" },
    { "inputGain", "Input", "General", nullptr, false, "" },
    { "outputGain", "Level", "General", "0.00", true, "dB" },
    { "clipMode", "Limiter Mode", "Advanced", "SAFE", true, "" },
};

// Searches every nested group and returns the first one that directly holds p. It returns an empty
// name when p sits directly under the root or is not in the tree.
juce::String groupNameOf (const juce::AudioProcessorParameterGroup& root, juce::AudioProcessorParameter* p)
{
    for (const auto* group : root.getSubgroups (true))
        if (group->getParameters (false).contains (p))
            return group->getName();

    return {};
}

TEST_F (HostIntegrationTest, ExposesThePlugInParametersPlusTheHostBypass)
{
    ASSERT_EQ (plugin->getParameters().size(), 28);

    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);

    for (const auto& c : parameterCases)
    {
        auto& p = parameter (c.id);
        // bypassOn must be a parameter of its own, not the parameter the host uses for bypass.
        EXPECT_NE (&p, hostBypass) << c.id;
        EXPECT_EQ (p.getName (1024), c.name) << c.id;
        EXPECT_EQ (groupNameOf (plugin->getParameterTree(), &p), c.group) << c.id;
        EXPECT_EQ (p.isAutomatable(), c.automatable) << c.id;
        EXPECT_EQ (p.getLabel(), c.label) << c.id;

        // inputGain has no default text here; its number text is checked separately below.
        if (c.defaultText != nullptr)
            EXPECT_EQ (textAt (p, p.getDefaultValue()), c.defaultText) << c.id;
    }
}

TEST_F (HostIntegrationTest, ChoiceParametersListEveryEntryInOrder)
{
    const std::pair<const char*, std::vector<const char*>> cases[] {
        { "zelDelayNote",
          { "1 Bar", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8", "1/8T", "1/16D", "1/16", "1/16T",
            "1/32", "2 Bars" } },
        { "zelDelayType",
          { "Clean", "Digital", "Slap", "Analog", "Tape", "Old Tape", "Rich Mod", "Phasey", "BBD", "Lo-Fi", "Diffused",
            "Quartz" } },
        { "zelDelayStyle", { "Normal", "Ping Pong Left", "Ping Pong Right" } },
        { "zelDelayReverbMode", { "SMOOTH", "DENSE", "LARGE", "STUDIO", "ZEL" } },
        { "clipMode", { "OFF", "SAFE", "AGGRO" } },
    };

    for (const auto& [id, choices] : cases)
    {
        auto& p = parameter (id);
        // Entry i sits at normalised i/(n−1). For the five reverb styles that is 0, 0.25, 0.5,
        // 0.75 and 1.
        const auto last = (float) choices.size() - 1.0f;
        EXPECT_EQ (p.getNumSteps(), (int) choices.size()) << id;

        for (size_t i = 0; i < choices.size(); ++i)
            EXPECT_EQ (textAt (p, (float) i / last), choices[i]) << id << " entry " << i;
    }
}

struct TextCase
{
    const char* id;
    float normalised;
    const char* text;
};

TEST_F (HostIntegrationTest, ValueTextsFollowTheKnobCurves)
{
    // The time mapping is not linear over 1 to 8000 ms: the middle of the range reads 500 ms, not
    // about 4000. The HPF still reads Off just below 0.02, and the LPF reads Off at 0.981.
    const TextCase cases[] {
        { "zelDelayTimeMs", 0.0f, "1" },           { "zelDelayTimeMs", 0.5f, "500" },
        { "zelDelayTimeMs", 1.0f, "8000" },        { "zelDelayFeedback", 0.75f, "100%" },
        { "zelDelayWetHpf", 0.0199f, "Off" },      { "zelDelayWetHpf", 1.0f, "20000 Hz" },
        { "zelDelayWetLpf", 0.981f, "Off" },       { "zelDelaySpreadMs", 0.0f, "-100ms" },
        { "zelDelayReverbDecay", 0.5f, "4.00 s" }, { "zelDelaySyncOn", 0.0f, "Time" },
        { "zelDelayModMode", 1.0f, "Vibrato" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textAt (parameter (c.id), c.normalised), c.text) << c.id << " at " << c.normalised;

    // The input gain keeps the framework's plain number text: -24..24 dB, 0 dB by default.
    auto& input = parameter ("inputGain");

    // The first pair fixes the element type, so the later brace entries are pairs too. They sample
    // the bottom, the default and the top of the range.
    for (const auto& [x, dB] : { std::pair { 0.0f, -24.0f }, { input.getDefaultValue(), 0.0f }, { 1.0f, 24.0f } })
        EXPECT_NEAR (textAt (input, x).getFloatValue(), dB, 1.0e-4f) << x;
}

TEST_F (HostIntegrationTest, ValuesSetByTheHostReadBackAsText)
{
    const TextCase cases[] {
        { "zelDelayFeedback", 0.75f, "100%" },
        { "zelDelayType", 0.0f, "Clean" },
        { "zelDelaySyncOn", 0.0f, "Time" },
        { "clipMode", 1.0f, "AGGRO" },
    };

    // Each value set by the host must read back exactly, show the expected text, and parse that
    // text back to nearly the same position.
    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        p.setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (p.getValue(), c.normalised, 1.0e-6f) << c.id;
        EXPECT_EQ (textAt (p, p.getValue()), c.text) << c.id;
        EXPECT_NEAR (p.getValueForText (c.text), c.normalised, 1.0e-3f) << c.id;
    }
}

TEST_F (HostIntegrationTest, PassesAudioWithinTheLimiterCeiling)
{
    plugin->prepareToPlay (sampleRate, blockSize);

    // A quiet and a very hot sine must both stay under the ceiling and still leave clear signal on
    // both channels. reset clears the first run's echoes before the second.
    for (const float amplitude : { 0.25f, 3.98f })
    {
        const auto out = renderSine (*plugin, amplitude, (int) sampleRate);
        ASSERT_TRUE (allFinite (out)) << amplitude;
        EXPECT_LE (out.getMagnitude (0, out.getNumSamples()), 0.99965f) << amplitude;
        EXPECT_GT (out.getRMSLevel (0, 0, out.getNumSamples()), 0.05f) << amplitude;
        EXPECT_GT (out.getRMSLevel (1, 0, out.getNumSamples()), 0.05f) << amplitude;
        plugin->reset();
    }

    // Before the first echo only the dry path sounds: the input at the 25% mix's equal-power gain.
    auto fresh = createInstance();
    fresh->prepareToPlay (sampleRate, blockSize);
    // This renders 0.2 s (9600 samples) from a fresh, default instance. The peak is taken over the
    // second half, from sample 4800, where the dry sine has settled. Its expected value is 0.25 ×
    // cos(π/8), about 0.231.
    const auto out = renderSine (*fresh, 0.25f, (int) sampleRate / 5);
    const float dryPeak = out.getMagnitude (out.getNumSamples() / 2, out.getNumSamples() / 2);
    EXPECT_NEAR (dryPeak, 0.25f * std::cos (0.25f * juce::MathConstants<float>::halfPi), 0.01f);

    plugin->releaseResources();
}

TEST_F (HostIntegrationTest, HearsTheFirstRepeatWhereTheDelayTimePutsIt)
{
    // A first prepare applies the one-time Spread default on the next message-thread tick; let
    // it land before choosing the settings.
    plugin->prepareToPlay (sampleRate, blockSize);
    // Spinning the message loop for 100 ms lets the deferred default arrive before the settings
    // below are applied.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    // Clean, free time 250 ms, no spread, only the wet signal, no limiter.
    parameter ("zelDelayType").setValueNotifyingHost (0.0f);
    parameter ("zelDelaySpreadMs").setValueNotifyingHost (0.5f);
    parameter ("zelDelaySyncOn").setValueNotifyingHost (0.0f);
    // The formula 0.5 × 249/499 lands 249 steps along the 499-step lower half of the range that
    // runs from 1 ms to 500 ms, which gives 250 ms.
    parameter ("zelDelayTimeMs").setValueNotifyingHost (0.5f * 249.0f / 499.0f);
    parameter ("zelDelayMix").setValueNotifyingHost (1.0f);
    parameter ("zelDelayMod").setValueNotifyingHost (0.0f);
    parameter ("clipMode").setValueNotifyingHost (0.0f);
    plugin->prepareToPlay (sampleRate, blockSize);

    // 16384 samples is exactly 32 blocks, so every block below is full-sized. The unit impulse at
    // sample 0 is on both channels.
    juce::AudioBuffer<float> audio (2, 16384);
    audio.clear();
    audio.setSample (0, 0, 1.0f);
    audio.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, blockSize);
        plugin->processBlock (block, midi);
    }

    // With Mix at full wet, the dry impulse is absent. The largest sample on channel 0 must be the
    // repeat, 250 ms or 12000 samples after the impulse.
    int peak = 0;

    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > std::abs (audio.getSample (0, peak)))
            peak = i;

    EXPECT_NEAR (peak, 12000, 2);
    EXPECT_GT (std::abs (audio.getSample (0, peak)), 0.5f);
    plugin->releaseResources();
}

TEST_F (HostIntegrationTest, EchoesAnImpulseSoonAfterAShortBypass)
{
    plugin->prepareToPlay (sampleRate, blockSize);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    // Clean, free time 300 ms, no feedback, spread or limiter, only the wet signal.
    auto& time = parameter ("zelDelayTimeMs");
    // The time is set through its own text parsing. Reading the text back confirms 300 ms before
    // the echo position depends on it.
    time.setValueNotifyingHost (time.getValueForText ("300"));
    ASSERT_EQ (textAt (time, time.getValue()), "300");
    parameter ("zelDelayType").setValueNotifyingHost (0.0f);
    parameter ("zelDelaySpreadMs").setValueNotifyingHost (0.5f);
    parameter ("zelDelaySyncOn").setValueNotifyingHost (0.0f);
    parameter ("zelDelayFeedback").setValueNotifyingHost (0.0f);
    parameter ("zelDelayMix").setValueNotifyingHost (1.0f);
    parameter ("zelDelayMod").setValueNotifyingHost (0.0f);
    parameter ("clipMode").setValueNotifyingHost (0.0f);
    plugin->prepareToPlay (sampleRate, blockSize);

    // Two seconds of silence, the bypass for 40 ms (whole blocks), then an impulse 30 ms later.
    const int bypassBlock = (int) (2.0 * sampleRate) / blockSize + 1;
    const int leaveBlock = bypassBlock + (int) std::ceil (0.04 * sampleRate / blockSize);
    const int impulse = leaveBlock * blockSize + (int) (0.03 * sampleRate);
    const int echo = impulse + (int) (0.3 * sampleRate);

    juce::AudioBuffer<float> audio (2, echo + blockSize);
    audio.clear();
    audio.setSample (0, impulse, 1.0f);
    audio.setSample (1, impulse, 1.0f);
    juce::MidiBuffer midi;
    auto& bypass = parameter ("bypassOn");

    // The bypass parameter is switched only at the two block boundaries. The buffer's last block
    // holds 480 samples.
    for (int b = 0; b * blockSize < audio.getNumSamples(); ++b)
    {
        if (b == bypassBlock || b == leaveBlock)
            bypass.setValueNotifyingHost (b == bypassBlock ? 1.0f : 0.0f);

        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, b * blockSize,
                                        juce::jmin (blockSize, audio.getNumSamples() - b * blockSize));
        plugin->processBlock (block, midi);
    }

    // The input ramp is complete 25 ms after the bypass: the echo is as loud as without one.
    for (int ch = 0; ch < 2; ++ch)
    {
        // The search spans 5 ms on either side of the expected echo, on each channel on its own.
        int peak = echo - 240;

        for (int i = echo - 240; i < echo + 240; ++i)
            if (std::abs (audio.getSample (ch, i)) > std::abs (audio.getSample (ch, peak)))
                peak = i;

        EXPECT_NEAR (peak, echo, 2) << "channel " << ch;
        EXPECT_GT (std::abs (audio.getSample (ch, peak)), 0.5f) << "channel " << ch;
    }

    plugin->releaseResources();
}

TEST_F (HostIntegrationTest, StateRoundTripsAndSurvivesCorruptChunks)
{
    // These changes span continuous, choice, toggle and gain parameters, including inputGain,
    // which is not automatable.
    const std::pair<const char*, float> changes[] {
        { "zelDelayFeedback", 0.75f }, { "zelDelayType", 0.0f },       { "zelDelaySyncOn", 0.0f },
        { "zelDelayWetHpf", 0.51f },   { "outputGain", 0.25f },        { "clipMode", 1.0f },
        { "inputGain", 0.625f },       { "zelDelayReverbMode", 1.0f },
    };

    for (const auto& [id, value] : changes)
        parameter (id).setValueNotifyingHost (value);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    // Restoring into a second instance proves the values travel in the state and not in the
    // instance that wrote them.
    restored->setStateInformation (state.getData(), (int) state.getSize());

    const auto expectRestoredValues = [&] (const char* after)
    {
        for (const auto& [id, value] : changes)
        {
            auto* p = find (*restored, id);
            ASSERT_NE (p, nullptr) << id;
            EXPECT_NEAR (p->getValue(), value, 1.0e-6f) << id << " after " << after;
        }
    };

    expectRestoredValues ("a valid state");

    // The host unwraps its own container first, so corrupt plug-in data must be wrapped to reach it.
    const auto wrapped = [] (const juce::MemoryBlock& pluginData)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (pluginData.toBase64Encoding());
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (xml, chunk);
        return chunk;
    };

    juce::MemoryBlock noise (4096), pluginState, foreignXml;
    // The fixed seed gives the same random bytes on every run.
    juce::Random (1234).fillBitsRandomly (noise.getData(), noise.getSize());
    // This pulls the plug-in's own data out of the valid state, so the truncated case below cuts
    // real plug-in data in half.
    pluginState.fromBase64Encoding (juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize())
                                        ->getChildElementAllSubText ("IComponent", {}));
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING_ELSE"), foreignXml);

    // The first two chunks are rejected by the host's own unwrapping. The wrapped ones reach the
    // plug-in's state loader.
    const std::pair<const char*, juce::MemoryBlock> corruptChunks[] {
        { "random bytes", noise },
        { "an empty chunk", {} },
        { "random plug-in data", wrapped (noise) },
        { "empty plug-in data", wrapped ({}) },
        { "foreign XML", wrapped (foreignXml) },
        { "truncated plug-in data", wrapped ({ pluginState.getData(), pluginState.getSize() / 2 }) },
    };

    // Preparing once before the loop lets each case render audio right after its failed load.
    restored->prepareToPlay (sampleRate, blockSize);

    for (const auto& [what, chunk] : corruptChunks)
    {
        restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
        // Every corrupt load must leave all restored values exactly as the valid state set them.
        expectRestoredValues (what);
        EXPECT_TRUE (allFinite (renderSine (*restored, 0.25f, blockSize * 4))) << what;
    }

    restored->releaseResources();
}

TEST_F (HostIntegrationTest, ListsOneNamedProgram)
{
    // The JUCE host hides a single program, so ask the plug-in's unit info as VST3 hosts do.
    struct ProgramReader : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            using namespace Steinberg;
            Vst::IUnitInfo* units = nullptr;

            // If the component offers no IUnitInfo, count stays 0 and the test fails.
            if (client.getIComponentPtr()->queryInterface (Vst::IUnitInfo::iid, (void**) &units) != kResultOk)
                return;

            Vst::ProgramListInfo list {};
            Vst::String128 name {};

            if (units->getProgramListCount() > 0 && units->getProgramListInfo (0, list) == kResultOk)
            {
                count = list.programCount;

                // String128 holds UTF-16 text, so it is read through a 16-bit character pointer.
                if (units->getProgramName (list.id, 0, name) == kResultOk)
                    firstName = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<juce::int16*> (name)));
            }

            // queryInterface added a reference to units, which is given back here.
            units->release();
        }

        int count = 0;
        juce::String firstName;
    } reader;

    plugin->getExtensions (reader);
    EXPECT_GE (reader.count, 1);
    EXPECT_EQ (reader.firstName, "Default");
}

TEST_F (HostIntegrationTest, InstallsTheFactoryPresetsAndStartsFromDefault)
{
    // The test's own home folder, never the real user's.
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    const auto presets = home.getChildFile (".config/Quenor/ZEL/Presets");
    // The presets folder must lie under the temporary directory, so every check below reads files
    // placed there for the test.
    ASSERT_TRUE (presets.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)));

    // Default.qun must be 1280 bytes long. There must be 160 preset files in all, 16 direct
    // subfolders, and a manifest listing 160 non-empty lines.
    EXPECT_EQ (presets.getChildFile ("Factory/Default.qun").getSize(), 1280);
    EXPECT_TRUE (presets.getChildFile ("User").isDirectory());
    EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, true, "*.qun").size(), 160);
    EXPECT_EQ (presets.findChildFiles (juce::File::findDirectories, false).size(), 16);

    juce::StringArray manifest;
    manifest.addLines (presets.getChildFile (".Quenor-shipped-presets-v1.txt").loadFileAsString());
    manifest.removeEmptyStrings();
    EXPECT_EQ (manifest.size(), 160);

    // Default holds the parameter defaults: every parameter starts there.
    for (const auto& c : parameterCases)
    {
        auto& p = parameter (c.id);
        EXPECT_NEAR (p.getValue(), p.getDefaultValue(), 1.0e-6f) << c.id;
    }
}
/** The plug-in's own data inside a hosted state: its chunk followed by JUCE's private trailer. */
juce::MemoryBlock pluginDataOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock data;

    // Decodes the base64 under IComponent. If the host container cannot be parsed, the result is
    // an empty block.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        data.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {}));

    return data;
}

/** Plug-in data wrapped the way the JUCE host stores it, so that it reaches IComponent::setState. */
juce::MemoryBlock wrapForHost (const juce::MemoryBlock& pluginData)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (pluginData.toBase64Encoding());
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (xml, chunk);
    return chunk;
}

/** The "ZELStateV2" element of a hosted state. */
std::unique_ptr<juce::XmlElement> chunkXmlOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto data = pluginDataOf (state);
    // The result is null when the plug-in data does not parse as JUCE's binary XML.
    return juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
}

TEST_F (HostIntegrationTest, BothSlotsTravelBetweenLoadedModules)
{
    auto chunk = chunkXmlOf (*plugin);
    ASSERT_NE (chunk, nullptr);
    ASSERT_EQ (chunk->getTagName(), "ZELStateV2");

    // Slot B: slot A's settings with another delay time, made the active slot.
    juce::MemoryBlock blob;
    // Each slot holds its parameter tree as binary XML, stored as base64 text. Slot B is built by
    // decoding slot A, editing it and encoding it again.
    ASSERT_TRUE (blob.fromBase64Encoding (chunk->getChildByName ("STATE_A")->getAllSubText()));
    auto slotTree = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (slotTree, nullptr);
    // Time Mode is switched to free time, so the 1234 ms value is the one that takes effect.
    slotTree->getChildByAttribute ("id", "zelDelaySyncOn")->setAttribute ("value", "0.0");
    slotTree->getChildByAttribute ("id", "zelDelayTimeMs")->setAttribute ("value", "1234.0");
    juce::AudioProcessor::copyXmlToBinary (*slotTree, blob);
    auto* slotB = chunk->getChildByName ("STATE_B");
    slotB->deleteAllChildElements();
    slotB->addTextElement (blob.toBase64Encoding());
    // Marking slot B active means the restored parameters must come from B, not from A.
    chunk->setAttribute ("isStateA", "0");
    chunk->getChildByName ("UI")->setAttribute ("presetBPath", "Factory/Bass Pulse");

    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*chunk, data);
    const auto state = wrapForHost (data);
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto first = chunkXmlOf (*plugin);
    const auto second = chunkXmlOf (*restored);
    ASSERT_NE (second, nullptr);
    // The chunk saved by the first instance and the chunk saved by the restored instance must be
    // equivalent. The two slots must also differ.
    EXPECT_TRUE (first->isEquivalentTo (second.get(), false));
    EXPECT_EQ (second->getStringAttribute ("isStateA"), "0");
    EXPECT_EQ (second->getChildByName ("UI")->getStringAttribute ("presetBPath"), "Factory/Bass Pulse");
    EXPECT_NE (second->getChildByName ("STATE_A")->getAllSubText(),
               second->getChildByName ("STATE_B")->getAllSubText());

    auto* time = find (*restored, "zelDelayTimeMs");
    ASSERT_NE (time, nullptr);
    // The restored time must equal the first instance's time, and it must differ from the default.
    // This shows slot B's settings, not the defaults, reached the parameters.
    EXPECT_NEAR (time->getValue(), parameter ("zelDelayTimeMs").getValue(), 1.0e-6f);
    EXPECT_NE (time->getValue(), time->getDefaultValue());
}

TEST_F (HostIntegrationTest, CorruptChunksThroughTheVst3InterfaceChangeNothing)
{
    // Prepared first: the first prepare fills slot B and the Spread default lands on the next tick.
    plugin->prepareToPlay (sampleRate, blockSize);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    parameter ("zelDelayFeedback").setValueNotifyingHost (0.75f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto data = pluginDataOf (state);
    const auto before = chunkXmlOf (*plugin);

    // The plug-in data must end with this marker. Just before the marker sit 8 bytes that the
    // cases below overwrite.
    const juce::String marker ("JUCEPrivateData");
    const auto markerBytes = (size_t) marker.length();
    ASSERT_GT (data.getSize(), markerBytes + 16);
    ASSERT_EQ (juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + data.getSize() - markerBytes,
                                       (int) markerBytes),
               marker);

    // Each call corrupts only its own copy of data, leaving the valid data unchanged for the other
    // cases.
    const auto withTrailerSize = [&] (juce::uint64 size)
    {
        auto corrupt = data;
        size = juce::ByteOrder::swapIfBigEndian (size); // the wrapper stores it little-endian
        std::memcpy (static_cast<char*> (corrupt.getData()) + corrupt.getSize() - markerBytes - 8, &size, 8);
        return corrupt;
    };

    juce::MemoryBlock onlyTrailer (8);
    onlyTrailer.append (marker.toRawUTF8(), markerBytes);

    auto hugeSizes = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (hugeSizes, nullptr);

    // JUCE's base64 text begins with a size followed by a dot. Replacing the size with −1 keeps
    // the payload and makes the stated size negative.
    for (const auto* tag : { "STATE_A", "STATE_B" })
    {
        auto* e = hugeSizes->getChildByName (tag);
        const auto text = e->getAllSubText();
        e->deleteAllChildElements();
        e->addTextElement ("-1" + text.fromFirstOccurrenceOf (".", true, false));
    }

    juce::MemoryBlock hugeSizesData;
    juce::AudioProcessor::copyXmlToBinary (*hugeSizes, hugeSizesData);

    // One flipped byte in a stored preset key makes the text invalid UTF-8.
    const std::string key ("Factory/Default");
    std::string bytes (static_cast<const char*> (data.getData()), data.getSize());
    ASSERT_NE (bytes.find (key), std::string::npos);
    // Offset 9 is the e in "Default". 0xE1 starts a three-byte UTF-8 sequence, but plain ASCII
    // follows it.
    bytes[bytes.find (key) + 9] = '\xe1';

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases {
        { "trailer size of all ones", withTrailerSize (~(juce::uint64) 0) },
        { "trailer size beyond the chunk", withTrailerSize ((juce::uint64) data.getSize()) },
        { "trailer size one too large", withTrailerSize ((juce::uint64) data.getSize() - markerBytes - 15) },
        { "a bare trailer", onlyTrailer },
        { "negative slot sizes", hugeSizesData },
        { "a key that is not UTF-8", juce::MemoryBlock (bytes.data(), bytes.size()) },
    };

    for (const auto& [what, text] : zel::test::deeplyNestedDocuments ("<ZELStateV2 isStateA=\"1\">"))
    {
        // This builds the binary XML framing by hand: four magic bytes, a little-endian 32-bit
        // length, then the text and its terminating zero.
        juce::MemoryBlock nested ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
        nested.append (&length, 4);
        nested.append (text.c_str(), text.size() + 1);
        cases.emplace_back (std::string ("deep nesting: ") + what, nested);
    }

    // All cases run one after another on the same instance. Each must leave the chunk, the
    // feedback value and finite audio exactly as before, so a partial load in one case would also
    // break the next.
    for (const auto& [what, corrupt] : cases)
    {
        const auto chunk = wrapForHost (corrupt);
        plugin->setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_TRUE (chunkXmlOf (*plugin)->isEquivalentTo (before.get(), false)) << what;
        EXPECT_NEAR (parameter ("zelDelayFeedback").getValue(), 0.75f, 1.0e-6f) << what;
        EXPECT_TRUE (allFinite (renderSine (*plugin, 0.25f, blockSize * 2))) << what;
    }

    plugin->releaseResources();
}
} // namespace
