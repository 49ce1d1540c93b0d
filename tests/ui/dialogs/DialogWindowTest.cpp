/*
 * Opens dialogs with showModal over a root component in a real TestWindow and drives them with
 * synthesised clicks and keys. Each finish code is recorded in results. showModal takes a factory,
 * a connect step that receives the host and a finish function, and a completion callback. Hosts
 * fade in and out, so tests wait for full alpha after opening and for root to lose its children
 * after closing. The state menu and preset callout rows are also clicked and hovered directly in
 * the window.
 */
#include "ui/dialogs/ConfirmContent.h"
#include "ui/dialogs/PresetCalloutContent.h"
#include "ui/dialogs/QunStateMenu.h"
#include "ui/dialogs/ShowModal.h"
#include "ui/dialogs/TextInputContent.h"

#include "support/MessageLoop.h"
#include "support/WindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using QunDialog::ConfirmContent;
using QunDialog::PresetNameContent;
using zel::test::patientMs;
using zel::test::runMessageLoopUntil;
using zel::test::TestWindow;

/** Connects a dialog's buttons as the editor does: confirm 1, cancel 0. */
template <typename Content>
void connect (Content* content, juce::Component* host, std::function<void (int)> finishDialog, zel::BarButton& confirm,
              zel::BarButton& cancel)
{
    // The host takes the content's look and feel. Each button finishes with its own code, and
    // finishDialog is captured by value because the handlers outlive this call.
    host->setLookAndFeel (&content->lookAndFeel);
    confirm.onClick = [finishDialog] { finishDialog (1); };
    cancel.onClick = [finishDialog] { finishDialog (0); };
}

class DialogWindowTest : public ::testing::Test
{
protected:
    DialogWindowTest()
    {
        // Sized before the window is made, so the window opens at 704 × 304.
        root.setSize (704, 304);
        window = std::make_unique<TestWindow> (root);
    }

    ~DialogWindowTest() override
    {
        // Deletes any host a test left open, before the window takes root off the desktop.
        while (root.getNumChildComponents() > 0)
            delete root.getChildComponent (0);
        window.reset();
    }

    ConfirmContent* openConfirm()
    {
        ConfirmContent* made = nullptr;
        // made is set inside the factory, so it stays null if the factory was never called.
        QunDialog::showModal<ConfirmContent> (
            &root, [&] { return made = new ConfirmContent ("Delete preset", "Delete it?", "Delete", "Cancel"); },
            [] (ConfirmContent* c, juce::Component* host, std::function<void (int)> finish)
            { connect (c, host, finish, c->okButton, c->cancelButton); },
            [this] (ConfirmContent*, int code) { results.push_back (code); });
        // Faded in.
        if (made != nullptr)
            runMessageLoopUntil ([made] { return made->getAlpha() == 1.0f; }, patientMs);
        return made;
    }

    /** Lets a closing host finish its fade and go; whether it has. */
    bool settle()
    {
        // False if a host is still a child of root after patientMs.
        return runMessageLoopUntil ([this] { return root.getNumChildComponents() == 0; }, patientMs);
    }

    juce::Component root;
    std::unique_ptr<TestWindow> window;
    std::vector<int> results;
};

TEST_F (DialogWindowTest, ClickingTheButtonsGivesTheirCodesOnce)
{
    auto* dialog = openConfirm();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getAlpha(), 1.0f);

    window->click (dialog->okButton);
    // Clicking the second button after the first adds no second code.
    window->click (dialog->cancelButton);
    EXPECT_EQ (results, std::vector<int> { 1 });
    EXPECT_TRUE (settle());

    dialog = openConfirm();
    window->click (dialog->cancelButton);
    EXPECT_TRUE (settle());
    EXPECT_EQ (results, (std::vector<int> { 1, 0 }));
}

TEST_F (DialogWindowTest, ClicksOnTheBackdropDoNothing)
{
    // Placed under the backdrop at a point the backdrop covers, to show clicks do not pass
    // through.
    juce::TextButton below ("below");
    root.addAndMakeVisible (below);
    below.setBounds (0, 0, 30, 30);
    below.toBack();
    int belowClicks = 0;
    below.onClick = [&] { ++belowClicks; };

    auto* dialog = openConfirm();
    window->click (root, { 10, 10 });
    // Both points fall on the backdrop, away from the dialog.
    window->click (root, { 700, 300 });
    EXPECT_TRUE (results.empty());
    EXPECT_EQ (belowClicks, 0);
    EXPECT_TRUE (dialog->isEnabled());
}

TEST_F (DialogWindowTest, EscapeAndReturnReachTheHost)
{
    openConfirm();
    // Escape reaches the host and finishes with 0.
    EXPECT_TRUE (window->key (juce::KeyPress::escapeKey));
    EXPECT_TRUE (settle());
    EXPECT_EQ (results, std::vector<int> { 0 });

    openConfirm();
    EXPECT_TRUE (window->key (juce::KeyPress::returnKey));
    // Keys during the closing fade are swallowed.
    EXPECT_TRUE (window->key (juce::KeyPress::escapeKey));
    EXPECT_TRUE (settle());
    EXPECT_EQ (results, (std::vector<int> { 0, 1 }));
}

