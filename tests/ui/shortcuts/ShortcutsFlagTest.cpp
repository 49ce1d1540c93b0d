/*
 * Tests the per-user shortcuts flag, a small file under the user's .config/Quenor folder whose
 * only accepted contents are "1\n" and "0\n". Reading copies the flag into an atomic word, which
 * ends at 3 for "1" and at 2 for "0". Writing sets that word first and keeps it even when the file
 * cannot be replaced. Editors subscribe by product name and wrapper type, and a toggle writes the
 * file and pushes the new word to every other subscriber with the same two keys, calling their
 * refresh callbacks. Each test works under its own ScopedUserHome, whose home folder is where
 * shortcutsFlagFile looks, as the first test checks.
 */
#include "ui/shortcuts/ShortcutsFlag.h"
#include "support/ScopedUserHome.h"

#include <gtest/gtest.h>

namespace
{
using namespace qunUiShortcuts;

// Wrapper type values passed to the subscribe and toggle calls; the tests rely only on the three
// being distinct and on the one named standalone never joining the registry.
constexpr int vst3 = 2, aax = 5, standalone = 6;

// Builds the expected path by hand from the scoped home, so the tests check shortcutsFlagFile
// against a fixed location rather than against itself.
juce::File flagFileIn (const zel::test::ScopedUserHome& account)
{
    return account.home().getChildFile (".config/Quenor/Rescale-ZEL-Shortcuts.pref");
}

void putFlagFile (const zel::test::ScopedUserHome& account, const juce::MemoryBlock& bytes)
{
    // Creates the .config/Quenor parent first, because replaceWithData does not make missing
    // folders.
    const auto file = flagFileIn (account);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

juce::MemoryBlock bytesOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

TEST (ShortcutsFlagFile, LivesInThePerUserQuenorFolderBesideThePresets)
{
    const zel::test::ScopedUserHome account;
    EXPECT_EQ (shortcutsFlagFile ("ZEL"), flagFileIn (account));
}

TEST (ShortcutsFlagFile, OnlyTheTwoExactFormsAreReadAndTheyPin)
{
    struct Case
    {
        const char* name;
        std::optional<juce::MemoryBlock> content;
        bool valid;
        int pinnedWord;
    };

    // Only the two exact two-byte forms are valid; a CR before the LF, a trailing digit alone, an
    // extra line feed, an empty file or no file all count as invalid and leave the word untouched.
    const Case cases[] = {
        { "1 LF", bytesOf ("1\n"), true, 3 },       { "0 LF", bytesOf ("0\n"), true, 2 },
        { "1 CR LF", bytesOf ("1\r\n"), false, 0 }, { "2 LF", bytesOf ("2\n"), false, 0 },
        { "digit alone", bytesOf ("1"), false, 0 }, { "two line feeds", bytesOf ("1\n\n"), false, 0 },
        { "LF first", bytesOf ("\n1"), false, 0 },  { "empty", juce::MemoryBlock(), false, 0 },
        { "missing", std::nullopt, false, 0 },
    };

    for (const auto& c : cases)
    {
        // Each case starts from both 0 and 1, neither of which equals a pinned value of 2 or 3, so
        // an invalid read that wrote the word anyway would show up.
        for (const int before : { 0, 1 })
        {
            SCOPED_TRACE (std::string (c.name) + ", word " + std::to_string (before));
            // A fresh home per iteration means the "missing" case really has no file from an
            // earlier iteration.
            const zel::test::ScopedUserHome account;

            if (c.content)
                putFlagFile (account, *c.content);

            std::atomic<int> word { before };
            EXPECT_EQ (readShortcutsFlag (word, "ZEL"), c.valid);
            // On an invalid read the word must still hold the starting value, not a default.
            EXPECT_EQ (word.load(), c.valid ? c.pinnedWord : before);
        }
    }
}

TEST (ShortcutsFlagFile, AFolderInPlaceOfTheFileReadsAsMissing)
{
    const zel::test::ScopedUserHome account;
    // A directory at the flag path: the read fails like a missing file, and the word keeps its
    // value of 1.
    ASSERT_TRUE (flagFileIn (account).createDirectory());

    std::atomic<int> word { 1 };
    EXPECT_FALSE (readShortcutsFlag (word, "ZEL"));
    EXPECT_EQ (word.load(), 1);
}

TEST (ShortcutsFlagFile, WritingLeavesExactlyTwoBytesAndNothingElse)
{
    const zel::test::ScopedUserHome account;
    const auto file = shortcutsFlagFile ("ZEL");
    std::atomic<int> word { 1 };

    // Reads the file back as raw bytes so the check sees an exact match, including the trailing
    // line feed and no extra bytes.
    const auto contents = [&file]
    {
        juce::MemoryBlock written;
        file.loadFileAsData (written);
        return written;
    };

    // Writing false pins the word to 2 and writing true pins it to 3, the same values a read
    // produces from "0\n" and "1\n".
    EXPECT_TRUE (writeShortcutsFlag (word, file, false));
    EXPECT_EQ (word.load(), 2);
    EXPECT_EQ (contents(), bytesOf ("0\n"));

    EXPECT_TRUE (writeShortcutsFlag (word, file, true));
    EXPECT_EQ (word.load(), 3);
    EXPECT_EQ (contents(), bytesOf ("1\n"));

    // The temporary file is gone: the folder holds the flag file alone.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                | juce::File::ignoreHiddenFiles),
               1);
    // Counting again without ignoreHiddenFiles catches a leftover temporary whose name starts with
    // a dot, which the count above would skip.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A fresh word starting at 0 reads back 3, so the written file has the same form that
    // readShortcutsFlag accepts.
    std::atomic<int> reread { 0 };
    EXPECT_TRUE (readShortcutsFlag (reread, "ZEL"));
    EXPECT_EQ (reread.load(), 3);
}

TEST (ShortcutsFlagFile, AFailedWriteStillPinsTheWordAndKeepsTheOldFile)
{
    {
        // A file where the Quenor folder should be: the folder cannot be made.
        const zel::test::ScopedUserHome account;
        // A plain file named Quenor takes the folder's place, so the parent of the flag file
        // cannot be created.
        const auto quenor = account.home().getChildFile (".config/Quenor");
        ASSERT_TRUE (quenor.getParentDirectory().createDirectory());
        ASSERT_TRUE (quenor.replaceWithText ("in the way"));

        std::atomic<int> word { 1 };
        EXPECT_FALSE (writeShortcutsFlag (word, shortcutsFlagFile ("ZEL"), false));
        // Even though the write returned false, the word moved from 1 to 2, and the blocking file
        // kept its text.
        EXPECT_EQ (word.load(), 2);
        EXPECT_EQ (quenor.loadFileAsString(), "in the way");
    }
    {
        // A folder with something in it where the flag file should be: it cannot be replaced, and
        // no temporary is left.
        const zel::test::ScopedUserHome account;
        const auto file = shortcutsFlagFile ("ZEL");
        // Making a child inside the flag path leaves a non-empty folder there, which cannot be
        // replaced by a file.
        ASSERT_TRUE (file.getChildFile ("kept").create());

        std::atomic<int> word { 2 };
        EXPECT_FALSE (writeShortcutsFlag (word, file, true));
        EXPECT_EQ (word.load(), 3);
        EXPECT_TRUE (file.isDirectory());
        // The parent still holds one entry, the folder itself, so no temporary was left beside it.
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }

    std::atomic<int> word { 1 };
    // A default-constructed juce::File gives no usable location, and the word is still pinned to
    // 2.
    EXPECT_FALSE (writeShortcutsFlag (word, juce::File(), false)) << "no usable per-user folder";
    EXPECT_EQ (word.load(), 2);
}

/** A processor's word and an open editor's subscription, counting its refreshes. */
struct OpenEditor
{
    // Subscribes at construction with a callback that only counts refreshes; the callback captures
    // this, so each instance stays where it was built, either as a local or behind a unique_ptr.
    OpenEditor (int type, int initialWord = 1, const juce::String& product = "ZEL")
        : word (initialWord)
        , wrapperType (type)
        , productName (product)
    {
        subscribeShortcutsFlag (word, productName, wrapperType, subscription, [this] { ++refreshes; });
    }

