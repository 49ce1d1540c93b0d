/*
 * Checks that isInsideFolder decides containment on the resolved path. It follows symbolic links
 * and counts files and folders that do not exist yet as inside. It refuses the folder itself,
 * broken links, self-links, and anything that a link or ".." carries out of the folder. The
 * LinkedFolders fixture builds a scratch folder holding the tested folder and a sibling before
 * each test and deletes it afterwards, and link makes POSIX symbolic links. A further test has the
 * file-attribute helpers classify a FIFO as other and read only regular files within a byte limit,
 * without blocking.
 */
#include "platform/PathContainment.h"
#include "platform/FileAttributes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Quenor::platform::canonicalPath;
using Quenor::platform::isInsideFolder;

/** A scratch folder holding "inside" (the folder under test) and "outside" beside it. */
struct LinkedFolders : ::testing::Test
{
    LinkedFolders()
    {
        // The scratch folder is created before its children; victim.qun gives links made under
        // User a real file to point at outside the tested folder.
        scratch.createDirectory();
        inside.getChildFile ("User").createDirectory();
        outside.createDirectory();
        outside.getChildFile ("victim.qun").replaceWithText ("outside");
    }

    // Removes the whole tree, links included, so every test starts again from a new scratch path.
    ~LinkedFolders() override { scratch.deleteRecursively(); }

    // ASSERT_EQ in a void helper ends only this helper on failure, not the calling test.
    static void link (const juce::File& target, const juce::File& at)
    {
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    // Declared before inside and outside because both are initialised from it in member order.
    juce::File scratch = juce::File::createTempFile ("zel-containment");
    juce::File inside = scratch.getChildFile ("Presets");
    juce::File outside = scratch.getChildFile ("Elsewhere");
};

TEST_F (LinkedFolders, LinksAreFollowedBeforeDecidingWhatIsInside)
{
    const auto user = inside.getChildFile ("User");
    link (outside, user.getChildFile ("link"));
    link (outside.getChildFile ("victim.qun"), user.getChildFile ("file.qun"));
    link (user.getChildFile ("Mine.qun"), user.getChildFile ("alias.qun"));
    // Points at a name that is never created, so the link cannot be resolved.
    link (user.getChildFile ("nowhere"), user.getChildFile ("broken.qun"));
    // A link to itself: resolving it loops, and the case below expects false rather than a hang.
    link (user.getChildFile ("loop.qun"), user.getChildFile ("loop.qun"));
    user.getChildFile ("Mine.qun").replaceWithText ("mine");

    const std::pair<juce::File, bool> cases[] {
        { user.getChildFile ("Mine.qun"), true },
        { user.getChildFile ("Not Yet.qun"), true }, // about to be written
        { inside.getChildFile ("New/Folder/x.qun"), true }, // folders about to be made
        { user.getChildFile ("alias.qun"), true }, // a link that stays inside
        { user.getChildFile ("link/victim.qun"), false }, // through a linked folder
        { user.getChildFile ("link/new.qun"), false },
        { user.getChildFile ("file.qun"), false }, // a linked file
        { user.getChildFile ("broken.qun"), false }, // cannot be resolved
        { user.getChildFile ("loop.qun"), false },
        { juce::File (user.getFullPathName() + "/../../Elsewhere/victim.qun"), false },
        { inside, false }, // the folder itself
        { outside.getChildFile ("victim.qun"), false },
        { juce::File(), false },
    };

    // On failure the path is printed, so the failing case can be identified.
    for (const auto& [file, expected] : cases)
        EXPECT_EQ (isInsideFolder (file, inside), expected) << file.getFullPathName();
}

TEST_F (LinkedFolders, AFolderReachedThroughALinkStillContainsItsFiles)
{
    const auto alias = scratch.getChildFile ("alias");
    // alias sits beside the tested folder and resolves to it.
    link (inside, alias);

    // Containment holds whichever side is named through the link, since both paths resolve to the
    // same folder.
    EXPECT_TRUE (isInsideFolder (alias.getChildFile ("User/x.qun"), inside));
    EXPECT_TRUE (isInsideFolder (inside.getChildFile ("User/x.qun"), alias));
    EXPECT_EQ (canonicalPath (alias.getChildFile ("User")).getFullPathName(),
               canonicalPath (inside.getChildFile ("User")).getFullPathName());
}

TEST_F (LinkedFolders, OnlyRegularFilesAreReadAndAFifoNeverBlocks)
{
    const auto fifo = inside.getChildFile ("User/Hang.qun");
    // Opening a FIFO for reading waits for a writer, so the timing check below shows the helpers
    // never open it as a file.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto file = inside.getChildFile ("User/Real.qun");
    file.replaceWithText ("12345");

    EXPECT_EQ (Quenor::platform::fileKindOf (fifo), Quenor::platform::FileKind::other);
    EXPECT_FALSE (Quenor::platform::isExistingFile (fifo));

    // Pre-filled so that a refused read is seen to leave the block exactly as it was.
    juce::MemoryBlock bytes ("untouched", 9);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (Quenor::platform::readRegularFile (fifo, 1024, bytes));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1));
    EXPECT_EQ (bytes, juce::MemoryBlock ("untouched", 9));

    EXPECT_FALSE (Quenor::platform::readRegularFile (inside, 1024, bytes));
    // The limit is inclusive: the five-byte file is refused at 4 and read at 5.
    EXPECT_FALSE (Quenor::platform::readRegularFile (file, 4, bytes)) << "larger than allowed";
    ASSERT_TRUE (Quenor::platform::readRegularFile (file, 5, bytes));
    EXPECT_EQ (bytes, juce::MemoryBlock ("12345", 5));
}
} // namespace
