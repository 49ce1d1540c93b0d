/*
 * Checks the dialog content components without a window: their fixed sizes, layout rectangles,
 * button texts and key handling. Each is also written as a PNG snapshot, composited over black at
 * 1x and 2x.
 */
#include "ui/dialogs/ConfirmContent.h"
#include "ui/dialogs/TextInputContent.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using QunDialog::ConfirmContent;
using QunDialog::PresetNameContent;

/** Writes the content over black (the backdrop's colour) at 100 % and 200 %. */
void snapshotOnBlack (juce::Component& content, const juce::String& name)
{
    for (auto scale : { 1.0f, 2.0f })
    {
        // The snapshot is drawn onto a black background because the dialog is shown over a black
        // backdrop.
        const auto shot = zel::test::snapshot (content, scale);
        const auto image = zel::test::paintInto (
            shot.getWidth(), shot.getHeight(), [&] (juce::Graphics& g) { g.drawImageAt (shot, 0, 0); },
            juce::Colours::black);
        zel::test::writeSnapshotPng (image, name, scale);
    }
}

TEST (ConfirmContent, HeightFollowsTheMessageWithinItsLimits)
{
    ConfirmContent shortOne ("Delete preset", "Delete \"Warm\"?", "Delete", "Cancel");
    EXPECT_EQ (shortOne.getWidth(), 480);
    EXPECT_EQ (shortOne.getHeight(), 180);
    EXPECT_EQ (shortOne.okButton.getButtonText(), "DELETE");
    EXPECT_EQ (shortOne.cancelButton.getButtonText(), "CANCEL");
    // Two 128-wide buttons with a 20 gap span 276, and (480 − 276) / 2 = 102, so they sit at 102
    // and 250.
    EXPECT_EQ (shortOne.okButton.getBounds(), juce::Rectangle<int> (102, 126, 128, 32));
    EXPECT_EQ (shortOne.cancelButton.getBounds(), juce::Rectangle<int> (250, 126, 128, 32));
    // The label is inset 14 on each side: 480 − 28 = 452.
    EXPECT_EQ (shortOne.messageLabel.getBounds(), juce::Rectangle<int> (14, 46, 452, 68));
    snapshotOnBlack (shortOne, "ConfirmContent-short");

    const auto lines = [] (int count)
    {
        juce::StringArray parts;
        for (int i = 0; i < count; ++i)
            parts.add ("Line " + juce::String (i));
        return parts.joinIntoString ("\n");
    };

    ConfirmContent medium ("T", lines (6), {}, {});
    EXPECT_GT (medium.getHeight(), 180);
    EXPECT_LT (medium.getHeight(), 360);
    // 112 is the fixed chrome: the short message's label is 68 high, and 68 + 112 = 180, the
    // minimum height.
    EXPECT_EQ (medium.getHeight(), medium.messageLabel.measureHeight (452) + 112);

    ConfirmContent tall ("T", lines (40), {}, {});
    // Forty lines exceed the cap, so the height stops at 360 and the label scrolls.
    EXPECT_EQ (tall.getHeight(), 360);
    EXPECT_TRUE (tall.messageLabel.getScrollBar().isVisible());
    snapshotOnBlack (tall, "ConfirmContent-tall");
}

TEST (ConfirmContent, EmptyTextsMakeOneCentredOkButton)
{
    ConfirmContent notice ("Saved", "Done.", {}, {});
    EXPECT_EQ (notice.okButton.getButtonText(), "OK");
    EXPECT_FALSE (notice.cancelButton.isVisible());
    // A single button is centred: (480 − 128) / 2 = 176.
    EXPECT_EQ (notice.okButton.getBounds(), juce::Rectangle<int> (176, 126, 128, 32));
    EXPECT_TRUE (notice.acceptsReturnKey());
}

TEST (ConfirmContent, HeaderPutsTheTitleRightAfterTheBrand)
{
    ConfirmContent dialog ("A title", "Message", {}, {});
    EXPECT_EQ (dialog.brandLabel.getText(), "Quenor  |");
    EXPECT_EQ (dialog.brandLabel.getX(), 12);
    EXPECT_EQ (dialog.brandLabel.getY(), 6);
    EXPECT_EQ (dialog.brandLabel.getHeight(), 28);
    EXPECT_EQ (dialog.titleLabel.getX(), dialog.brandLabel.getRight());
    // The title runs from the brand's right edge to a 12 margin on the right, ending at 468.
    EXPECT_EQ (dialog.titleLabel.getRight(), 480 - 12);

    // Too narrow for the brand: the title gets nothing.
    dialog.setSize (40, 180);
    // 40 − 2 × 12 = 16 is all the width left, and the brand takes it.
    EXPECT_EQ (dialog.brandLabel.getWidth(), 16);
    EXPECT_EQ (dialog.titleLabel.getWidth(), 0);
}

TEST (PresetNameContent, LaysOutTheFieldAndButtonsAt640By224)
{
    PresetNameContent dialog ("Save preset", "Name your preset", "My Preset");
    EXPECT_EQ (dialog.getWidth(), 640);
    EXPECT_EQ (dialog.getHeight(), 224);
    EXPECT_EQ (dialog.messageLabel.getBounds(), juce::Rectangle<int> (12, 77, 616, 24));
    EXPECT_EQ (dialog.editor.getBounds(), juce::Rectangle<int> (24, 115, 592, 32));
    // The same 276-wide button pair is centred in 640: (640 − 276) / 2 = 182, then 182 + 128 + 20
    // = 330.
    EXPECT_EQ (dialog.confirmButton.getBounds(), juce::Rectangle<int> (182, 170, 128, 32));
    EXPECT_EQ (dialog.cancelButton.getBounds(), juce::Rectangle<int> (330, 170, 128, 32));
    EXPECT_EQ (dialog.confirmButton.getButtonText(), "SAVE");
    EXPECT_EQ (dialog.cancelButton.getButtonText(), "CANCEL");
    EXPECT_EQ (dialog.messageLabel.getFont().getHeight(), 15.0f);

    EXPECT_EQ (dialog.editor.getText(), "My Preset");
    EXPECT_FALSE (dialog.editor.isMultiLine());
    EXPECT_EQ (dialog.editor.findColour (juce::TextEditor::highlightColourId), juce::Colour (0x42d368ac));
    EXPECT_EQ (dialog.editor.getJustificationType(), juce::Justification (juce::Justification::centred));

    // Uses the dialog's own look and feel for the snapshot. It is cleared before the dialog and
    // its lookAndFeel member are destroyed.
    dialog.setLookAndFeel (&dialog.lookAndFeel);
    snapshotOnBlack (dialog, "PresetNameContent");
    dialog.setLookAndFeel (nullptr);
}

TEST (PresetNameContent, ReturnInTheFieldSubmitsWithoutABreak)
{
    PresetNameContent dialog ("Save preset", "Name", "Name");
    int submits = 0;
    dialog.onSubmit = [&] { ++submits; };

    // Return is consumed and submits once, and the unchanged text shows no line break was
    // inserted.
    EXPECT_TRUE (dialog.editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (submits, 1);
    EXPECT_EQ (dialog.editor.getText(), "Name");

    // The field consumes Escape as well, so it never reaches the host.
    EXPECT_TRUE (dialog.editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (submits, 1);
}
} // namespace
