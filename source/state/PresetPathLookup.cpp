/*
 * Turns preset keys into files on case-sensitive file systems and screens stored keys.
 * findBelowIgnoringCase splits a key into steps and hands each to childIgnoringCase, which finds
 * the matching entry in the folder reached so far. isSafePresetKey only inspects the text and
 * touches no files.
 */
#include "state/PresetPathLookup.h"

#include "platform/FileAttributes.h"
#include "state/PresetFileIo.h"

namespace zel
{
namespace
{
juce::File childIgnoringCase (const juce::File& folder, const juce::String& name, bool wantFolder)
{
    const auto exact = resolveBelow (folder, name);
    const auto wanted = wantFolder ? Quenor::platform::FileKind::folder : Quenor::platform::FileKind::file;

    // An exact entry of the wanted kind is used without listing the folder. When the folder does
    // not exist there is nothing to scan, so the exact name is returned too.
    if (Quenor::platform::fileKindOf (exact) == wanted || ! Quenor::platform::isExistingFolder (folder))
        return exact;

    juce::File best;

    for (const auto& entry : juce::RangedDirectoryIterator (
             folder, false, "*", wantFolder ? juce::File::findDirectories : juce::File::findFiles,
             juce::File::FollowSymlinks::no))
    {
        const auto& candidate = entry.getFile();

        // Among several case-insensitive matches the smallest name by String comparison wins, so
        // the result does not depend on the order the directory is listed in.
        if (candidate.getFileName().equalsIgnoreCase (name)
            && (best == juce::File() || candidate.getFileName() < best.getFileName()))
            best = candidate;
    }

    return best != juce::File() ? best : exact;
}
} // namespace

juce::File findBelowIgnoringCase (const juce::File& folder, const juce::String& relativePath)
{
    if (folder.getFullPathName().isEmpty())
        return {};

    auto steps = juce::StringArray::fromTokens (relativePath, "/", "");
    steps.removeEmptyStrings();
    steps.removeString (".");

    if (steps.isEmpty())
        return folder;

    auto file = folder;

    // Every step but the last is looked up among folders and the last among files: for
    // "User/Lead.qun", "User" must be a folder and "Lead.qun" a file.
    for (int i = 0; i < steps.size(); ++i)
        file = childIgnoringCase (file, steps[i], i < steps.size() - 1);

    return file;
}

bool isSafePresetKey (const juce::String& key)
{
    if (key.length() > maxPresetKeyLength || key.contains ("..") || key.containsChar (':'))
        return false;

    const auto trimmed = key.trim();

    if (trimmed.startsWithChar ('/') || trimmed.startsWithChar ('\\'))
        return false;

    // Walks the untrimmed key, so a trailing tab or newline fails here even though trim hid it
    // from the slash test above.
    for (auto p = key.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;

    return true;
}
} // namespace zel
