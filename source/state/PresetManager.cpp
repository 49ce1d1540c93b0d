/*
 * Sets up the per-user preset folders, resolves preset keys to files and writes the embedded
 * factory presets. The constructor derives presetsRoot once; when it is empty, the key lookup and
 * the embedded-preset writes here return early. It creates Factory and User, clears stale
 * temporary files, writes embedded presets through refreshEmbeddedPresets and writeEmbeddedPreset,
 * and then hands the shipped table to installShippedPresets. firstRefreshDone is shared by all
 * managers in the loaded module, so only the first rewrites existing files.
 */
#include "state/PresetManager.h"

#include "platform/FileAttributes.h"
#include "platform/PathContainment.h"
#include "platform/PlatformFolders.h"
#include "state/EmbeddedResources.h"
#include "state/FactoryPresetInstaller.h"
#include "state/PresetFileIo.h"
#include "state/PresetPathLookup.h"
#include "state/ShippedPresetTable.h"

namespace zel
{
namespace
{
constexpr const char* presetExtension = ".qun";
constexpr const char* defaultPresetPath = "Factory/Default.qun";

// The first manager in the loaded module rewrites every shipped file; later ones fill gaps.
std::atomic<bool> firstRefreshDone { false };

juce::File presetsFolderBelow (const juce::File& applicationDataFolder, const juce::String& productName)
{
    // An unusable base or an empty product name gives an empty file, which the rest of the class
    // takes as no preset folder; otherwise the result is base/Quenor/product/Presets.
    if (! Quenor::platform::isUsableBaseFolder (applicationDataFolder) || productName.isEmpty())
        return {};

    return resolveBelow (resolveBelow (resolveBelow (applicationDataFolder, "Quenor"), productName), "Presets");
}
} // namespace

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parametersToUse, const juce::String& name)
    : PresetManager (parametersToUse, name, Quenor::platform::userApplicationDataFolder())
{
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parametersToUse, const juce::String& name,
                              const juce::File& applicationDataFolder)
    : parameters (parametersToUse)
    , presetsRoot (presetsFolderBelow (applicationDataFolder, name))
    , productName (name)
{
    if (presetsRoot != juce::File())
    {
        for (const auto& folder :
             { presetsRoot, resolveBelow (presetsRoot, "Factory"), resolveBelow (presetsRoot, "User") })
            folder.createDirectory();

        // Leftover temporary files older than the default minute are cleared before any new write.
        removeStaleTemporaryFiles (presetsRoot);
    }

    // The embedded presets are written first and the shipped table is installed after, against the
    // same root.
    refreshEmbeddedPresets();
    installShippedPresets (presetsRoot,
                           std::vector<ShippedPresetRow> (kShippedPresetTable.begin(), kShippedPresetTable.end()));
}

juce::File PresetManager::findPresetFile (const juce::String& presetKey) const
{
    // Example: " \Lead.QUN " becomes "/Lead.QUN", then "/Lead" once the ending goes and "Lead"
    // once the slash goes, a bare name.
    auto key = presetKey.trim().replaceCharacter ('\\', '/');

    if (key.isEmpty() || presetsRoot == juce::File())
        return {};

    if (key.endsWithIgnoreCase (presetExtension))
        key = key.substring (0, key.lastIndexOfIgnoreCase (presetExtension)).trim();

    while (key.startsWithChar ('/'))
        key = key.substring (1);

    // ".." anywhere and ":" are refused before any path is built, keeping keys below the presets
    // folder.
    if (key.isEmpty() || key.contains ("..") || key.containsChar (':'))
        return {};

    if (! key.containsChar ('/'))
    {
        // A bare name: the user's own preset wins over a factory one of the same name.
        for (const auto* folder : { "User", "Factory" })
        {
            const auto file = resolveBelow (resolveBelow (presetsRoot, folder), key + presetExtension);

            if (Quenor::platform::isInsideFolder (file, presetsRoot) && Quenor::platform::isExistingFile (file))
                return file;
        }

        return {};
    }

    // Keys are case-insensitive; Linux file names are not.
    const auto file = findBelowIgnoringCase (presetsRoot, key + presetExtension);
    return Quenor::platform::isInsideFolder (file, presetsRoot) ? file : juce::File();
}

bool PresetManager::refreshEmbeddedPresets()
{
    bool expected = false;
    // The flag is claimed before presetsRoot is checked, so a manager without a folder still uses
    // up the first turn.
    const bool first = firstRefreshDone.compare_exchange_strong (expected, true);

    if (presetsRoot == juce::File())
        return false;

    if (! Quenor::platform::isExistingFolder (presetsRoot) && ! presetsRoot.createDirectory())
        return false;

    for (const auto* folder : { "Factory", "User" })
    {
        const auto child = resolveBelow (presetsRoot, folder);

        if (! Quenor::platform::isExistingFolder (child))
            child.createDirectory();
    }

    bool defaultOk = false;

    for (const auto& row : kShippedPresetTable)
    {
        const auto target = resolveBelow (presetsRoot, row.relativePath);
        // The first manager rewrites every row; later ones write only rows whose file is missing.
        const bool write = first || ! Quenor::platform::isExistingFile (target);
        const bool ok = writeEmbeddedPreset (row.resourceName, target, write);

        // A failed write counts as a failure even when an older file is still there.
        if (juce::String (row.relativePath).equalsIgnoreCase (defaultPresetPath))
            defaultOk = ok;
    }

    // Both the default's own write result and its presence on disk are required.
    return defaultOk && Quenor::platform::isExistingFile (resolveBelow (presetsRoot, defaultPresetPath));
}

bool PresetManager::writeEmbeddedPreset (const char* resourceName, const juce::File& target, bool write)
{
    using Quenor::platform::FileKind;
    const auto kind = Quenor::platform::fileKindOf (target);

    // Only regular files inside the presets folder are ever replaced.
    if (target.getFullPathName().isEmpty() || (kind != FileKind::missing && kind != FileKind::file)
        || ! Quenor::platform::isInsideFolder (target, presetsRoot))
        return false;

    // With write false an existing regular file is accepted unchanged, without looking up its
    // resource.
    if (! write && kind == FileKind::file)
        return true;

    int size = 0;
    const auto* bytes = lookupEmbeddedResource (resourceName, size);

    if (bytes == nullptr || size <= 0)
        return false;

    const auto folder = target.getParentDirectory();

    if (! Quenor::platform::isExistingFolder (folder) && ! folder.createDirectory())
        return false;

    // An existing file is checked for write access itself, a missing one through its folder.
    if (! (Quenor::platform::isExistingFile (target) ? target : folder).hasWriteAccess())
        return false;

    // The stream's status and the written bytes are both checked: a short write is a failure.
    return writeThroughTemporaryFile (target, bytes, (size_t) size, 8192)
        && fileContentEquals (target, bytes, (size_t) size);
}
} // namespace zel
