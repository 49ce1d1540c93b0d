/*
 * Copies the embedded factory presets named by the rows into a preset folder. It then deletes
 * presets that the previous manifest recorded but the current list no longer ships, and finally
 * rewrites the manifest. Each stage runs only when the stage before it had no failures. A scoped
 * publisher stores the overall failure flag on every exit. Every path is normalised and screened
 * before any file below the root is touched.
 */
#include "state/FactoryPresetInstaller.h"

#include "platform/FileAttributes.h"
#include "platform/PathContainment.h"
#include "platform/PlatformFolders.h"
#include "platform/Utf8.h"
#include "state/EmbeddedResources.h"
#include "state/PresetFileIo.h"

namespace zel
{
namespace
{
/** Publishes the report's verdict however the installation is left, an exception included. */
struct UpdateFlagPublisher
{
    const ShippedPresetsReport& report;

    ~UpdateFlagPublisher()
    {
        // A manifest that was not written counts as failure, so every early return, the unusable
        // root included, sets the flag.
        factoryPresetsUpdateFailed.store (report.missingResources > 0 || report.writeFailures > 0
                                          || report.deleteFailures > 0 || ! report.manifestWritten);
    }
};

const char* findShippedBytes (const char* resourceName, int& size)
{
    if (const auto* bytes = lookupEmbeddedResource (resourceName, size))
        return bytes;

    // A row may name its source file instead of its resource.
    const auto byFileName = embeddedResourceNameForFile (juce::String::fromUTF8 (resourceName));
    return byFileName.isEmpty() ? nullptr : lookupEmbeddedResource (byFileName.toRawUTF8(), size);
}

bool writeShippedFile (const juce::File& target, const char* bytes, int size)
{
    const auto folder = target.getParentDirectory();
    const auto kind = Quenor::platform::fileKindOf (target);

    // Only a regular file is ever replaced.
    if (kind == Quenor::platform::FileKind::folder || kind == Quenor::platform::FileKind::other)
        return false;

    if (! Quenor::platform::isExistingFolder (folder) && ! folder.createDirectory())
        return false;

    // The write counts only when the file reads back with the same size and bytes, so a short or
    // corrupted write is reported as a failure.
    return folder.hasWriteAccess() && writeThroughTemporaryFile (target, bytes, (size_t) size, 32768)
        && Quenor::platform::isExistingFile (target) && target.getSize() == size
        && fileContentEquals (target, bytes, (size_t) size);
}

/** The manifest's lines; none when it is missing, unreadable or not text, so a damaged manifest
    retires nothing. */
juce::StringArray readManifest (const juce::File& manifest)
{
    // Far above the few kilobytes a manifest of every shipped preset takes.
    constexpr size_t maximumManifestBytes = 1 << 20;
    juce::MemoryBlock bytes;
    juce::StringArray lines;

    if (Quenor::platform::readRegularFile (manifest, maximumManifestBytes, bytes)
        && Quenor::platform::isValidUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize()))
        lines.addLines (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));

    return lines;
}

bool isUsableRoot (const juce::File& root)
{
    if (! Quenor::platform::isUsableBaseFolder (root))
        return false;

    if (! Quenor::platform::isExistingFolder (root) && ! root.createDirectory())
        return false;

    return root.hasWriteAccess();
}
} // namespace

juce::String normalisePresetPath (const juce::String& text)
{
    // Example: " \Factory\\Pads/Warm.preset" becomes "Factory/Pads/Warm.preset": the text is
    // trimmed, backslashes become slashes, leading slashes go and doubled slashes collapse.
    auto path = text.trim().replaceCharacter ('\\', '/');

    while (path.startsWithChar ('/'))
        path = path.substring (1);

    while (path.contains ("//"))
        path = path.replace ("//", "/");

    return path;
}

bool isAcceptablePresetPath (const juce::String& normalisedPath)
{
    // A path must name a file inside at least one subfolder, contain no ".." or colon, and not lie
    // under User/, so installs and deletions stay out of the user's presets.
    return normalisedPath.isNotEmpty() && normalisedPath.containsChar ('/') && ! normalisedPath.endsWithChar ('/')
        && ! normalisedPath.contains ("..") && ! normalisedPath.containsChar (':')
        && ! normalisedPath.startsWithIgnoreCase ("User/");
}

ShippedPresetsReport installShippedPresets (const juce::File& root, const std::vector<ShippedPresetRow>& list)
{
    ShippedPresetsReport report;
    // Declared before the first return, so its destructor publishes whatever the report holds at
    // that point.
    const UpdateFlagPublisher publisher { report };

    if (! isUsableRoot (root))
    {
        report.writeFailures = 1;
        return report;
    }

    const auto manifest = resolveBelow (root, shippedPresetsManifestName);
    juce::StringArray previous, shipped;

    // A manifest path that resolves outside the root is not read, which leaves nothing to retire.
    if (Quenor::platform::isInsideFolder (manifest, root))
        previous = readManifest (manifest);

    for (const auto& entry : list)
    {
        const auto path = normalisePresetPath (juce::String::fromUTF8 (entry.relativePath));

        if (! isAcceptablePresetPath (path))
        {
            ++report.writeFailures;
            continue;
        }

        shipped.addIfNotAlreadyThere (path);

        int size = 0;
        const auto* bytes = findShippedBytes (entry.resourceName, size);

        if (bytes == nullptr || size < 1)
        {
            ++report.missingResources;
            continue;
        }

        const auto target = resolveBelow (root, path);

        // A file that already holds the same bytes is left alone, so reinstalling an unchanged set
        // writes nothing.
        if (! Quenor::platform::isInsideFolder (target, root))
            ++report.writeFailures;
        else if (! fileContentEquals (target, bytes, (size_t) size) && ! writeShippedFile (target, bytes, size))
            ++report.writeFailures;
    }

    // Only a complete installation may retire old presets and record the new set; otherwise the
    // next construction finds the old manifest and tries again.
    if (report.missingResources > 0 || report.writeFailures > 0)
        return report;

    // Each recorded path the list no longer ships is deleted when it is still an existing file
    // below the root; a file already gone is not a failure.
    for (const auto& line : previous)
    {
        const auto path = normalisePresetPath (line);

        if (! isAcceptablePresetPath (path) || shipped.contains (path))
            continue;

        const auto target = resolveBelow (root, path);

        if (Quenor::platform::isInsideFolder (target, root) && Quenor::platform::isExistingFile (target)
            && ! target.deleteFile())
            ++report.deleteFailures;
    }

    if (report.deleteFailures > 0)
        return report;

    // Sorting and the trailing newline make the same set always produce the same manifest text.
    shipped.sortNatural();
    const auto text = shipped.joinIntoString ("\n") + "\n";
    report.manifestWritten = writeFileAtomically (manifest, text.toRawUTF8(), text.getNumBytesAsUTF8());

    // A failed manifest write also counts as a write failure, alongside manifestWritten staying
    // false.
    if (! report.manifestWritten)
        ++report.writeFailures;

    return report;
}
} // namespace zel
