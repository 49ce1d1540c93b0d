/*
 * Exercises the installer that copies the embedded factory presets into the user's presets folder
 * when a preset manager is built, along with the path helpers it relies on. Each test runs in a
 * throwaway home account with the plug-in's parameters. construct() builds a manager, which
 * installs or repairs the shipped files below root(). The helpers compare those files with the
 * embedded bytes and read the manifest of shipped paths. A later run uses that manifest to delete
 * presets that are no longer shipped, so several tests plant old manifest lines, links or blocking
 * files, build another manager, and check what was touched and whether the shared failure flag was
 * raised.
 */
#include "state/FactoryPresetInstaller.h"
#include "state/EmbeddedResources.h"
#include "state/PresetFileIo.h"
#include "state/PresetManager.h"
#include "support/ParameterHost.h"
#include "support/ScopedUserHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using zel::kShippedPresetTable;

/** A fresh user account with the plug-in's parameters, in which preset managers are built. */
class FactoryPresetInstallerTest : public ::testing::Test
{
protected:
    // Each call builds a new manager over the same parameters. The tests rely on that construction
    // to install or repair the shipped presets, so calling it again stands for a later launch.
    std::unique_ptr<zel::PresetManager> construct()
    {
        return std::make_unique<zel::PresetManager> (host.parameters, "ZEL");
    }

    // This is the presets folder of the scoped account, below which every shipped path and the
    // manifest are written.
    juce::File root() const { return account.presetsRoot(); }
    juce::File manifest() const { return root().getChildFile (zel::shippedPresetsManifestName); }

    static juce::String embedded (const char* resourceName)
    {
        int size = 0;
        const auto* bytes = zel::lookupEmbeddedResource (resourceName, size);
        return juce::String::fromUTF8 (bytes, size);
    }

    // This is true only when the whole file equals the resource's bytes, so a truncated or padded
    // copy fails too.
    static bool holdsEmbeddedBytes (const juce::File& file, const char* resourceName)
    {
        int size = 0;
        const auto* bytes = zel::lookupEmbeddedResource (resourceName, size);
        return zel::fileContentEquals (file, bytes, (size_t) size);
    }