    // Returns the new flag value; in these tests false comes with a word of 2 and "0\n" in the
    // file, and true with 3 and "1\n".
    bool toggle() { return toggleShortcutsFlag (word, productName, wrapperType); }

    std::atomic<int> word;
    int wrapperType;
    juce::String productName;
    // Declared after word and productName, so it is destroyed before them and the editor leaves
    // the registry before the word it updates goes away.
    Subscription subscription;
    int refreshes = 0;
};

TEST (ShortcutsBroadcast, ReachesEveryOtherEditorOfTheSameProductAndFormatOnce)
{
    const zel::test::ScopedUserHome account;
    // Three VST3 editors of ZEL share a group, while inAax and otherProduct differ in one key each
    // and must stay untouched.
    OpenEditor first (vst3), second (vst3, 0), third (vst3), inAax (aax), otherProduct (vst3, 1, "OTHER");

    EXPECT_FALSE (first.toggle());
    EXPECT_EQ (first.word.load(), 2);
    // The sender's own callback is not called; only the others are refreshed, each exactly once.
    EXPECT_EQ (first.refreshes, 0) << "the sender refreshes itself";
    EXPECT_EQ (second.word.load(), 2);
    EXPECT_EQ (second.refreshes, 1);
    EXPECT_EQ (third.word.load(), 2);
    EXPECT_EQ (third.refreshes, 1);
    EXPECT_EQ (inAax.word.load(), 1);
    EXPECT_EQ (inAax.refreshes, 0);
    EXPECT_EQ (otherProduct.word.load(), 1);
    EXPECT_EQ (otherProduct.refreshes, 0);
    EXPECT_EQ (flagFileIn (account).loadFileAsString(), "0\n");

    // The second editor, now at 2, toggles to true, which sets the word 3 in the first editor too,
    // and the running refresh counts show one call per broadcast.
    EXPECT_TRUE (second.toggle());
    EXPECT_EQ (first.word.load(), 3);
    EXPECT_EQ (first.refreshes, 1);
    EXPECT_EQ (second.refreshes, 1);
    EXPECT_EQ (third.refreshes, 2);
    EXPECT_EQ (flagFileIn (account).loadFileAsString(), "1\n");
}

TEST (ShortcutsBroadcast, ClosedEditorsHearNothingAndReadTheFileWhenReopened)
{
    const zel::test::ScopedUserHome account;
    OpenEditor sender (vst3);
    auto closing = std::make_unique<OpenEditor> (vst3);
    std::atomic<int> closedWord { 1 };

    // Unsubscribing by hand before the toggle takes this editor out of the broadcast; its word and
    // its refresh count stay at 1 and 0.
    closing->subscription.unsubscribe();
    EXPECT_FALSE (closing->subscription.isSubscribed());
    sender.toggle();
    EXPECT_EQ (closing->word.load(), 1);
    EXPECT_EQ (closing->refreshes, 0);
    closing.reset(); // the destructor's second unsubscribe does nothing

    Subscription reopened;
    // Subscribing reads the file the sender wrote ("0\n"), so the new word is 2 without any
    // broadcast.
    subscribeShortcutsFlag (closedWord, "ZEL", vst3, reopened, [] {});
    EXPECT_EQ (closedWord.load(), 2);
    // Two entries remain, the sender and the reopened subscription; the closed editor left none
    // behind.
    EXPECT_EQ (shortcutsRegistry().size(), 2);
}

TEST (ShortcutsBroadcast, AnEditorClosedByItsOwnRefreshEndsTheBroadcastCleanly)
{
    const zel::test::ScopedUserHome account;
    OpenEditor sender (vst3);
    auto selfClosing = std::make_unique<OpenEditor> (vst3);
    OpenEditor last (vst3);
    // Replacing onChange makes the refresh destroy its own editor in the middle of the broadcast.
    selfClosing->subscription.onChange = [&selfClosing] { selfClosing.reset(); };

    sender.toggle();
    EXPECT_EQ (selfClosing, nullptr);
    // The editor after the deleted one still gets its single refresh, and the registry drops the
    // deleted entry, leaving the sender and last.
    EXPECT_EQ (last.refreshes, 1);
    EXPECT_EQ (shortcutsRegistry().size(), 2);
}

TEST (ShortcutsBroadcast, StandaloneReadsAndWritesTheFileButNeverSubscribes)
{
    const zel::test::ScopedUserHome account;
    putFlagFile (account, bytesOf ("0\n"));
    // Both standalone editors read the "0\n" file during construction but join no registry.
    OpenEditor other (standalone), alone (standalone);

    EXPECT_EQ (alone.word.load(), 2) << "the file is still read";
    EXPECT_FALSE (alone.subscription.isSubscribed());
    EXPECT_EQ (shortcutsRegistry().size(), 0);

    EXPECT_TRUE (alone.toggle());
    EXPECT_EQ (flagFileIn (account).loadFileAsString(), "1\n");
    // The toggle rewrote the file, but the other standalone editor keeps its old word and gets no
    // refresh, because nothing is broadcast to it.
    EXPECT_EQ (other.word.load(), 2);
    EXPECT_EQ (other.refreshes, 0);
}
} // namespace
