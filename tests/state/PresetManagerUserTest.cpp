/*
 * Covers the user-facing side of the preset manager: turning typed names into safe file names,
 * saving the live state as a user preset, resolving and listing keys without regard to letter
 * case, deleting only user presets, and keeping links to outside files and special files out of
 * reach. Tests inspect the real files under a temporary home. filesBelow and temporaryFilesBelow
 * take snapshots, so a test can prove that a failed save wrote nothing and left no temporary file
 * behind. Save results carry a numeric code and a message, with 0 for success.
 */
#include "parameters/ParameterIds.h"
#include "state/ParameterTreeXml.h"
#include "state/PresetFileIo.h"
#include "state/PresetManager.h"
#include "support/ParameterHost.h"
#include "support/ScopedUserHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using zel::PresetManager;

/** Every file below folder, hidden ones included, as paths relative to it. */
std::set<juce::String> filesBelow (const juce::File& folder)
{
    std::set<juce::String> paths;

    // Searches recursively, for files only; paths are relative to folder, so snapshots compare
    // wherever the temporary home lives.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        paths.insert (entry.getFile().getRelativePathFrom (folder));

    return paths;
}

std::set<juce::String> temporaryFilesBelow (const juce::File& folder)
{
    std::set<juce::String> paths;

    for (const auto& path : filesBelow (folder))
        if (zel::isTemporaryFileName (juce::File::createFileWithoutCheckingPath (path).getFileName()))
            paths.insert (path);

    return paths;
}

class PresetManagerUserTest : public ::testing::Test
{
protected:
    juce::File at (const char* relativePath) const { return root.getChildFile (relativePath); }

    void put (const char* relativePath, const char* text = "x") const
    {
        // Creates the parent folder first, so nested paths can be put in one call; the default
        // content "x" serves tests that only resolve, list or delete.
        ASSERT_TRUE (at (relativePath).getParentDirectory().createDirectory());
        ASSERT_TRUE (at (relativePath).replaceWithText (text));
    }

    zel::test::ScopedUserHome account;
    zel::test::ParameterHost host;
    PresetManager manager { host.parameters, "ZEL" };
    juce::File root = manager.getPresetsRoot();
};

TEST (PresetNameSanitising, MakesNamesSafeOnEveryPlatform)
{
    const juce::String seventyLetters = juce::String::repeatedString ("abcdefghij", 7);
    const juce::String sixtyFourLetters = seventyLetters.substring (0, 64);

    // Rules the cases show: .qun endings (repeatedly) and trailing dots and spaces go. Characters
    // illegal in Windows names become spaces and runs of spaces collapse, so a/b:c becomes "a b
    // c". Reserved device names come back empty, with or without an extension, while COM0, COM10
    // and CONSOLE are ordinary names. Length is cut to 64 characters, not bytes, and trailing
    // spaces are trimmed again after the cut: 63 a's plus " bcd" cut to 63 a's and a space, then
    // to 63 a's.
    const std::pair<juce::String, juce::String> cases[] {
        { "Lead", "Lead" },
        { "  My  Echo .qun ", "My Echo" },
        { "x.qun.qun", "x" },
        { "x.qun.", "x" },
        { "x. .qun", "x" },
        { "Echo.QUN", "Echo" },
        { "a/b:c", "a b c" },
        { R"(q"*<>?\|z)", "q z" },
        { "name...", "name" },
        { "...", "" },
        { ".", "" },
        { "   ", "" },
        { ".qun", "" },
        { "tab\there", "tab here" },
        { "line\r\nbreak", "line break" },
        { "\x01\x02x", "x" },
        { "con", "" },
        { "Con.x", "" },
        { "COM1", "" },
        { "lpt9.preset", "" },
        { "nul", "" },
        { "AUX.qun", "" },
        { "con .x", "" }, // Windows ignores the space before the dot as well
        { "COM0", "COM0" },
        { "COM10", "COM10" },
        { "CONSOLE", "CONSOLE" },
        { "../x", ".. x" },
        { seventyLetters, sixtyFourLetters },
        { sixtyFourLetters + " .x", sixtyFourLetters },
        { juce::String::repeatedString ("a", 63) + " bcd", juce::String::repeatedString ("a", 63) },
        { juce::String::fromUTF8 ("\xc3\xa9") + seventyLetters,
          juce::String::fromUTF8 ("\xc3\xa9") + seventyLetters.substring (0, 63) },
    };

    for (const auto& [name, expected] : cases)
    {
        const auto safe = PresetManager::sanitisePresetName (name);
        EXPECT_EQ (safe, expected) << "'" << name << "'";
        // Sanitising is idempotent: a sanitised name passes through unchanged.
        EXPECT_EQ (PresetManager::sanitisePresetName (safe), safe) << "'" << name << "' sanitised twice";
        EXPECT_LE (safe.length(), 64);
    }
}

