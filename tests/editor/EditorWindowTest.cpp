#include "editor/EditorTestSupport.h"
#include "support/MessageLoop.h"
#include "support/ScopedUserHome.h"
#include "support/WindowTestSupport.h"
#include "ui/dialogs/QunStateMenu.h"
#include "ui/dialogs/TextInputContent.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::patientMs;
using zel::test::runMessageLoopUntil;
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

/** A dismissed menu stays modal, taking the clicks and keys, until a message it posted has come. */
bool noMenuIsModal()
{
    return juce::Component::getNumCurrentlyModalComponents() == 0;
}

/** The editor in a real window, with the presets of a fresh account. */
struct EditorWindow
{
    zel::test::ScopedUserHome account;
    zel::test::EditorHarness h;
    ZELAudioProcessorEditor& e = *h.editor;
    TestWindow window { e };

    /** Opens the name dialog and waits until its field has the keys. */
    QunDialog::PresetNameContent* openNameDialog()
    {
        e.showSavePresetDialog();
        QunDialog::PresetNameContent* dialog = nullptr;
        runMessageLoopUntil (
            [&]
            {
                dialog = findIn<QunDialog::PresetNameContent> (e.topDialog.getComponent());
                return dialog != nullptr && dialog->editor.hasKeyboardFocus (true);
            },
            patientMs);
        return dialog;
    }
};

TEST (EditorWindow, ThePresetMenuStaysOpenUntilAClickOutsideAndTheNameDialogTakesTyping)
{
    EditorWindow w;
    w.window.click (w.e.presetDisplayButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return w.e.presetCallout != nullptr; }, patientMs));
    EXPECT_TRUE (w.e.presetCallout->isShowing());
    EXPECT_TRUE (w.e.presetDisplayButton.getProperties()["menuHoverLock"]);

    // A click outside the menu dismisses it; the editor forgets it and unlocks the bar.
    w.window.click (w.e, { 650, 280 });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return w.e.presetCallout == nullptr && noMenuIsModal(); }, patientMs));
    EXPECT_FALSE (w.e.presetDisplayButton.getProperties()["menuHoverLock"]);

    // Closed another way, it opens again at once.
    w.window.click (w.e.presetDisplayButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return w.e.presetCallout != nullptr; }, patientMs));
    w.e.closePresetMenu();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return w.e.presetCallout == nullptr && noMenuIsModal(); }, patientMs));

    // The name dialog has the keys, its text selected: typing replaces it and Return saves.
    ASSERT_NE (w.openNameDialog(), nullptr);
    w.window.type ("Typed");
    w.window.key (juce::KeyPress::returnKey);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! w.e.isEmbeddedDialogOpen(); }, patientMs));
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
    EXPECT_TRUE (runMessageLoopUntil ([&] { return w.e.isLowerPanelOpen() != panelWasOpen; }, patientMs));

    const auto keyBefore = w.e.slotCache.presetKey[0];
    EXPECT_TRUE (w.window.key (juce::KeyPress::rightKey, 0, juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return w.e.slotCache.presetKey[0] != keyBefore; }, patientMs));
    EXPECT_FALSE (w.window.key (juce::KeyPress::rightKey));

    // With shortcuts off only G is taken.
    w.e.processor.ShortcutsFlag.store (2);
    EXPECT_FALSE (w.window.key ('I', 'i'));
    EXPECT_TRUE (w.window.key ('G', 'g'));
    EXPECT_TRUE (w.e.optionsPanelVisible);
    w.e.processor.ShortcutsFlag.store (3);

    // In the name dialog the letters are typed, not run as commands; not even G.
    const bool panelBeforeDialog = w.e.isLowerPanelOpen();
    auto* nameDialog = w.openNameDialog();
    ASSERT_NE (nameDialog, nullptr);
    w.window.type ("ig");
    TestWindow::pump (60);
    EXPECT_EQ (w.e.isLowerPanelOpen(), panelBeforeDialog);
    EXPECT_TRUE (w.e.optionsPanelVisible);
    w.window.click (nameDialog->cancelButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! w.e.isEmbeddedDialogOpen(); }, patientMs));

    // A right-press on "A" opens the state menu, which stays open until a row is clicked.
    auto* feedback = w.e.processor.parameters.getParameter (zel::ids::delayFeedback);
    feedback->setValueNotifyingHost (0.83f);
    w.window.click (w.e.slotAButton, w.e.slotAButton.getLocalBounds().getCentre(),
                    juce::ModifierKeys::rightButtonModifier);
    QunDialog::QunStateMenu* menu = nullptr;
    ASSERT_TRUE (runMessageLoopUntil (
        [&] { return (menu = findIn<QunDialog::QunStateMenu> (w.e.stateCallout.getComponent())) != nullptr; },
        patientMs));
    EXPECT_TRUE (menu->isShowing());
    w.window.click (menu->copyToOtherRow);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return w.e.stateCallout == nullptr && noMenuIsModal(); }, patientMs));
    w.window.click (w.e.slotBButton);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return w.e.processor.activeSlot.load() == 1; }, patientMs));
    EXPECT_NEAR (feedback->getValue(), 0.83f, 1.0e-4f);
}
} // namespace
