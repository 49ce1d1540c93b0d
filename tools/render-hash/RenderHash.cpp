// Renders a fixed set of scenarios through the processor and prints one line per scenario:
//     <name> <64-bit FNV-1a of the output samples' bits, in hex>
//     zel_render_hash [--dump DIR]
// With --dump, each scenario's output is also written to DIR/<name>.f32 as interleaved stereo
// float32 in the machine's byte order; the hash is the FNV-1a of exactly those bytes.
// The same binary and revision print the same hashes every run: compare-renders.sh builds this at
// two revisions and compares the results, to show a refactor leaves the sound unchanged.
//
// Only the processor's public interface and the parameter ids are used, so the file also builds at
// older revisions of the processor.

#include "processor/ZELAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Parameter ids as hosts store them: stable across revisions, unlike the headers declaring them.
constexpr const char* delayType = "zelDelayType";
constexpr const char* delayStyle = "zelDelayStyle";
constexpr const char* delayFeedback = "zelDelayFeedback";
constexpr const char* delayDrive = "zelDelayDrive";
constexpr const char* delayDuck = "zelDelayDuck";
constexpr const char* tubeMix = "tubeMix";
constexpr const char* reverbMode = "zelDelayReverbMode";
constexpr const char* reverbSend = "zelDelayReverbSend";
constexpr const char* bypassOn = "bypassOn";
constexpr const char* outputGain = "outputGain";
constexpr const char* clipMode = "clipMode";

constexpr double renderSeconds = 2.5;
constexpr double changeSeconds = 1.0; // as the second noise burst ends, with the reverb full
constexpr double bypassOnSeconds = 1.5; // during the sweep, so the crossfade carries signal
constexpr double bypassOffSeconds = 2.1; // and back, into the echoes of the sweep
constexpr int defaultBlockSize = 512;

/** Points HOME and XDG_CONFIG_HOME at a new temporary folder for the program's lifetime: the
    processor installs its factory presets there, and the user's own folders stay untouched. */
class TemporaryUserHome
{
public:
    TemporaryUserHome()
    {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern =
            std::string (base != nullptr && *base != '\0' ? base : "/tmp") + "/zel-render-home-XXXXXX";

        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a temporary home folder");

        path = pattern;
        ::setenv ("HOME", path.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    }

    ~TemporaryUserHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }

    TemporaryUserHome (const TemporaryUserHome&) = delete;
    TemporaryUserHome& operator= (const TemporaryUserHome&) = delete;

private:
    std::string path;
};

struct Setting
{
    const char* id;
    float plainValue;
};

/** Settings applied between two blocks, at the first block boundary at or after the given time. */
struct TimedSettings
{
    double seconds;
    std::vector<Setting> settings;
};

struct Scenario
{
    std::string name;
    std::vector<Setting> settings;
    std::vector<TimedSettings> changes;
    int blockSize = defaultBlockSize;
    std::optional<float> characterAmount; // the character stage, on with this amount
};

Scenario scenario (std::string name, std::vector<Setting> settings, std::vector<TimedSettings> changes = {})
{
    Scenario s;
    s.name = std::move (name);
    s.settings = std::move (settings);
    s.changes = std::move (changes);
    return s;
}

std::vector<Scenario> makeScenarios()
{
    std::vector<Scenario> list;

    for (int type = 0; type < 12; ++type)
    {
        char name[32];
        std::snprintf (name, sizeof (name), "type-%02d", type);
        list.push_back (scenario (name, { { delayType, (float) type } }));
    }

    for (int mode = 0; mode < 5; ++mode)
        list.push_back (
            scenario ("reverb-" + std::to_string (mode), { { reverbMode, (float) mode }, { reverbSend, 60.0f } }));

    list.push_back (scenario ("ping-pong-left", { { delayStyle, 1.0f } }));
    list.push_back (scenario ("ping-pong-right", { { delayStyle, 2.0f } }));
    list.push_back (scenario ("duck-80", { { delayDuck, 80.0f } }));
    list.push_back (scenario ("tube-70", { { tubeMix, 70.0f } }));

    auto character = scenario ("character-2.5", {});
    character.characterAmount = 2.5f;
    list.push_back (character);

    for (int mode = 0; mode < 3; ++mode)
        list.push_back (
            scenario ("limiter-" + std::to_string (mode), { { clipMode, (float) mode }, { outputGain, 12.0f } }));

    list.push_back (
        scenario ("bypass-switch", {},
                  { { bypassOnSeconds, { { bypassOn, 1.0f } } }, { bypassOffSeconds, { { bypassOn, 0.0f } } } }));
    list.push_back (scenario ("reverb-switch", { { reverbMode, 0.0f }, { reverbSend, 60.0f } },
                              { { changeSeconds, { { reverbMode, 3.0f } } } }));
    list.push_back (scenario ("diffused-switch", { { reverbMode, 4.0f }, { reverbSend, 60.0f } },
                              { { changeSeconds, { { delayType, 10.0f } } } }));
    list.push_back (scenario ("drive-80-feedback-120", { { delayDrive, 80.0f }, { delayFeedback, 120.0f } }));

    auto oddBlocks = scenario ("block-333", { { reverbSend, 60.0f } });
    oddBlocks.blockSize = 333;
    list.push_back (oddBlocks);

    return list;
}