TEST_F (PresetManagerUserTest, SaveGivesTheCodeMessageKeyAndFileOfTheNameTable)
{
    struct Case
    {
        juce::String name;
        int code;
        const char* message;
        juce::String key; // empty: nothing is written
    };

    const auto seventyLetters = juce::String::repeatedString ("L", 70);
    // Code 1 with the empty-name message covers names that sanitise to nothing, reserved names
    // included; names with ".." get the invalid-path message. Each success key is User/ plus the
    // sanitised name.
    const Case cases[] {
        { "Lead", 0, "", "User/Lead" },
        { "a/b:c", 0, "", "User/a b c" },
        { seventyLetters, 0, "", "User/" + seventyLetters.substring (0, 64) },
        { "   ", 1, "Preset name cannot be empty.", "" },
        { "con", 1, "Preset name cannot be empty.", "" },
        { "COM7.preset", 1, "Preset name cannot be empty.", "" },
        { "../x", 1, "Invalid user preset path.", "" },
        { "a..b", 1, "Invalid user preset path.", "" },
    };

    for (const auto& c : cases)
    {
        const auto before = filesBelow (account.home());
        // Seeded with "stale" to show that a failed save clears both outputs rather than leaving
        // them as they were.
        juce::String key = "stale", path = "stale";
        const auto result = manager.saveUserPreset (c.name, key, path);

        EXPECT_EQ (result.code, c.code) << c.name;
        EXPECT_EQ (result.message, c.message) << c.name;
        EXPECT_EQ (key, c.key) << c.name;

        if (c.key.isEmpty())
        {
            EXPECT_EQ (path, "") << c.name;
            EXPECT_EQ (filesBelow (account.home()), before) << "no file anywhere for " << c.name;
        }
        else
        {
            const auto file = root.getChildFile (c.key + ".qun");
            EXPECT_EQ (path, file.getFullPathName()) << c.name;
            EXPECT_TRUE (file.existsAsFile()) << c.name;
            // Exactly one new file anywhere under the home, so no temporary file or stray folder
            // survives a success.
            EXPECT_EQ (filesBelow (account.home()).size(), before.size() + 1) << "one new file for " << c.name;
        }
    }

    EXPECT_TRUE (temporaryFilesBelow (root).empty());
}

TEST_F (PresetManagerUserTest, WritesTheWholeLiveStateIncludingBypassWithCrLfLines)
{
    host.setPlain (zel::ids::bypassOn, 1.0f);
    host.setPlain (zel::ids::delayFeedback, 77.0f);
    // A marker on the live tree, used to check that the saved file leaves it out while the tree
    // keeps it.
    host.parameters.state.setProperty (zel::treeXml::isStateA, true, nullptr);

    juce::String key, path;
    ASSERT_EQ (manager.saveUserPreset ("Form", key, path).code, 0);

    const auto text = juce::File (path).loadFileAsString();
    // Saved files use the same declaration and CR LF lines that the load tests write.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Once every CR LF pair is removed, no lone LF or CR may remain.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends in CR LF";
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\r'), -1);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZELParamsV2");
    EXPECT_EQ (xml->getIntAttribute (zel::treeXml::dampDirectionVersion), 1);
    EXPECT_FALSE (xml->hasAttribute (zel::treeXml::isStateA));
    // One PARAM per parameter and, with the id set below, each id exactly once.
    EXPECT_EQ (xml->getNumChildElements(), zel::ids::numParameters);

    std::set<juce::String> ids;

    for (auto* param : xml->getChildIterator())
    {
        EXPECT_EQ (param->getTagName(), zel::treeXml::param);
        ids.insert (param->getStringAttribute (zel::treeXml::id));
    }

    EXPECT_EQ (ids.size(), (size_t) zel::ids::numParameters);
    auto* bypass = xml->getChildByAttribute (zel::treeXml::id, zel::ids::bypassOn);
    ASSERT_NE (bypass, nullptr);
    // Bypass is written, even though loading never applies it.
    EXPECT_EQ (bypass->getDoubleAttribute (zel::treeXml::value), 1.0);
    EXPECT_EQ (
        xml->getChildByAttribute (zel::treeXml::id, zel::ids::delayFeedback)->getDoubleAttribute (zel::treeXml::value),
        77.0);

    // The live tree itself keeps its marker.
    EXPECT_TRUE (host.parameters.state.hasProperty (zel::treeXml::isStateA));
}