    /** Every file below folder, hidden ones included. */
    static juce::Array<juce::File> allFilesBelow (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, true, "*");
    }

    // Walks the whole shipped table and returns false at the first path whose file is missing or
    // differs from its resource.
    bool everyShippedFileIsInPlace() const
    {
        for (const auto& row : kShippedPresetTable)
            if (! holdsEmbeddedBytes (root().getChildFile (row.relativePath), row.resourceName))
                return false;

        return true;
    }

    // Reads the manifest as one entry per line and drops blank lines, such as the empty one after
    // the final newline.
    juce::StringArray manifestLines() const
    {
        juce::StringArray lines;
        lines.addLines (manifest().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    // Creates the parent folder first, so tests can plant files in folders the installer never
    // made. ASSERT_TRUE in this void helper only returns from the helper; the test body carries on
    // after a failed write.
    static void writeText (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
    }

    // Declared before host, so by language rules the scoped home is built first and destroyed
    // last, around the parameters.
    zel::test::ScopedUserHome account;
    zel::test::ParameterHost host;
};

// A first launch creates one folder per category plus an empty User folder, then writes 160
// presets and a manifest listing each shipped path.
TEST_F (FactoryPresetInstallerTest, AFreshAccountGetsEveryFolderFileAndTheManifest)
{
    const auto manager = construct();
    EXPECT_EQ (manager->getPresetsRoot(), root());
    EXPECT_FALSE (zel::factoryPresetsUpdateFailed.load());

    juce::StringArray folders;

    for (const auto& folder : root().findChildFiles (juce::File::findDirectories, false))
        folders.add (folder.getFileName());

    // A case-sensitive sort makes the comparison independent of the order in which the file system
    // returns folders.
    folders.sort (false);
    EXPECT_EQ (folders,
               juce::StringArray ({ "Bass", "Chorus & Modulation", "Classics", "Creative", "Drums", "Factory",
                                    "Feedbackers", "Guitar", "Reverbs & Spaces", "Rhythmic", "Solo", "Sound Design",
                                    "Style Tour", "User", "Vocal", "Vocal FX" }));
    EXPECT_TRUE (allFilesBelow (root().getChildFile ("User")).isEmpty());

    // Nothing but the 160 presets and the manifest: no temporary file is left behind.
    const auto files = allFilesBelow (root());
    EXPECT_EQ (files.size(), 161);
    EXPECT_EQ (root().findChildFiles (juce::File::findFiles, true, "*.qun").size(), 160);

    for (const auto& folder : folders)
    {
        // There are 15 shipped folders: Factory holds 20 presets and each of the other 14 holds
        // 10, which gives 20 + 14 × 10 = 160. User stays empty.
        const auto expected = folder == "User" ? 0 : (folder == "Factory" ? 20 : 10);
        EXPECT_EQ (root().getChildFile (folder).findChildFiles (juce::File::findFiles, false, "*.qun").size(), expected)
            << folder;
    }

    EXPECT_TRUE (everyShippedFileIsInPlace());

    const auto text = manifest().loadFileAsString();
    // The manifest uses bare LF endings and ends with a newline after its last path.
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_TRUE (text.endsWith (".qun\n"));

    const auto lines = manifestLines();
    EXPECT_EQ (lines.size(), 160);
    auto sorted = lines;
    // Comparing the lines with a naturally sorted copy checks that the manifest is written in
    // sorted order.
    sorted.sortNatural();
    EXPECT_EQ (lines, sorted);

    for (const auto& row : kShippedPresetTable)
        EXPECT_TRUE (lines.contains (row.relativePath)) << row.relativePath;
}

// A new manager rewrites a shipped file whose contents were changed, as well as one that was
// deleted.
TEST_F (FactoryPresetInstallerTest, RestoresEditedAndDeletedFactoryFiles)
{
    construct();
    const auto defaultFile = root().getChildFile ("Factory/Default.qun");
    const auto dm2 = root().getChildFile ("Classics/07-DM-2.qun");
    writeText (defaultFile, "junk");
    ASSERT_TRUE (dm2.deleteFile());

    construct();
    EXPECT_TRUE (holdsEmbeddedBytes (defaultFile, "Default_qun"));
    EXPECT_TRUE (holdsEmbeddedBytes (dm2, "_07DM2_qun"));
    EXPECT_FALSE (zel::factoryPresetsUpdateFailed.load());
}

TEST_F (FactoryPresetInstallerTest, LaterManagersWriteOnlyMissingFilesInTheirFirstPass)
{
    const auto manager = construct(); // the module's first full rewrite has happened by now
    const auto defaultFile = root().getChildFile ("Factory/Default.qun");
    const auto dm2 = root().getChildFile ("Classics/07-DM-2.qun");
    writeText (defaultFile, "junk");
    ASSERT_TRUE (dm2.deleteFile());

    // Unlike a new construct, refreshEmbeddedPresets on the existing manager recreates only the
    // deleted file and leaves the edited Default alone.
    EXPECT_TRUE (manager->refreshEmbeddedPresets());
    EXPECT_EQ (defaultFile.loadFileAsString(), "junk");
    EXPECT_TRUE (holdsEmbeddedBytes (dm2, "_07DM2_qun"));
}

// Old manifest entries that are no longer shipped are deleted only when the normalised line is an
// acceptable path inside root. User paths, drive letters, parent steps and files in the home
// folder survive.
TEST_F (FactoryPresetInstallerTest, DeletesPresetsNoLongerShippedAndNothingElse)
{
    construct();
    const auto home = account.home();
    // A "~" line names a file inside the presets folder, never one in the home folder.
    const juce::File obsolete[] { root().getChildFile ("Classics/Old Preset.qun"),
                                  root().getChildFile ("Classics/Old2.qun"), zel::resolveBelow (root(), "~/x.qun") };
    const juce::File kept[] { root().getChildFile ("User/Mine.qun"), root().getChildFile ("C:/x.qun"),
                              home.getChildFile ("x.qun") };

    for (const auto& file : obsolete)
        writeText (file, "old");

    for (const auto& file : kept)
        writeText (file, "mine");

    // An older manifest, with every kind of line ending.
    writeText (manifest(),
               manifest().loadFileAsString()
                   + "Classics/Old Preset.qun\r\n\\Classics\\Old2.qun\rUser/Mine.qun\n"
                     "Factory/../User/Mine.qun\nC:/x.qun\n~/x.qun\n\n");

    // The old lines use CRLF, a lone CR, a leading backslash and backslash separators. They are
    // normalised before use, which is how \Classics\Old2.qun still reaches Classics/Old2.qun and
    // gets deleted.
    construct();

    for (const auto& file : obsolete)
        EXPECT_FALSE (file.exists()) << file.getFullPathName();

    for (const auto& file : kept)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();

    const auto lines = manifestLines();
    EXPECT_EQ (lines.size(), 160) << "the manifest is rewritten with the shipped paths only";
    EXPECT_FALSE (lines.contains ("Classics/Old Preset.qun"));
    EXPECT_FALSE (zel::factoryPresetsUpdateFailed.load());
}

// Links planted inside the presets folder must not let either writing or deleting reach files
// outside it.
TEST_F (FactoryPresetInstallerTest, LinksNeverLeadInstallationOutOfThePresetsFolder)
{
    construct();
    const auto outside = account.home().getChildFile ("outside");
    const auto victim = outside.getChildFile ("Old.qun");
    const auto linkedFile = outside.getChildFile ("Linked.qun");
    writeText (victim, "keep me");
    writeText (linkedFile, "keep me too");

    // An old category folder and an old preset that now link elsewhere, and a shipped folder
    // replaced by a link out of the presets folder.
    const auto classics = root().getChildFile ("Classics");
    ASSERT_TRUE (classics.deleteRecursively());
    // Classics now points at the outside folder, so both its shipped presets and the manifest's
    // Classics/Old.qun would resolve outside root.
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), classics.getFullPathName().toRawUTF8()), 0);
    // Gone.qun is a link to an outside file. Handling the obsolete entry must leave the link's
    // target intact.
    ASSERT_EQ (::symlink (linkedFile.getFullPathName().toRawUTF8(),
                          root().getChildFile ("Factory/Gone.qun").getFullPathName().toRawUTF8()),
               0);
    writeText (manifest(), manifest().loadFileAsString() + "Classics/Old.qun\nFactory/Gone.qun\n");

    construct();

    EXPECT_EQ (victim.loadFileAsString(), "keep me");
    EXPECT_EQ (linkedFile.loadFileAsString(), "keep me too");
    // Only the victim and the linked file are there, so none of the ten Classics presets landed
    // outside.
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "nothing written outside";
    EXPECT_TRUE (zel::factoryPresetsUpdateFailed.load()) << "the shipped files that could not be written count";
}

