/*
 * Checks the platform helpers in a headless test environment. The application data folder must lie
 * under HOME and pass isUsableBaseFolder, which refuses an empty file and the root. fileKindOf
 * must tell folders, files and missing paths apart. Key and mouse state must report nothing held
 * without a display, unless an override set through setPhysicalInputStateOverride stands in until
 * it is cleared with nullopt.
 */
#include "platform/FileAttributes.h"
#include "platform/KeyState.h"
#include "platform/PlatformFolders.h"

#include <gtest/gtest.h>

namespace
{
TEST (PlatformFolders, ApplicationDataLivesUnderTheTestHome)
{
    const auto folder = Quenor::platform::userApplicationDataFolder();
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));

    EXPECT_TRUE (folder.isAChildOf (home)) << folder.getFullPathName();
    EXPECT_TRUE (Quenor::platform::isUsableBaseFolder (folder));
}

TEST (PlatformFolders, RejectsBaseFoldersThatWouldReachTheRoot)
{
    EXPECT_FALSE (Quenor::platform::isUsableBaseFolder (juce::File()));
    EXPECT_FALSE (Quenor::platform::isUsableBaseFolder (juce::File ("/")));
    // This path is accepted although the test does not create it, so existence is not required.
    EXPECT_TRUE (Quenor::platform::isUsableBaseFolder (juce::File ("/home/someone/.config")));
}

TEST (FileAttributes, TellsFilesFromFoldersFromNothing)
{
    const auto folder = juce::File::createTempFile ("zel-attributes");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("a.qun");
    ASSERT_TRUE (file.replaceWithText ("x"));

    using Quenor::platform::FileKind;
    EXPECT_EQ (Quenor::platform::fileKindOf (folder), FileKind::folder);
    EXPECT_EQ (Quenor::platform::fileKindOf (file), FileKind::file);
    EXPECT_EQ (Quenor::platform::fileKindOf (folder.getChildFile ("missing")), FileKind::missing);
    // An empty juce::File is classed as missing rather than as a folder or file.
    EXPECT_EQ (Quenor::platform::fileKindOf (juce::File()), FileKind::missing);
    EXPECT_TRUE (Quenor::platform::isExistingFile (file));
    EXPECT_FALSE (Quenor::platform::isExistingFile (folder));

    folder.deleteRecursively();
}

TEST (KeyState, NoDisplayMeansNoKeyHeld)
{
    // With a display, real keys or buttons could be held, so these expectations hold only
    // headless.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "a display is present";

    for (const auto key : { Quenor::platform::PhysicalKey::control, Quenor::platform::PhysicalKey::shift,
                            Quenor::platform::PhysicalKey::alt, Quenor::platform::PhysicalKey::system })
        EXPECT_FALSE (Quenor::platform::isKeyDownNow (key));

    const auto state = Quenor::platform::physicalInputStateNow();
    EXPECT_FALSE (state.leftButton || state.rightButton || state.middleButton);
}

TEST (KeyState, AnOverrideStandsInForTheWindowSystemUntilCleared)
{
    using Quenor::platform::PhysicalKey;
    // Only control, system and rightButton are set; alt stays false, which shows each field of the
    // override is read on its own.
    Quenor::platform::PhysicalInputState held;
    held.control = true;
    held.system = true;
    held.rightButton = true;

    Quenor::platform::setPhysicalInputStateOverride (held);
    EXPECT_TRUE (Quenor::platform::isKeyDownNow (PhysicalKey::control));
    EXPECT_TRUE (Quenor::platform::isKeyDownNow (PhysicalKey::system));
    EXPECT_FALSE (Quenor::platform::isKeyDownNow (PhysicalKey::alt));
    EXPECT_TRUE (Quenor::platform::physicalInputStateNow().rightButton);

    // Clearing hands control back to the window system; without a display that again means no key
    // is held.
    Quenor::platform::setPhysicalInputStateOverride (std::nullopt);
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        EXPECT_FALSE (Quenor::platform::isKeyDownNow (PhysicalKey::control));
    }
}
} // namespace