TEST_F (PresetManagerUserTest, ABlockedUserFolderFailsWithCode2AndLeavesNothingBehind)
{
    // A regular file where the folder should be; permissions would not stop a root user.
    ASSERT_TRUE (at ("User").deleteRecursively());
    put ("User", "old content");

    juce::String key = "stale", path = "stale";
    const auto result = manager.saveUserPreset ("Lead", key, path);

    // Code 2 and cleared outputs, while the blocking file keeps its content.
    EXPECT_EQ (result.code, 2);
    EXPECT_EQ (result.message, "Failed to create preset parent directory.");
    EXPECT_EQ (key, "");
    EXPECT_EQ (path, "");
    EXPECT_EQ (at ("User").loadFileAsString(), "old content");
    EXPECT_TRUE (temporaryFilesBelow (root).empty());
}

TEST_F (PresetManagerUserTest, AFailedReplaceKeepsTheTargetAndRemovesTheTemporaryFile)
{
    // A folder in the way of the target cannot be replaced by a file.
    put ("User/Blocked.qun/inside.txt");

    // A folder occupies the target path, so the write fails at the replace step with code 6 and
    // the folder remains.
    const auto result = manager.writePresetFile (at ("User/Blocked.qun"));

    EXPECT_EQ (result.code, 6);
    EXPECT_EQ (result.message, "Failed to replace preset target with temporary file.");
    EXPECT_TRUE (at ("User/Blocked.qun").isDirectory());
    EXPECT_TRUE (temporaryFilesBelow (root).empty());
}

TEST_F (PresetManagerUserTest, SavingAgainNeverLeavesThePresetMissing)
{
    juce::String key, path;
    ASSERT_EQ (manager.saveUserPreset ("Lead", key, path).code, 0);
    const juce::File preset (path);

    std::atomic<bool> stop { false };
    std::atomic<int> missing { 0 }, looks { 0 };
    // A second thread checks in a tight loop that the preset exists while the main thread saves
    // over it 40 times; a single miss means a save exposed a moment with no file.
    std::thread watcher (
        [&]
        {
            while (! stop.load())
            {
                if (! preset.existsAsFile())
                    ++missing;

                ++looks;
            }
        });

    for (int i = 0; i < 40; ++i)
    {
        host.setPlain (zel::ids::delayFeedback, (float) i);
        ASSERT_EQ (manager.saveUserPreset ("Lead", key, path).code, 0);
    }

    stop = true;
    watcher.join();

    // At least one look happened, so zero misses carries weight.
    EXPECT_GT (looks.load(), 0);
    EXPECT_EQ (missing.load(), 0);
    const auto xml = juce::parseXML (preset);
    ASSERT_NE (xml, nullptr);
    // The last save, with feedback 39, is what remains on disk.
    EXPECT_EQ (
        xml->getChildByAttribute (zel::treeXml::id, zel::ids::delayFeedback)->getDoubleAttribute (zel::treeXml::value),
        39.0);
    EXPECT_TRUE (temporaryFilesBelow (root).empty());
}