// A shipped folder that cannot be written fails the run. Obsolete files and the manifest then stay
// as they were until a later run succeeds.
TEST_F (FactoryPresetInstallerTest, ABlockedFolderLeavesTheOldStateUntilItIsFree)
{
    construct();
    const auto old = root().getChildFile ("Factory/Old.qun");
    writeText (old, "old");
    writeText (manifest(), manifest().loadFileAsString() + "Factory/Old.qun\n");
    const auto manifestBefore = manifest().loadFileAsString();

    // A regular file where the "Classics" folder belongs: its presets cannot be written.
    const auto classics = root().getChildFile ("Classics");
    ASSERT_TRUE (classics.deleteRecursively());
    writeText (classics, "blocker");

    construct();
    EXPECT_TRUE (zel::factoryPresetsUpdateFailed.load());
    EXPECT_TRUE (old.existsAsFile()) << "nothing is deleted after a failed write";
    EXPECT_EQ (manifest().loadFileAsString(), manifestBefore);
    // Shipped files in the other folders are still written, even though the run as a whole failed.
    EXPECT_TRUE (holdsEmbeddedBytes (root().getChildFile ("Factory/Default.qun"), "Default_qun"));

    // A failed write must not leave a temporary file behind anywhere below root.
    for (const auto& file : allFilesBelow (root()))
        EXPECT_FALSE (zel::isTemporaryFileName (file.getFileName())) << file.getFullPathName();

    // Once the blocker is gone, the next run succeeds. Only then is Factory/Old.qun deleted and
    // the manifest rewritten to the 160 shipped paths.
    ASSERT_TRUE (classics.deleteFile());
    construct();
    EXPECT_FALSE (zel::factoryPresetsUpdateFailed.load());
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (everyShippedFileIsInPlace());
    EXPECT_EQ (manifestLines().size(), 160);
}

