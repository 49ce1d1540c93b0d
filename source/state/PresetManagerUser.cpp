#include "state/PresetManager.h"

#include "platform/FileAttributes.h"
#include "platform/PathContainment.h"
#include "state/ParameterTreeXml.h"
#include "state/PresetFileIo.h"
#include "state/PresetPathLookup.h"

namespace zel
{
namespace
{
constexpr const char* presetExtension = ".qun";
constexpr const char* userFolderName = "User";
constexpr int maximumNameLength = 64;
constexpr size_t presetWriteBufferBytes = 32768;

bool hasPresetExtension (const juce::String& fileName)
{
    return fileName.endsWithIgnoreCase (presetExtension);
}

juce::String withoutPresetExtension (const juce::String& text)
{
    return text.substring (0, text.lastIndexOfIgnoreCase (presetExtension));
}

bool isInvalidName (const juce::String& name)
{
    return name.isEmpty() || name == "." || name == "..";
}

juce::String withoutTrailingDotsAndSpaces (juce::String text)
{
    while (text.endsWithChar ('.') || text.endsWithChar (' '))
        text = text.dropLastCharacters (1);

    return text.trim();
}

/** Windows refuses these as file names whatever follows the first dot; spaces before the dot are
    ignored there too. */
bool isReservedDeviceName (const juce::String& name)
{
    const auto stem = name.toUpperCase().upToFirstOccurrenceOf (".", false, false).trim();

    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;

    const auto last = stem.getLastCharacter();
    return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")) && last >= '1' && last <= '9';
}
} // namespace

juce::StringArray PresetManager::listPresets() const
{
    juce::StringArray keys;

    if (! Quenor::platform::isExistingFolder (presetsRoot))
        return keys;

    // Every file is looked at, so "Lead.QUN" is found on case-sensitive file systems too.
    for (const auto& entry :
         juce::RangedDirectoryIterator (presetsRoot, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();
        const auto fileName = file.getFileName();

        // Links that lead out of the folder and anything but a regular file are no presets.
        if (! hasPresetExtension (fileName) || isTemporaryFileName (fileName)
            || ! Quenor::platform::isExistingFile (file) || ! Quenor::platform::isInsideFolder (file, presetsRoot))
            continue;

        const auto key = withoutPresetExtension (file.getRelativePathFrom (presetsRoot).replaceCharacter ('\\', '/'));

        if (key.isNotEmpty() && key.containsChar ('/') && ! keys.contains (key))
            keys.add (key);
    }

    keys.sort (true);
    return keys;
}

juce::String PresetManager::sanitisePresetName (const juce::String& name)
{
    // Repeated until nothing changes: one pass can leave a ".qun" ending or a trailing dot behind
    // ("x.qun.qun"), and the editor's overwrite question must name the file the save writes.
    auto text = sanitiseOnce (name);
    for (int pass = 0; pass < 16; ++pass)
    {
        auto again = sanitiseOnce (text);
        if (again == text)
            break;
        text = again;
    }
    return text;
}

juce::String PresetManager::sanitiseOnce (const juce::String& name)
{
    auto text = name.trim();

    if (hasPresetExtension (text))
        text = text.dropLastCharacters (4).trim();

    if (text.isEmpty())
        return {};

    juce::String cleaned;
    bool previousWasSpace = false;

    // Unsafe characters become spaces and every run of white space one space.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        if (c < 32 || juce::String (R"("*/:<>?\|)").containsChar (c))
            c = ' ';

        const bool isSpace = juce::CharacterFunctions::isWhitespace (c);

        if (isSpace && previousWasSpace)
            continue;

        cleaned << juce::String::charToString (isSpace ? (juce::juce_wchar) ' ' : c);
        previousWasSpace = isSpace;
    }

    text = withoutTrailingDotsAndSpaces (cleaned.trim());

    if (isInvalidName (text))
        return {};

    if (text.length() > maximumNameLength)
        text = withoutTrailingDotsAndSpaces (text.substring (0, maximumNameLength).trim());

    if (isInvalidName (text) || isReservedDeviceName (text))
        return {};

    return text;
}

juce::File PresetManager::userPresetFile (const juce::String& name) const
{
    const auto safeName = sanitisePresetName (name);
    return safeName.isEmpty() ? juce::File() : resolvePresetKey (juce::String (userFolderName) + "/" + safeName);
}

juce::File PresetManager::resolvePresetKey (const juce::String& presetKey) const
{
    auto key = presetKey.trim();

    if (key.isEmpty() || presetsRoot == juce::File())
        return {};

    if (hasPresetExtension (key))
        key = withoutPresetExtension (key);

    key = key.replaceCharacter ('\\', '/');

    while (key.startsWithChar ('/'))
        key = key.substring (1);

    if (key.contains ("..") || key.containsChar (':') || ! key.containsChar ('/'))
        return {};

    // Keys are case-insensitive, so "USER/Lead" reaches the same file as "User/Lead".
    const auto file = findBelowIgnoringCase (presetsRoot, key + presetExtension);
    return Quenor::platform::isInsideFolder (file, presetsRoot) ? file : juce::File();
}

PresetResult PresetManager::saveUserPreset (const juce::String& name, juce::String& savedKey, juce::String& savedPath)
{
    savedKey.clear();
    savedPath.clear();

    const auto safeName = sanitisePresetName (name);

    if (safeName.isEmpty())
        return { PresetResult::invalidName, "Preset name cannot be empty." };

    const auto file = resolvePresetKey (juce::String (userFolderName) + "/" + safeName);

    if (file.getFullPathName().isEmpty())
        return { PresetResult::invalidName, "Invalid user preset path." };

    const auto result = writePresetFile (file);

    if (! result.succeeded())
        return result;

    if (Quenor::platform::isExistingFile (file) && file.getSize() > 0)
    {
        // The key names the file as it is on disk, which may differ in letter case from the
        // typed name when an existing preset was replaced.
        savedKey = withoutPresetExtension (file.getRelativePathFrom (presetsRoot).replaceCharacter ('\\', '/'));
        savedPath = file.getFullPathName();
        return {};
    }

    return { PresetResult::replaceFailed, "We couldn't save your preset. Please try again." };
}

bool PresetManager::deleteUserPreset (const juce::String& presetKey)
{
    if (! presetKey.startsWithIgnoreCase (juce::String (userFolderName) + "/"))
        return false;

    const auto file = resolvePresetKey (presetKey);

    if (file.getFullPathName().isEmpty()
        || ! Quenor::platform::isInsideFolder (file, resolveBelow (presetsRoot, userFolderName)))
        return false;

    return Quenor::platform::isExistingFile (file) && file.deleteFile();
}

PresetResult PresetManager::checkPresetTarget (const juce::File& file) const
{
    const auto folder = file.getParentDirectory();

    // A regular file where the folder should be makes creation fail as well.
    if (! Quenor::platform::isExistingFolder (folder)
        && (folder.createDirectory().failed() || ! Quenor::platform::isExistingFolder (folder)))
        return { PresetResult::parentFolderFailed, "Failed to create preset parent directory." };

    if ((Quenor::platform::isExistingFile (file) ? file : folder).hasWriteAccess())
        return {};

    return { PresetResult::writeAccessDenied, "Write access denied for preset target." };
}

PresetResult PresetManager::writePresetFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! Quenor::platform::isInsideFolder (file, presetsRoot))
        return { PresetResult::invalidName, "Invalid user preset path." };

    if (const auto check = checkPresetTarget (file); ! check.succeeded())
        return check;

    // Only a regular file is ever replaced: a FIFO or device of that name stays, as a folder does.
    if (Quenor::platform::fileKindOf (file) == Quenor::platform::FileKind::other)
        return { PresetResult::replaceFailed, "Failed to replace preset target with temporary file." };

    auto state = parameters.copyState();
    state.setProperty (treeXml::dampDirectionVersion, 1, nullptr);
    state.removeProperty (treeXml::isStateA, nullptr);

    const auto xml = state.createXml();

    if (xml == nullptr)
        return { PresetResult::serialiseFailed, "Could not serialise preset state." };

    // The temporary name ends in ".zeltmp", so a leftover is never listed as a preset; the
    // TemporaryFile deletes it on every return.
    juce::TemporaryFile temporary (file, temporaryFileBeside (file));

    {
        juce::FileOutputStream out (temporary.getFile(), presetWriteBufferBytes);

        if (! out.openedOk())
            return { PresetResult::temporaryOpenFailed, "Failed to open temporary preset file." };

        xml->writeTo (out);
        out.flush();

        if (out.getStatus().failed())
            return { PresetResult::temporaryWriteFailed, "Failed while writing temporary preset file." };
    }

    // An existing target is replaced by a rename, so it is never missing in between.
    if (! temporary.overwriteTargetFileWithTemporary())
        return { PresetResult::replaceFailed, "Failed to replace preset target with temporary file." };

    if (Quenor::platform::isExistingFile (file) && file.getSize() > 0)
        return {};

    return { PresetResult::replaceFailed, "Preset file missing after commit." };
}
} // namespace zel