TEST_F (PresetManagerUserTest, ListsEveryKeyIgnoringTheCaseOfTheEndingButNoTemporaryFiles)
{
    juce::String key, path;
    ASSERT_EQ (manager.saveUserPreset ("Lead", key, path).code, 0);
    // A preset directly in the root has no folder and is not listed as a key.
    put ("x.qun");
    put ("bass/a.qun");
    put ("Bass/b.qun");
    put ("User/Upper.QUN");
    put ("User/Live/Deep.qun");
    put ("User/notes.txt");

    // A write that was interrupted leaves its temporary file beside the target.
    const auto leftover = zel::temporaryFileBeside (at ("User/Lead.qun"));
    ASSERT_TRUE (leftover.replaceWithText ("half a preset"));

    const auto keys = manager.listPresets();

    for (const auto* expected : { "User/Lead", "User/Upper", "User/Live/Deep", "Factory/Default", "Bass/Fat Boy" })
        EXPECT_TRUE (keys.contains (expected)) << expected;

    EXPECT_FALSE (keys.contains ("x"));
    // 160 installed presets plus the five added here: User/Lead, User/Upper, User/Live/Deep,
    // bass/a and Bass/b.
    EXPECT_EQ (keys.size(), 160 + 5) << keys.joinIntoString (", ");

    for (const auto& k : keys)
    {
        EXPECT_TRUE (k.containsChar ('/')) << k;
        EXPECT_FALSE (k.containsIgnoreCase ("zeltmp")) << k;
        EXPECT_FALSE (k.endsWithIgnoreCase (".qun")) << k;
    }

    // Strictly increasing in case-insensitive order, so two keys that differ only in case would
    // also fail this check.
    for (int i = 1; i < keys.size(); ++i)
        EXPECT_LT (keys[i - 1].compareIgnoreCase (keys[i]), 0) << keys[i - 1] << " / " << keys[i];

    // "bass/a" and "Bass/b" sort together, whatever the case of their folders.
    EXPECT_EQ (keys.indexOf ("Bass/b"), keys.indexOf ("bass/a") + 1);
}

TEST_F (PresetManagerUserTest, ResolvesKeysIgnoringLetterCase)
{
    put ("User/Lead.qun");
    put ("User/Upper.QUN");

    // Each segment is matched against existing names ignoring case and keeps the spelling on disk.
    // A name not there yet keeps the spelling given, and empty or "." segments are dropped. Unlike
    // findPresetFile, a bare name without a folder resolves to nothing.
    const std::pair<const char*, const char*> cases[] {
        { "User/Lead", "User/Lead.qun" },
        { "User/Lead.QUN", "User/Lead.qun" },
        { "USER/Lead", "User/Lead.qun" },
        { "user/lead", "User/Lead.qun" },
        { " \\User\\Lead ", "User/Lead.qun" },
        { "User/Upper", "User/Upper.QUN" },
        { "User//./New", "User/New.qun" }, // not there yet: the name as given
        { "Factory/default", "Factory/Default.qun" },
        { "Lead", "" }, // a bare name is refused
        { "user/../Factory/Default", "" },
        { "C:/x", "" },
        { "", "" },
    };

    for (const auto& [key, expected] : cases)
        EXPECT_EQ (manager.resolvePresetKey (key), juce::String (expected).isEmpty() ? juce::File() : at (expected))
            << "'" << key << "'";

    // userPresetFile maps a typed name to its file in User, matching an existing file in any
    // letter case and giving no file for a reserved name.
    EXPECT_EQ (manager.userPresetFile ("lead"), at ("User/Lead.qun")) << "the editor asks before replacing it";
    EXPECT_EQ (manager.userPresetFile ("New"), at ("User/New.qun"));
    EXPECT_EQ (manager.userPresetFile ("con"), juce::File());
}

TEST_F (PresetManagerUserTest, SavingANameInOtherLetterCaseReplacesTheExistingPreset)
{
    put ("User/Lead.qun");

    juce::String key, path;
    // Saving under another case reuses the existing file, key and path, and User still holds one
    // file.
    ASSERT_EQ (manager.saveUserPreset ("LEAD", key, path).code, 0);

    EXPECT_EQ (key, "User/Lead");
    EXPECT_EQ (path, at ("User/Lead.qun").getFullPathName());
    EXPECT_TRUE (at ("User/Lead.qun").loadFileAsString().contains ("ZELParamsV2"));
    EXPECT_EQ (filesBelow (at ("User")).size(), 1u);
}