TEST_F (FactoryPresetInstallerTest, AMissingResourceDeletesNothing)
{
    const auto other = account.home().getChildFile ("Other/Presets");
    std::vector<zel::ShippedPresetRow> list { { "Default_qun", "Factory/Default.qun" },
                                              { "Fat_Boy_qun", "Bass/Fat Boy.qun" } };
    ASSERT_EQ (zel::installShippedPresets (other, list).manifestWritten, true);
    const auto manifestBefore = other.getChildFile (zel::shippedPresetsManifestName).loadFileAsString();
    // The manifest is sorted, so Bass comes before Factory whatever the list order.
    EXPECT_EQ (manifestBefore, "Bass/Fat Boy.qun\nFactory/Default.qun\n");

    // Fat Boy is no longer shipped, and a new entry's bytes are missing.
    list = { { "Default_qun", "Factory/Default.qun" }, { "nope_qun", "Factory/Nope.qun" } };
    // Fat Boy has left the list, but nope_qun has no embedded bytes. The run therefore counts one
    // missing resource, deletes nothing and keeps the old manifest.
    const auto report = zel::installShippedPresets (other, list);
    EXPECT_EQ (report.missingResources, 1);
    EXPECT_EQ (report.writeFailures, 0);
    EXPECT_FALSE (report.manifestWritten);
    EXPECT_TRUE (zel::factoryPresetsUpdateFailed.load());
    EXPECT_TRUE (other.getChildFile ("Bass/Fat Boy.qun").existsAsFile());
    EXPECT_EQ (other.getChildFile (zel::shippedPresetsManifestName).loadFileAsString(), manifestBefore);

    // A row may name the source file instead of the resource.
    list = { { "default.qun", "Factory/Default.qun" } };
    // With nothing missing this time, the run deletes the no-longer-shipped Fat Boy and rewrites
    // the manifest.
    const auto byFile = zel::installShippedPresets (other, list);
    EXPECT_EQ (byFile.missingResources, 0);
    EXPECT_TRUE (byFile.manifestWritten);
    EXPECT_FALSE (other.getChildFile ("Bass/Fat Boy.qun").exists());
    // A successful run clears the shared failure flag; the flag is not only ever set.
    EXPECT_FALSE (zel::factoryPresetsUpdateFailed.load());
}

TEST_F (FactoryPresetInstallerTest, UnusableRootsAndPathsAreFailures)
{
    const std::vector<zel::ShippedPresetRow> one { { "Default_qun", "Factory/Default.qun" } };

    // An empty File and the filesystem root are both refused as presets roots. Each counts its
    // single row as one write failure, and /Factory/Default.qun is never created.
    for (const auto& unusable : { juce::File(), juce::File ("/") })
    {
        const auto report = zel::installShippedPresets (unusable, one);
        EXPECT_EQ (report.writeFailures, 1);
        EXPECT_EQ (report.missingResources + report.deleteFailures, 0);
        EXPECT_FALSE (report.manifestWritten);
        EXPECT_TRUE (zel::factoryPresetsUpdateFailed.load());
    }

    EXPECT_FALSE (juce::File ("/Factory/Default.qun").exists());

    const auto other = account.home().getChildFile ("Other/Presets");
    // Each row breaks a path rule: a User path, a file with no folder, a folder path, an escape
    // through .., and a drive letter. That makes five write failures.
    const std::vector<zel::ShippedPresetRow> badPaths {
        { "Default_qun", "User/Default.qun" },    { "Default_qun", "Default.qun" }, { "Default_qun", "Factory/" },
        { "Default_qun", "Factory/../../x.qun" }, { "Default_qun", "C:/x.qun" },
    };
    const auto report = zel::installShippedPresets (other, badPaths);
    EXPECT_EQ (report.writeFailures, 5);
    EXPECT_FALSE (report.manifestWritten);
    EXPECT_FALSE (other.getChildFile ("User/Default.qun").exists());
    // Other/x.qun is where Factory/../../x.qun would land, one level above the root.
    EXPECT_FALSE (account.home().getChildFile ("Other/x.qun").exists());
}

