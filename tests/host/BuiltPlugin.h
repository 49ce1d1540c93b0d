#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel::test
{
/** The description of the built ZEL.vst3 (ZEL_VST3_BINARY, a file inside the bundle), read
    through JUCE's VST3 hosting the way a DAW scans it; null unless the bundle holds exactly one
    plug-in. */
inline std::unique_ptr<juce::PluginDescription> describeBuiltPlugin()
{
    auto bundle = juce::File (ZEL_VST3_BINARY);

    while (! bundle.getFileName().endsWithIgnoreCase (".vst3") && bundle != bundle.getParentDirectory())
        bundle = bundle.getParentDirectory();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    return types.size() == 1 ? std::make_unique<juce::PluginDescription> (*types[0]) : nullptr;
}
} // namespace zel::test
