/*
 * Builds the body of the text-input dialogs: a bold brand label and a title in the header, a
 * message label, a one-line centred editor and two bar buttons, with a default size of 640 x 384.
 * PresetNameContent reuses that body. It resizes it to its own size, sets a 15-px message font and
 * labels the confirm button SAVE. Its resized places the header, then centres the block made of
 * the message and the editor in the space below, with the button pair laid out by the shared
 * helper.
 */
#include "ui/dialogs/TextInputContent.h"

#include "ui/lookandfeel/EmbeddedTypefaces.h"

namespace QunDialog
{
// The confirm button starts with empty text, and a derived dialog names it after this constructor
// has run.
TextInputContent::TextInputContent (juce::String title, juce::String message, juce::String initialText)
    : confirmButton ({}, zel::uiFont (16.0f))
    , cancelButton ({}, zel::uiFont (16.0f))
{
    setUpHeaderLabel (brandLabel, brandText, zel::uiFontBold (16.0f));
    setUpHeaderLabel (titleLabel, title, zel::uiFont (16.0f));

    setUpMessageLabel (messageLabel, message);

    for (auto* child : std::initializer_list<juce::Component*> { &brandLabel, &titleLabel, &messageLabel })
        addAndMakeVisible (child);

    // Return must not break the line: returnHook below takes the key instead.
    editor.setMultiLine (false, false);
    editor.setReturnKeyStartsNewLine (false);
    editor.setPopupMenuEnabled (true);
    editor.setFont (zel::uiFont (16.0f));
    editor.setText (initialText, true);
    editor.setJustification (juce::Justification::centred);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff2d2d2d));
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x42d368ac));
    editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    editor.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xffd368ac));
    editor.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0x80ffffff));
    editor.setColour (juce::ScrollBar::trackColourId, juce::Colour (0xff383838));
    addAndMakeVisible (editor);

    // The text passed here is still the empty one given above, and PresetNameContent replaces it
    // with SAVE later.
    setUpDialogButton (confirmButton, confirmButton.getButtonText());
    setUpDialogButton (cancelButton, "CANCEL");
    addAndMakeVisible (confirmButton);
    addAndMakeVisible (cancelButton);

    // With no onSubmit set, Return in the field does nothing.
    editor.returnHook = [this]
    {
        if (onSubmit != nullptr)
            onSubmit();
    };

    // A derived constructor runs after this one and can override the size, as PresetNameContent
    // does.
    setSize (640, 384);
}

PresetNameContent::PresetNameContent (juce::String title, juce::String message, juce::String initialName)
    : TextInputContent (std::move (title), std::move (message), std::move (initialName))
{
    setSize (contentWidth, contentHeight);
    messageLabel.setFont (zel::uiFont (15.0f));
    // The new font is applied after setSize has already laid out the content, so the label is
    // re-laid out and repainted by hand.
    messageLabel.resized();
    messageLabel.repaint();
    confirmButton.setButtonText ("SAVE");
}

void PresetNameContent::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    // The header band is 48 px, or the whole height when the content is shorter.
    const auto header = juce::jmin (height, 48);

    layOutHeader (brandLabel, titleLabel, width, juce::jmax (header - 12, 0));

    // The message height is its measured text height plus 12, clamped to 36..48. For example, a
    // measured height of 20 gives 32, which is raised to 36.
    const auto messageHeight = juce::jlimit (36, 48, messageLabel.measureHeight (width - 24) + 12);
    // The 94 covers the editor, its gaps and the space kept for the buttons. For example, at
    // height 224 with a message height of 36, top = (224 - 48 - 36 - 94) / 2 = 23, so the message
    // sits at y 77 with height 24 and the editor at y 115.
    const auto top = juce::jmax ((height - header - messageHeight - 94) / 2, 0);

    messageLabel.setBounds (12, top + header + 6, juce::jmax (width - 24, 0), juce::jmax (messageHeight - 12, 0));
    editor.setBounds (24, top + header + 8 + messageHeight, juce::jmax (width - 48, 0), 32);
    layOutButtonPair (confirmButton, cancelButton, width, height);
}
} // namespace QunDialog