TEST_F (PresetManagerUserTest, DeletesOnlyUserPresets)
{
    put ("User/Lead.qun");
    put ("User/Upper.QUN");
    put ("User/Live/Deep.qun");
    const auto factoryDefault = at ("Factory/Default.qun");
    ASSERT_TRUE (factoryDefault.existsAsFile());

    // Refused: anything outside User or climbing out of it, bare names, missing files, the folder
    // itself, a key with a leading slash, and a subfolder.
    for (const auto* refused : { "Factory/Default", "user/../Factory/Default", "User/../Factory/Default", "Default",
                                 "Bass/Fat Boy", "User/Missing", "User/", "/User/Lead", "User/Live" })
        EXPECT_FALSE (manager.deleteUserPreset (refused)) << refused;

    EXPECT_TRUE (factoryDefault.existsAsFile());
    EXPECT_TRUE (at ("Bass/Fat Boy.qun").existsAsFile());
    EXPECT_TRUE (at ("User/Lead.qun").existsAsFile());

    EXPECT_TRUE (manager.deleteUserPreset ("USER/Lead"));
    EXPECT_FALSE (at ("User/Lead.qun").exists());
    EXPECT_TRUE (manager.deleteUserPreset ("User/upper"));
    EXPECT_FALSE (at ("User/Upper.QUN").exists());
    // Folder names and the ending match in any case.
    EXPECT_TRUE (manager.deleteUserPreset ("user/live/deep.qun"));
    EXPECT_FALSE (at ("User/Live/Deep.qun").exists());
    // A second delete finds nothing and returns false.
    EXPECT_FALSE (manager.deleteUserPreset ("User/Lead")) << "already gone";
}
/** Links and special files that other programs (or an attacker) put into the User folder. */
class PresetFolderLinksTest : public PresetManagerUserTest
{
protected:
    PresetFolderLinksTest()
    {
        // A folder outside the presets tree holding one file, plus two links inside User: one to
        // that folder, and one to the file under a preset name.
        outside.createDirectory();
        victim.replaceWithText ("outside");
        link (outside, at ("User/link"));
        link (victim, at ("User/Linked.qun"));
    }

    // Removes the outside folder, which lies beyond the temporary home.
    ~PresetFolderLinksTest() override { outside.deleteRecursively(); }

    static void link (const juce::File& target, const juce::File& at)
    {
        // POSIX symlink takes the target first, then the path of the new link.
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    // createTempFile only picks an unused name; the constructor creates the folder.
    juce::File outside = juce::File::createTempFile ("zel-outside");
    juce::File victim = outside.getChildFile ("victim.qun");
};

TEST_F (PresetFolderLinksTest, NothingOutsideIsListedDeletedOrWritten)
{
    put ("User/Mine.qun");
    const auto keys = manager.listPresets();
    EXPECT_TRUE (keys.contains ("User/Mine"));
    // No preset reached through either link is listed.
    EXPECT_FALSE (keys.contains ("User/link/victim"));
    EXPECT_FALSE (keys.contains ("User/Linked"));

    for (const auto* key : { "User/link/victim", "User/Linked", "USER/LINK/VICTIM" })
    {
        EXPECT_FALSE (manager.deleteUserPreset (key)) << key;
        EXPECT_EQ (manager.findPresetFile (key), juce::File()) << key;
        EXPECT_EQ (manager.resolvePresetKey (key), juce::File()) << key;
    }

    EXPECT_EQ (victim.loadFileAsString(), "outside");

    juce::String key, path;
    // Saving under the file link's name and writing through the folder link, to an existing or a
    // new file, are all refused with invalidName.
    EXPECT_EQ (manager.saveUserPreset ("Linked", key, path).code, zel::PresetResult::invalidName);
    EXPECT_EQ (manager.writePresetFile (at ("User/link/victim.qun")).code, zel::PresetResult::invalidName);
    EXPECT_EQ (manager.writePresetFile (at ("User/link/new.qun")).code, zel::PresetResult::invalidName);
    EXPECT_EQ (victim.loadFileAsString(), "outside");
    // The outside folder still holds only the original file.
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    EXPECT_TRUE (manager.deleteUserPreset ("User/Mine")) << "the folder's own presets still work";
}

TEST_F (PresetFolderLinksTest, AFifoNamedLikeAPresetIsNeverListedOpenedOrReplaced)
{
    const auto fifo = at ("User/Hang.qun");
    // A named pipe with a preset name; opening it for reading would block until a writer appears.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_FALSE (manager.listPresets().contains ("User/Hang"));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (manager.loadPresetFile (manager.findPresetFile ("User/Hang")));
    EXPECT_FALSE (manager.loadPresetFile (fifo));
    // Both loads must return within a second, so neither may wait on the pipe.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1)) << "the load returned at once";

    EXPECT_FALSE (manager.deleteUserPreset ("User/Hang"));
    juce::String key, path;
    // Saving over it fails at the replace step; lstat then shows the pipe is still there and was
    // not replaced by a regular file.
    EXPECT_EQ (manager.saveUserPreset ("Hang", key, path).code, zel::PresetResult::replaceFailed);

    // Value-initialised, so every field starts at zero before lstat fills it.
    struct stat info
    {
    };
    ASSERT_EQ (::lstat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_TRUE (temporaryFilesBelow (root).empty());
}
} // namespace
