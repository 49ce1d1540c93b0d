/*
 * Covers the low-level file helpers behind preset installation: resolving a relative path strictly
 * below a folder, naming temporary files beside a target, writing a whole file through a
 * temporary, and comparing a file's contents with a byte buffer.
 */
#include "state/PresetFileIo.h"
#include "support/ScopedUserHome.h"

#include <gtest/gtest.h>

namespace
{
TEST (PresetFileIo, ResolvesBelowTheFolderWhateverTheNameBeginsWith)
{
    zel::test::ScopedUserHome account;
    const auto folder = account.home().getChildFile ("Presets");

    // Names starting with ~ or containing spaces are taken literally, so each result is exactly
    // the folder, a slash, and the relative text.
    for (const auto* relative : { "~/x.qun", "~x.qun", "User/~/y.qun", "a b/c.qun" })
    {
        const auto file = zel::resolveBelow (folder, relative);
        EXPECT_TRUE (file.isAChildOf (folder)) << relative << " -> " << file.getFullPathName();
        EXPECT_EQ (file.getFullPathName(), folder.getFullPathName() + "/" + relative);
    }

    // The framework's own child lookup would have left the folder.
    EXPECT_FALSE (folder.getChildFile ("~/x.qun").isAChildOf (folder));
    EXPECT_EQ (zel::resolveBelow (juce::File(), "x.qun"), juce::File());
}

TEST (PresetFileIo, TemporaryFilesCanNeverPassForPresets)
{
    zel::test::ScopedUserHome account;
    const auto target = account.home().getChildFile ("Factory/Default.qun");
    const auto a = zel::temporaryFileBeside (target);
    const auto b = zel::temporaryFileBeside (target);

    // Two calls give different names, so concurrent writes to one target never share a temporary.
    EXPECT_NE (a, b);
    EXPECT_EQ (a.getParentDirectory(), target.getParentDirectory());
    EXPECT_TRUE (a.getFileName().startsWith ("."));
    EXPECT_FALSE (a.getFileName().endsWithIgnoreCase (".qun"));
    EXPECT_TRUE (zel::isTemporaryFileName (a.getFileName()));

    // Only names made by temporaryFileBeside count. A user preset with _temp in its name, even a
    // hidden one, does not, and neither does a bare .zeltmp name.
    for (const auto* name : { "Default.qun", "Default_temp1a2b.qun", ".Default_temp1a2b.qun", "x.zeltmp" })
        EXPECT_FALSE (zel::isTemporaryFileName (name)) << name;
}

TEST (PresetFileIo, WritesAtomicallyAndComparesWholeContents)
{
    zel::test::ScopedUserHome account;
    const auto file = account.home().getChildFile ("New Folder/data.txt");
    const char bytes[] = "one\ntwo\n";
    const auto size = sizeof (bytes) - 1;

    // A null buffer, a zero size and an empty target are each refused.
    EXPECT_FALSE (zel::writeFileAtomically (file, nullptr, size));
    EXPECT_FALSE (zel::writeFileAtomically (file, bytes, 0));
    EXPECT_FALSE (zel::writeFileAtomically (juce::File(), bytes, size));

    ASSERT_TRUE (zel::writeFileAtomically (file, bytes, size)) << "the folder is created";
    EXPECT_TRUE (zel::fileContentEquals (file, bytes, size));
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 1)
        << "no temporary file is left";

    ASSERT_TRUE (zel::writeFileAtomically (file, "x", 1)) << "an existing file is replaced";
    EXPECT_EQ (file.loadFileAsString(), "x");

    EXPECT_FALSE (zel::fileContentEquals (file, "y", 1));
    EXPECT_FALSE (zel::fileContentEquals (file, "xx", 2));
    EXPECT_FALSE (zel::fileContentEquals (file, nullptr, 1));
    // A folder or an empty File never compares equal, whatever the bytes.
    EXPECT_FALSE (zel::fileContentEquals (file.getParentDirectory(), "x", 1));
    EXPECT_FALSE (zel::fileContentEquals (juce::File(), "x", 1));

    // A regular file where the folder should be.
    const auto blocked = account.home().getChildFile ("Blocker");
    ASSERT_TRUE (blocked.replaceWithText ("file"));
    EXPECT_FALSE (zel::writeFileAtomically (blocked.getChildFile ("data.txt"), bytes, size));
}
} // namespace
