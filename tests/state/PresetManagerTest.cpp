/*
 * Checks where a preset manager keeps its folder and how it resolves preset keys to files, how it
 * behaves without a usable user folder, and what a freshly built processor does with presets. Each
 * test gets a fresh temporary home through ScopedUserHome, so folders and files made by one test
 * do not reach another.
 */
#include "state/PresetManager.h"
#include "processor/ZELAudioProcessor.h"
#include "state/FactoryPresetInstaller.h"
#include "state/ParameterTreeXml.h"
#include "state/PresetFileIo.h"
#include "support/ParameterHost.h"
#include "support/ScopedUserHome.h"

#include <gtest/gtest.h>

namespace
{
class PresetManagerTest : public ::testing::Test
{
protected:
    zel::test::ScopedUserHome account;
    zel::test::ParameterHost host;
    zel::PresetManager manager { host.parameters, "ZEL" };
    // Initialised after manager, since members are built in declaration order; every expected path
    // is resolved below it.
    juce::File root = manager.getPresetsRoot();
};

TEST_F (PresetManagerTest, LivesUnderTheUsersApplicationDataAndStartsLocked)
{
    // A new manager starts with the lock on and no loads counted, and has created both the Factory
    // and User folders.
    EXPECT_EQ (root, account.home().getChildFile (".config/Quenor/ZEL/Presets"));
    EXPECT_TRUE (manager.mixLevelLocked.load());
    EXPECT_EQ (manager.loadGeneration.load(), 0);
    EXPECT_TRUE (root.getChildFile ("Factory").isDirectory());
    EXPECT_TRUE (root.getChildFile ("User").isDirectory());
}

TEST_F (PresetManagerTest, ResolvesKeysOnlyToFilesInsideThePresetsFolder)
{
    // Both.qun exists in User and in Factory, so the lookup order for bare names can be seen; the
    // content does not matter.
    for (const auto* path : { "User/Both.qun", "Factory/Both.qun", "Factory/OnlyFactory.qun", "User/~tilde.qun" })
        ASSERT_TRUE (zel::resolveBelow (root, path).replaceWithText ("x"));

    // Rules the cases show: surrounding spaces are trimmed, backslashes become slashes, and
    // leading slashes are dropped. A .qun ending in any case, with spaces before it, is replaced
    // by a lower-case one, but only once. A key with a folder resolves even if no such file
    // exists. A bare name looks in User first, then in Factory, and gives nothing if neither has
    // it. Keys with ".." segments, drive letters, or nothing left after trimming resolve to
    // nothing.
    const std::pair<const char*, const char*> cases[] {
        { " Factory\\Default.QUN ", "Factory/Default.qun" },
        { "Factory/Default .QUN", "Factory/Default.qun" },
        { "//User/Mine", "User/Mine.qun" }, // whether or not it exists
        { "Bass/Fat Boy", "Bass/Fat Boy.qun" },
        { "Factory/Default.qun.qun", "Factory/Default.qun.qun" },
        { "Both", "User/Both.qun" }, // the user's preset wins
        { "OnlyFactory", "Factory/OnlyFactory.qun" },
        { "Default", "Factory/Default.qun" },
        { "Nowhere", "" },
        { "../Other/x", "" },
        { "User/a..b", "" },
        { "C:/x", "" },
        { "", "" },
        { "   ", "" },
        { "/", "" },
        { ".qun", "" },
        // A leading "~" is a name like any other, not the home folder.
        { "~/x", "~/x.qun" },
        { "~tilde", "User/~tilde.qun" },
        { "~root", "" },
    };

    for (const auto& [key, expected] : cases)
    {
        const auto file = manager.findPresetFile (key);
        EXPECT_EQ (file, juce::String (expected).isEmpty() ? juce::File() : zel::resolveBelow (root, expected))
            << "'" << key << "'";

        // Every file returned, even for a key naming a missing file, must lie below the presets
        // root.
        if (file != juce::File())
        {
            EXPECT_TRUE (file.isAChildOf (root)) << key;
        }
    }
}

TEST_F (PresetManagerTest, FindsEveryShippedPresetByItsKey)
{
    for (const auto& row : zel::kShippedPresetTable)
    {
        // The key is the row's path without its four-character .qun ending.
        const auto key = juce::String (row.relativePath).dropLastCharacters (4);
        const auto file = manager.findPresetFile (key);
        EXPECT_EQ (file, root.getChildFile (row.relativePath)) << key;
        EXPECT_TRUE (file.existsAsFile()) << key;

        // Keys are case-insensitive, whatever the file system says.
        EXPECT_EQ (manager.findPresetFile (key.toUpperCase()), file) << key;
    }
}

TEST (PresetManagerWithoutAUserFolder, DoesNoFileWorkAtAll)
{
    // The test ends by checking that nothing was created at this path, which proves nothing if it
    // already exists.
    if (juce::File ("/Quenor").exists())
        GTEST_SKIP() << "/Quenor exists already";

    zel::test::ScopedUserHome account;
    zel::test::ParameterHost host;

    // A default File and the file-system root are both unusable bases: the manager gets no presets
    // root, finds nothing, installs nothing, loads nothing and creates no folder at the root.
    for (const auto& base : { juce::File(), juce::File ("/") })
    {
        zel::PresetManager manager (host.parameters, "ZEL", base);
        EXPECT_EQ (manager.getPresetsRoot(), juce::File());
        EXPECT_EQ (manager.findPresetFile ("Factory/Default"), juce::File());
        EXPECT_EQ (manager.findPresetFile ("Default"), juce::File());
        EXPECT_FALSE (manager.refreshEmbeddedPresets());
        EXPECT_FALSE (manager.loadPresetFile (juce::File ("/Quenor/ZEL/Presets/Factory/Default.qun")));
        // factoryPresetsUpdateFailed is a shared flag, not a member, so the next manager's install
        // result overwrites it.
        EXPECT_TRUE (zel::factoryPresetsUpdateFailed.load()) << "the presets could not be installed";
        EXPECT_FALSE (juce::File ("/Quenor").exists());
    }

    // A manager on the default base installs successfully and clears the shared flag again.
    zel::PresetManager usable (host.parameters, "ZEL");
    EXPECT_FALSE (zel::factoryPresetsUpdateFailed.load());
}

TEST (ProcessorPresets, AFreshProcessorInstallsThePresetsAndLoadsDefault)
{
    zel::test::ScopedUserHome account;
    // Building the processor alone installs the presets under the test home and loads Default
    // once.
    ZELAudioProcessor processor;

    auto* manager = processor.getPresetManager();
    ASSERT_NE (manager, nullptr);
    EXPECT_EQ (manager->getPresetsRoot(), account.presetsRoot());
    EXPECT_TRUE (account.presetsRoot().getChildFile ("Factory/Default.qun").existsAsFile());
    EXPECT_EQ (manager->loadGeneration.load(), 1) << "Default was loaded while the processor was built";
    EXPECT_TRUE (manager->mixLevelLocked.load());

    const auto& state = processor.parameters.state;
    // After construction, the live state carries both version markers at 1.
    EXPECT_EQ ((int) state.getProperty (zel::treeXml::filterOffSentinelsVersion), 1);
    EXPECT_EQ ((int) state.getProperty (zel::treeXml::dampDirectionVersion), 1);

    for (auto* p : processor.getParameters())
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1.0e-6f) << p->getName (64);

    // Every slot starts on the Default key.
    for (const auto& slot : processor.slotStore.slots)
        EXPECT_EQ (slot.presetKey, "Factory/Default");
}
} // namespace
