#include "state/PresetManager.h"

#include "parameters/ParameterIds.h"
#include "platform/FileAttributes.h"
#include "platform/Utf8.h"
#include "state/ParameterTreeXml.h"
#include "state/UntrustedXml.h"

namespace zel
{
namespace
{
// Far above any preset (a shipped one is about 1.3 kB); a larger file is not read into memory. The
// limit is on the file as stored: UTF-16 text grows by at most half when it becomes UTF-8.
constexpr size_t maximumPresetFileBytes = 1 << 20;

// Older versions wrote a tone tilt entry; it is accepted and then dropped.
const std::vector<ExtraParamId> presetExtraIds { { "toneTilt", -24.0, 24.0, false } };

/** Clamps the first Reverb Damp value to 0..100 before its direction is migrated. */
void clampReverbDamp (juce::ValueTree& state)
{
    auto damp = state.getChildWithProperty (treeXml::id, ids::reverbDamp);

    if (damp.isValid())
    {
        const auto v = damp.getProperty (treeXml::value).toString().getDoubleValue();
        damp.setProperty (treeXml::value, juce::jlimit (0.0, 100.0, v), nullptr);
    }
}
} // namespace

bool PresetManager::loadPresetFile (const juce::File& file)
{
    // Only a regular file is read, so a FIFO or device named like a preset cannot block the load.
    juce::MemoryBlock bytes;

    if (! Quenor::platform::readRegularFile (file, maximumPresetFileBytes, bytes))
        return false;

    // A text editor may re-save a preset as UTF-16 with a byte-order mark; it is read as the same
    // text in UTF-8. Without the mark, UTF-16's zero bytes end the text early and it is refused.
    if (const auto* raw = static_cast<const char*> (bytes.getData());
        Quenor::platform::startsWithUtf16ByteOrderMark (raw, bytes.getSize()))
    {
        std::string utf8;

        if (! Quenor::platform::utf16ToUtf8 (raw, bytes.getSize(), utf8))
            return false;

        bytes.replaceAll (utf8.data(), utf8.size());
    }

    // Parsed from the bytes alone: nothing a document refers to (a DOCTYPE's other file) is read.
    const auto xml = untrustedXml::parse (bytes.getData(), bytes.getSize());

    if (xml == nullptr || ! validateStateXml (*xml, parameters, presetExtraIds))
        return false;

    auto state = juce::ValueTree::fromXml (*xml);

    if (! state.isValid())
        return false;

    clampReverbDamp (state);
    migrateDampDirection (state);

    if (! sanitiseState (state, parameters, { ids::bypassOn }))
        return false;

    // Everything is read and repaired before the first parameter changes.
    std::vector<std::pair<juce::RangedAudioParameter*, float>> values;

    for (const auto& child : state)
    {
        if (auto* parameter = parameters.getParameter (child.getProperty (treeXml::id).toString()))
        {
            const auto plain = (float) (double) child.getProperty (treeXml::value);
            values.emplace_back (parameter,
                                 parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (plain)));
        }
    }

    const bool locked = mixLevelLocked.load();

    for (const auto& [parameter, normalised] : values)
    {
        const auto& id = parameter->paramID;

        if (id == ids::bypassOn || (locked && (id == ids::delayMix || id == ids::outputGain)))
            continue;

        parameter->setValueNotifyingHost (normalised);
    }

    loadGeneration.fetch_add (1);
    return true;
}
} // namespace zel