// Construction removes leftover temporary files only when they are old. A fresh one may belong to
// another instance that is still writing, and a user preset with temp in its name is not a
// temporary file.
TEST_F (FactoryPresetInstallerTest, RemovesOnlyStaleTemporaryFiles)
{
    construct();
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // Stale temporaries are removed wherever they sit below root, including inside User subfolders
    // and at the root itself.
    const juce::File stale[] { root().getChildFile ("Factory/.Default.qun.1a2b.zeltmp"),
                               root().getChildFile ("User/Live/.Lead.qun.77.zeltmp"),
                               root().getChildFile ("..Quenor-shipped-presets-v1.txt.9.zeltmp") };
    const auto young = root().getChildFile ("Classics/.Tape.qun.5.zeltmp");
    const auto usersOwn = root().getChildFile ("User/Echo_temp1a2b3c4d.qun");

    for (const auto& file : stale)
    {
        writeText (file, "half");
        // Backdating by an hour makes these count as stale; the young one keeps its current time.
        file.setLastModificationTime (hourAgo);
    }

    writeText (young, "being written");
    writeText (usersOwn, "a preset");

    construct();

    for (const auto& file : stale)
        EXPECT_FALSE (file.exists()) << file.getFullPathName();

    EXPECT_TRUE (young.existsAsFile()) << "another instance may still be writing it";
    EXPECT_TRUE (usersOwn.existsAsFile());
}

TEST_F (FactoryPresetInstallerTest, WritingAnEmbeddedPresetReportsEveryFailure)
{
    const auto manager = construct();
    const auto target = root().getChildFile ("Factory/Default.qun");
    writeText (target, "junk");

    // With overwrite false, an existing target counts as success without being written.
    EXPECT_TRUE (manager->writeEmbeddedPreset ("Default_qun", target, false));
    EXPECT_EQ (target.loadFileAsString(), "junk") << "an existing file is left alone unless asked";

    EXPECT_FALSE (manager->writeEmbeddedPreset ("nope_qun", target, true))
        << "an old file does not make a failed write good";
    // An empty resource name and an empty target File both fail before anything is written.
    EXPECT_FALSE (manager->writeEmbeddedPreset ("", target, true));
    EXPECT_FALSE (manager->writeEmbeddedPreset ("Default_qun", juce::File(), true));

    const auto blocker = root().getChildFile ("Blocked");
    writeText (blocker, "a file, not a folder");
    // The parent folder cannot be created because a regular file already has its name, so the
    // write fails.
    EXPECT_FALSE (manager->writeEmbeddedPreset ("Default_qun", blocker.getChildFile ("x.qun"), true));

    EXPECT_TRUE (manager->writeEmbeddedPreset ("Default_qun", target, true));
    EXPECT_TRUE (holdsEmbeddedBytes (target, "Default_qun"));

    for (const auto& file : allFilesBelow (root()))
        EXPECT_FALSE (zel::isTemporaryFileName (file.getFileName())) << file.getFullPathName();
}

TEST (PresetPaths, NormaliseAndAcceptOnlyShippedLookingPaths)
{
    const std::pair<const char*, const char*> normalised[] {
        { " \\Classics\\Old Preset.qun ", "Classics/Old Preset.qun" },
        { "//Factory//Default.qun", "Factory/Default.qun" },
        { "a///b", "a/b" },
        { "  ", "" },
    };

    for (const auto& [text, expected] : normalised)
        EXPECT_EQ (zel::normalisePresetPath (text), expected) << text;

    const std::pair<const char*, bool> acceptable[] {
        { "Factory/Default.qun", true }, { "Users/x.qun", true },    { "~/x.qun", true },
        { "Default.qun", false },        { "Factory/", false },      { "", false },
        { "Factory/../x.qun", false },   { "Bass/a..b.qun", false }, { "C:/x.qun", false },
        { "User/Mine.qun", false },      { "uSeR/Mine.qun", false },
    };

    for (const auto& [path, expected] : acceptable)
        EXPECT_EQ (zel::isAcceptablePresetPath (path), expected) << path;
}
} // namespace
