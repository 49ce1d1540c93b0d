#include "editor/EditorTestSupport.h"
#include "support/ScopedUserHome.h"
#include "support/WindowTestSupport.h"
#include "ui/dialogs/QunStateMenu.h"
#include "ui/dialogs/TextInputContent.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::TestWindow;

template <typename Content> Content* findIn (juce::Component* root)
{
    if (root == nullptr)
        return nullptr;
    if (auto* found = dynamic_cast<Content*> (root))
        return found;
    for (auto* child : root->getChildren())
        if (auto* found = findIn<Content> (child))
            return found;
    return nullptr;
}

/** The editor in a real window, with the presets of a fresh account. */
struct EditorWindow
{
    zel::test::ScopedUserHome account;
    zel::test::EditorHarness h;
    ZELAudioProcessorEditor& e = *h.editor;
    TestWindow window { e };
};

TEST (EditorWindow, ThePresetMenuStaysOpenUntilAClickOutsideAndTheNameDialogTakesTyping)
{
    EditorWindow w;
    w.window.click (w.e.presetDisplayButton);
    TestWindow::pump (400);
    auto* box = w.e.presetCallout.getComponent();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->isShowing());
    EXPECT_TRUE (w.e.presetDisplayButton.getProperties()["menuHoverLock"]);

    // A click outside the menu dismisses it; the editor forgets it and unlocks the bar.
    w.window.click (w.e, { 650, 280 });
    TestWindow::pump (100);
    EXPECT_EQ (w.e.presetCallout.getComponent(), nullptr);
    EXPECT_FALSE (w.e.presetDisplayButton.getProperties()["menuHoverLock"]);

    // Closed another way, it opens again at once.
    w.window.click (w.e.presetDisplayButton);
    TestWindow::pump (60);
    ASSERT_NE (w.e.presetCallout.getComponent(), nullptr);
    w.e.closePresetMenu();
    TestWindow::pump (60);

    // The name dialog has the keys, its text selected: typing replaces it and Return saves.
    w.e.showSavePresetDialog();
    TestWindow::pump (300);
    ASSERT_TRUE (w.e.isEmbeddedDialogOpen());
    w.window.type ("Typed");
    w.window.key (juce::KeyPress::returnKey);
    TestWindow::pump (400);
    EXPECT_FALSE (w.e.isEmbeddedDialogOpen());
    EXPECT_TRUE (w.account.presetsRoot().getChildFile ("User/Typed.qun").existsAsFile());
    EXPECT_EQ (w.e.presetDisplayButton.getButtonText(), " Typed ");
}

TEST (EditorWindow, RealKeysReachTheCommandsButNotPastATextFieldAndTheStateMenuStaysOpen)
{
    EditorWindow w;
    w.e.processor.ShortcutsFlag.store (3);
    w.e.grabKeyboardFocus();
    TestWindow::pump (60);

    const bool panelWasOpen = w.e.isLowerPanelOpen();
    EXPECT_TRUE (w.window.key ('I', 'i'));
    TestWindow::pump (60);
    EXPECT_NE (w.e.isLowerPanelOpen(), panelWasOpen);

    const auto keyBefore = w.e.slotCache.presetKey[0];
    EXPECT_TRUE (w.window.key (juce::KeyPress::rightKey, 0, juce::ModifierKeys::shiftModifier));
    TestWindow::pump (100);
    EXPECT_NE (w.e.slotCache.presetKey[0], keyBefore);
    EXPECT_FALSE (w.window.key (juce::KeyPress::rightKey));

    // With shortcuts off only G is taken.
    w.e.processor.ShortcutsFlag.store (2);
    EXPECT_FALSE (w.window.key ('I', 'i'));
    EXPECT_TRUE (w.window.key ('G', 'g'));
    EXPECT_TRUE (w.e.optionsPanelVisible);
    w.e.processor.ShortcutsFlag.store (3);

    // In the name dialog the letters are typed, not run as commands; not even G.
    const bool panelBeforeDialog = w.e.isLowerPanelOpen();
    w.e.showSavePresetDialog();
    TestWindow::pump (300);
    ASSERT_TRUE (w.e.isEmbeddedDialogOpen());
    w.window.type ("ig");
    TestWindow::pump (60);
    EXPECT_EQ (w.e.isLowerPanelOpen(), panelBeforeDialog);
    EXPECT_TRUE (w.e.optionsPanelVisible);
    auto* nameDialog = findIn<QunDialog::PresetNameContent> (w.e.topDialog.getComponent());
    ASSERT_NE (nameDialog, nullptr);
    w.window.click (nameDialog->cancelButton);
    TestWindow::pump (400);
    ASSERT_FALSE (w.e.isEmbeddedDialogOpen());

    // A right-press on "A" opens the state menu, which stays open until a row is clicked.
    auto* feedback = w.e.processor.parameters.getParameter (zel::ids::delayFeedback);
    feedback->setValueNotifyingHost (0.83f);
    w.window.click (w.e.slotAButton, w.e.slotAButton.getLocalBounds().getCentre(),
                    juce::ModifierKeys::rightButtonModifier);
    TestWindow::pump (400);
    auto* menu = findIn<QunDialog::QunStateMenu> (w.e.stateCallout.getComponent());
    ASSERT_NE (menu, nullptr);
    EXPECT_TRUE (menu->isShowing());
    w.window.click (menu->copyToOtherRow);
    TestWindow::pump (100);
    EXPECT_EQ (w.e.stateCallout.getComponent(), nullptr);
    w.window.click (w.e.slotBButton);
    TestWindow::pump (100);
    EXPECT_EQ (w.e.processor.activeSlot.load(), 1);
    EXPECT_NEAR (feedback->getValue(), 0.83f, 1.0e-4f);
}
} // namespace
