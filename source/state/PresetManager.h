#pragma once

#include "state/PresetResult.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace zel
{
/** Everything the plug-in does with preset files: the preset folders under the user's application
    data ("Quenor"/product/"Presets"), the shipped factory presets and their manifest, preset keys
    and loading a preset into the live parameters.

    A key names a preset relative to the presets folder with "/" separators and without ".qun", for
    example "Factory/Default" or "User/My Echo".

    One per processor, created in its constructor. Everything runs on the message thread; the
    editor loads inside the processor's state lock. When no usable per-user folder exists, no
    file work is done at all: keys resolve to nothing and loads fail. */
class PresetManager
{
public:
    /** Creates the folders under the user's application-data folder and installs the shipped presets. */
    PresetManager (juce::AudioProcessorValueTreeState& parameters, const juce::String& productName);

    /** The same with a given application-data folder in place of the user's. */
    PresetManager (juce::AudioProcessorValueTreeState& parameters, const juce::String& productName,
                   const juce::File& applicationDataFolder);

    /** The file of a preset key: a bare name is looked up in "User", then in "Factory"; a key with a
        folder gives its file below the presets folder whether or not it exists. Empty for keys that
        would leave the presets folder. */
    juce::File findPresetFile (const juce::String& presetKey) const;

    /** Reads, checks, migrates and repairs a preset file and applies it to the live parameters, never
        to the bypass, and not to Mix and Level while they are locked. False when nothing changed. */
    bool loadPresetFile (const juce::File& file);

    /** Writes the embedded factory presets: all of them for the first manager in the loaded module,
        afterwards only missing ones. True when Factory/Default.qun is in place and its write, when
        one was needed, succeeded. */
    bool refreshEmbeddedPresets();

    /** Writes one embedded resource to target; with write false an existing target is left alone. */
    bool writeEmbeddedPreset (const char* resourceName, const juce::File& target, bool write);

    /** Every preset key below the presets folder, sorted ignoring case. A ".qun" ending counts in
        any case; files directly in the presets folder and leftover temporary files are skipped. */
    juce::StringArray listPresets() const;

    /** The user preset file a name would be saved to, whether or not it exists; empty when the
        name is not usable. An existing file whose name differs only in letter case is that file. */
    juce::File userPresetFile (const juce::String& name) const;

    /** Makes a user's text safe as a file name on every platform: no path or reserved characters,
        single spaces, no trailing dots, at most 64 characters, no device names. Empty when nothing
        usable is left. Sanitising a sanitised name changes nothing. */
    static juce::String sanitisePresetName (const juce::String& name);

    /** The file of a key that names a folder (unlike findPresetFile, a bare name is refused). Folder
        and file names match existing entries ignoring letter case, so "USER/Lead" and "User/Lead"
        reach the same file. Empty for keys that would leave the presets folder. */
    juce::File resolvePresetKey (const juce::String& presetKey) const;

    /** Saves the live parameters as "User"/name, replacing a preset of the same name. On success
        the key and the full path of the written file are given back; on failure both are empty. */
    PresetResult saveUserPreset (const juce::String& name, juce::String& savedKey, juce::String& savedPath);

    /** Deletes a user preset. False for keys outside the "User" folder and for missing files. */
    bool deleteUserPreset (const juce::String& presetKey);

    /** Creates the target's folder when needed and checks that the target can be written. */
    PresetResult checkPresetTarget (const juce::File& file) const;

    /** Writes the live parameters (bypass included) to file through a temporary file beside it,
        which never remains; the old file stays whole until the new one replaces it. */
    PresetResult writePresetFile (const juce::File& file);

    /** The presets folder; empty when there is no usable per-user folder. */
    const juce::File& getPresetsRoot() const noexcept { return presetsRoot; }

    /** While true, loading keeps the live Mix and Level, and the randomiser leaves Mix and Duck alone. */
    std::atomic<bool> mixLevelLocked { true };

    /** Counts the preset loads and slot applications, so the editor notices replaced parameters. */
    std::atomic<juce::int64> loadGeneration { 0 };

private:
    static juce::String sanitiseOnce (const juce::String& name);

    juce::AudioProcessorValueTreeState& parameters;
    juce::File presetsRoot;
    juce::String productName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
} // namespace zel
