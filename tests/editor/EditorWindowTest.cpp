#include "editor/EditorTestSupport.h"
#include "support/ScopedUserHome.h"
#include "support/WindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::TestWindow;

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
} // namespace