TEST_F (DialogWindowTest, TheNameFieldTakesReturnAndEscapeItself)
{
    PresetNameContent* dialog = nullptr;
    int submits = 0;
    QunDialog::showModal<PresetNameContent> (
        &root, [&] { return dialog = new PresetNameContent ("Save preset", "Name your preset", "My Preset"); },
        [&] (PresetNameContent* c, juce::Component* host, std::function<void (int)> finish)
        {
            connect (c, host, finish, c->confirmButton, c->cancelButton);
            c->onSubmit = [&submits, finish]
            {
                ++submits;
                finish (1);
            };
            // Focus and a full selection let typed text replace the name.
            c->editor.grabKeyboardFocus();
            c->editor.selectAll();
        },
        [this] (PresetNameContent*, int code) { results.push_back (code); });

    // Focus can only arrive once the window is mapped, so this waits for it.
    ASSERT_TRUE (runMessageLoopUntil ([dialog] { return dialog->editor.hasKeyboardFocus (true); }, patientMs));
    // The field consumes Escape itself, so no result is recorded.
    window->key (juce::KeyPress::escapeKey);
    TestWindow::pump();
    EXPECT_TRUE (results.empty());

    // Selected again so typing replaces "My Preset" entirely.
    dialog->editor.selectAll();
    window->type ("Warm");
    EXPECT_EQ (dialog->editor.getText(), "Warm");
    // Return submits through onSubmit, which finishes with 1.
    window->key (juce::KeyPress::returnKey);
    EXPECT_EQ (submits, 1);
    EXPECT_EQ (dialog->editor.getText(), "Warm");
    EXPECT_EQ (results, std::vector<int> { 1 });
    EXPECT_TRUE (settle());
}

TEST_F (DialogWindowTest, StateMenuRowsClickThroughAndPasteWaitsForSomething)
{
    juce::StringArray calls;
    // With these arguments, clicking the paste row produces no call, while copy and reset are each
    // followed by close.
    QunDialog::QunStateMenu menu (
        "Copy A to B", false, [&] { calls.add ("copy"); }, nullptr, [&] { calls.add ("paste"); },
        [&] { calls.add ("reset"); }, [&] { calls.add ("close"); });
    root.addAndMakeVisible (menu);
    menu.setBounds (10, 10, 220, 128);

    window->click (menu.pasteStateRow);
    window->click (menu.copyToOtherRow);
    window->click (menu.resetRow);
    EXPECT_EQ (calls.joinIntoString (","), "copy,close,reset,close");
    root.removeChildComponent (&menu);
}

TEST_F (DialogWindowTest, PresetRowsHoverAndClick)
{
    using Entry = QunDialog::PresetCalloutContent::Entry;
    std::vector<Entry> entries { { 0, "Factory", "Factory", false },
                                 { 1, "Factory/Bright", "Bright", true },
                                 { 1, "Factory/Dark", "Dark", false },
                                 { 3, {}, "Save Preset", false } };
    juce::StringArray calls;
    QunDialog::PresetCalloutContent callout (
        entries, [&] (const juce::String& id) { calls.add ("select " + id); }, [&] { calls.add ("save"); },
        [&] { calls.add ("delete"); }, false, nullptr, [&] { calls.add ("close"); });
    // Width is fixed before updateSize computes the size.
    callout.fixedWidth = 300;
    root.addAndMakeVisible (callout);
    callout.setTopLeftPosition (10, 10);
    callout.updateSize();
    TestWindow::pump();

    auto& list = callout.getList();
    // Points at y = row × 28 + 14 are row middles if rows are 28 high, as the expected hover
    // indices assume; row 2 gives y 70.
    window->moveTo (list, { 100, 2 * 28 + 14 });
    EXPECT_EQ (list.getHoveredRow(), 2);
    window->moveTo (list, { 100, 3 * 28 + 14 });
    EXPECT_EQ (list.getHoveredRow(), 3);
    // Leaving the list clears the hover to -1.
    window->moveTo (root, { 600, 250 });
    EXPECT_EQ (list.getHoveredRow(), -1);

    // Row 2 selects Factory/Dark and closes, while the click on row 0 adds no call.
    window->click (list, { 100, 2 * 28 + 14 });
    window->click (list, { 100, 0 * 28 + 14 });
    EXPECT_EQ (calls.joinIntoString (","), "select Factory/Dark,close");
    // The test expects two rows to remain after these clicks.
    EXPECT_EQ (callout.getNumRows(), 2);
    // Removed before callout goes out of scope, so root never keeps a destroyed child.
    root.removeChildComponent (&callout);
}
} // namespace
