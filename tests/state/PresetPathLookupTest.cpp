#include "state/PresetPathLookup.h"

#include <gtest/gtest.h>

namespace
{
TEST (PresetPathLookup, MatchesExistingFoldersAndFilesIgnoringLetterCase)
{
    const juce::TemporaryFile scratch;
    const auto root = scratch.getFile();

    for (const auto* path : { "User/Lead.qun", "User/Upper.QUN", "Bass/a.qun", "bass/b.qun", "Mixed/Same.qun",
                              "Mixed/same.qun", "Folder.qun/inside.qun" })
    {
        ASSERT_TRUE (root.getChildFile (path).getParentDirectory().createDirectory());
        ASSERT_TRUE (root.getChildFile (path).replaceWithText ("x"));
    }

    const std::pair<const char*, const char*> cases[] {
        { "User/Lead.qun", "User/Lead.qun" },
        { "USER/lead.QUN", "User/Lead.qun" },
        { "user/upper.qun", "User/Upper.QUN" },
        { "Bass/b.qun", "Bass/b.qun" }, // an exact folder wins; the file is not there
        { "BASS/b.qun", "Bass/b.qun" }, // the first folder in name order
        { "Mixed/same.qun", "Mixed/same.qun" }, // an exact file wins
        { "Mixed/SAME.qun", "Mixed/Same.qun" },
        { "User//./New.qun", "User/New.qun" }, // not there: the name as given
        { "folder.qun", "folder.qun" }, // only a file matches the last step
    };

    for (const auto& [relative, expected] : cases)
        EXPECT_EQ (zel::findBelowIgnoringCase (root, relative), root.getChildFile (expected)) << relative;

    EXPECT_EQ (zel::findBelowIgnoringCase (juce::File(), "User/Lead.qun"), juce::File());
    EXPECT_EQ (zel::findBelowIgnoringCase (root, ""), root);
}
} // namespace