/** An impulse, two noise bursts and an exponential sine sweep, then silence for the tails; computed
    per sample index, so the input is the same whatever the block size. */
juce::AudioBuffer<float> makeInput (double sampleRate)
{
    const int numSamples = (int) std::lround (renderSeconds * sampleRate);
    juce::AudioBuffer<float> input (2, numSamples);
    input.clear();

    const auto at = [sampleRate] (double seconds) { return (int) std::lround (seconds * sampleRate); };

    input.setSample (0, at (0.01), 0.9f);
    input.setSample (1, at (0.01), -0.6f);

    juce::Random random (0x5eed);

    for (const auto& [start, end] : { std::pair { 0.4, 0.55 }, std::pair { 0.9, 1.0 } })
        for (int i = at (start); i < at (end); ++i)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    // 40 Hz to 16 kHz; the right channel a quarter turn ahead, so the channels differ.
    const double sweepStart = 1.2, sweepSeconds = 0.7, f0 = 40.0, f1 = 16000.0;
    const double k = std::log (f1 / f0);

    for (int i = at (sweepStart); i < at (sweepStart + sweepSeconds); ++i)
    {
        const double t = (double) (i - at (sweepStart)) / sampleRate;
        const double phase =
            juce::MathConstants<double>::twoPi * f0 * sweepSeconds / k * (std::exp (k * t / sweepSeconds) - 1.0);
        input.setSample (0, i, (float) (0.5 * std::sin (phase)));
        input.setSample (1, i, (float) (0.5 * std::cos (phase)));
    }

    return input;
}

void apply (ZELAudioProcessor& processor, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
    {
        auto* parameter = processor.parameters.getParameter (s.id);

        if (parameter == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + s.id);

        parameter->setValueNotifyingHost (parameter->convertTo0to1 (s.plainValue));
    }
}

/** Runs the scenario and returns its output, interleaved stereo. */
std::vector<float> render (const Scenario& scenario, double sampleRate)
{
    ZELAudioProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, scenario.blockSize);

    // Set before prepare, as a host restoring a session would, so the render starts settled.
    apply (processor, scenario.settings);

    if (scenario.characterAmount)
    {
        processor.characterAmount = *scenario.characterAmount;
        processor.characterStageOn = true;
    }

    processor.prepareToPlay (sampleRate, scenario.blockSize);

#if JUCE_MODAL_LOOPS_PERMITTED
    // Lets the processor's timer deliver what the first prepare queued (the layout's Spread default).
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
#endif

    auto buffer = makeInput (sampleRate);
    const int numSamples = buffer.getNumSamples();
    juce::MidiBuffer midi;
    size_t nextChange = 0;

    for (int start = 0; start < numSamples; start += scenario.blockSize)
    {
        while (nextChange < scenario.changes.size()
               && start >= (int) std::lround (scenario.changes[nextChange].seconds * sampleRate))
            apply (processor, scenario.changes[nextChange++].settings);

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                        juce::jmin (scenario.blockSize, numSamples - start));
        processor.processBlock (block, midi);
    }

    processor.releaseResources();

    std::vector<float> interleaved ((size_t) numSamples * 2);

    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            interleaved[(size_t) i * 2 + (size_t) ch] = buffer.getSample (ch, i);

    return interleaved;
}

std::uint64_t fnv1a (const void* data, size_t size)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = static_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }

    return hash;
}

int run (const std::optional<juce::File>& dumpFolder)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        for (const auto& scenario : makeScenarios())
        {
            const auto name = scenario.name + "-" + std::to_string ((int) sampleRate);
            const auto output = render (scenario, sampleRate);
            const size_t bytes = output.size() * sizeof (float);

            char hash[17];
            std::snprintf (hash, sizeof (hash), "%016llx", (unsigned long long) fnv1a (output.data(), bytes));
            std::cout << name << " " << hash << std::endl;

            if (! std::cout)
                return 1; // the reader has gone

            if (dumpFolder && ! dumpFolder->getChildFile (name + ".f32").replaceWithData (output.data(), bytes))
            {
                std::cerr << "could not write " << name << ".f32 in " << dumpFolder->getFullPathName() << "\n";
                return 1;
            }
        }
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    std::optional<juce::File> dumpFolder;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--dump" && i + 1 < argc)
        {
            dumpFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);

            if (! dumpFolder->createDirectory())
            {
                std::cerr << "cannot create " << dumpFolder->getFullPathName() << "\n";
                return 2;
            }
        }
        else
        {
            std::cerr << "usage: " << argv[0] << " [--dump DIR]\n";
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    // A reader that stops early (| head) must not kill the program before it removes its folder.
    std::signal (SIGPIPE, SIG_IGN);

    try
    {
        const TemporaryUserHome home;
        int result = 0;

        {
            // A message manager for the processor's timer and the framework's message-thread checks.
            const juce::ScopedJuceInitialiser_GUI juce;
            result = run (dumpFolder);
        }

        return result;
    }
    catch (const std::exception& e)
    {
        std::cerr << "render-hash: " << e.what() << "\n";
        return 1;
    }
}
