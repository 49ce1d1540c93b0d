// Typed value entry of InteractiveSlider: a double-click opens a transparent text field over the
// control; Return commits through the slider's own text-to-value conversion, Escape or a click
// elsewhere restores the value from before the double-click.

#include "ui/widgets/InteractiveSlider.h"

namespace zel
{
InteractiveSlider::InlineEditLabel::InlineConfirmTextEditor::InlineConfirmTextEditor()
    : juce::TextEditor (juce::String())
{
}

bool InteractiveSlider::InlineEditLabel::InlineConfirmTextEditor::keyPressed (const juce::KeyPress& key)
{
    // Only Return with a hook set is handled here. Other keys, and Return with no hook, get the
    // text editor's default handling.
    if (key.getKeyCode() != juce::KeyPress::returnKey || onCommit == nullptr)
        return juce::TextEditor::keyPressed (key);

    // The commit deletes this editor: nothing here is touched after it.
    const auto commit = onCommit;
    commit();
    return true;
}

void InteractiveSlider::InlineEditLabel::InlineConfirmTextEditor::returnPressed()
{
    // With no hook this acts as a plain text editor; with one it commits the same way keyPressed
    // does.
    if (onCommit == nullptr)
    {
        juce::TextEditor::returnPressed();
        return;
    }

    // The commit deletes this editor, hook included, so a copy runs.
    const auto commit = onCommit;
    commit();
}

InteractiveSlider::InlineEditLabel::InlineEditLabel (juce::Colour textColourToUse, const juce::Font& fontToUse)
    : textColour (textColourToUse)
    , font (fontToUse)
{
}

bool InteractiveSlider::InlineEditLabel::canModalEventBeSentToComponent (const juce::Component* component)
{
    auto* field = getCurrentTextEditor();
    // While the label is modal, only the open field and components inside it receive events. With
    // no field open, every other component's event is held back.
    return field != nullptr && (component == field || field->isParentOf (component));
}

juce::TextEditor* InteractiveSlider::InlineEditLabel::createEditorComponent()
{
    auto* field = new InlineConfirmTextEditor();
    field->setOpaque (false);

    // Every colour that would draw a box, outline or selection is transparent, so only the text
    // and caret show over the control.
    const juce::Colour clear { 0x00000000 };
    field->setColour (juce::TextEditor::backgroundColourId, clear);
    field->setColour (juce::TextEditor::outlineColourId, clear);
    field->setColour (juce::TextEditor::focusedOutlineColourId, clear);
    field->setColour (juce::TextEditor::highlightColourId, clear);
    field->setColour (juce::TextEditor::textColourId, textColour);
    field->setColour (juce::TextEditor::highlightedTextColourId, textColour);
    field->setColour (juce::CaretComponent::caretColourId, textColour);
    field->setJustification (juce::Justification::centred);
    field->setFont (font);
    return field;
}

void InteractiveSlider::disableInlineEdit()
{
    inlineEditEnabled = false;
}

void InteractiveSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    // The base class is not asked: a plain double-click never resets the value.
    if (! isEnabled() || ! inlineEditEnabled || editorShowing)
        return;

    // Removes any label still attached before a new one is made, so the slider never holds two.
    cancelInlineEdit();
    editorShowing = true;
    overlayAlpha = 0.0f;
    repaint();
    // Kept so that Escape or a click elsewhere can put this value back in finishInlineEdit.
    valueBeforeEdit = getValue();
    editCommitted = false;

    const auto font = getOverlayFont();
    const auto textColour = findColour (juce::Slider::textBoxTextColourId);
    auto* label = new InlineEditLabel (textColour, font);
    addAndMakeVisible (label);
    inlineEditor = label;

    const auto area = valueArea();
    const auto h = juce::roundToInt (font.getHeight());
    // Centres a line one font height plus 2 px tall in the value area. For example, an 18 px font
    // in a 60 px high area gives a 20 px label at y = 20.
    label->setBounds (area.getX(), juce::jmax ((area.getHeight() - (h + 2)) / 2, 0), area.getWidth(), h + 2);

    label->setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    label->setColour (juce::Label::textColourId, textColour);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (font);
    label->setText ({}, juce::dontSendNotification);
    // Editable on single and double click. Losing focus discards the typed text, so only Return
    // commits.
    label->setEditable (true, true, true);
    // Every way the editor closes, commit included, ends in finishInlineEdit.
    label->onEditorHide = [this] { finishInlineEdit(); };
    label->showEditor();

    auto* editor = dynamic_cast<InlineEditLabel::InlineConfirmTextEditor*> (label->getCurrentTextEditor());

    if (editor == nullptr)
        return;

    editor->grabKeyboardFocus();
    editor->setCaretPosition (0);
    editor->setBorder ({});
    editor->setJustification (juce::Justification::centred);
    // The top indent centres the text vertically: a 20 px label with an 18 px font gets a top
    // indent of 1.
    editor->setIndents (
        0, juce::jmax (juce::roundToInt (((float) label->getHeight() - editor->getFont().getHeight()) / 2.0f), 0));
    editor->onCommit = [this] { commitInlineEdit(); };
    entryKeyboard = std::make_unique<Quenor::ui::KeyboardClaim> (*editor, *editor);
}

void InteractiveSlider::commitInlineEdit()
{
    auto* label = inlineEditor.getComponent();
    auto* editor = label != nullptr ? label->getCurrentTextEditor() : nullptr;

    if (editor == nullptr)
        return;

    const auto oldValue = getValue();
    // The slider's own parser turns the trimmed text into a value. An unchanged value sends no
    // notification.
    const auto newValue = getValueFromText (editor->getText().trim());

    if (newValue != oldValue)
        setValue (newValue, juce::sendNotificationSync);

    // hideEditor(true) discards the label's copy of the text and runs finishInlineEdit through
    // onEditorHide. The flag must be set first, or that call would restore valueBeforeEdit.
    editCommitted = true;
    label->hideEditor (true);
}

void InteractiveSlider::finishInlineEdit()
{
    // Escape or a loss of focus arrives here uncommitted and restores the value from before the
    // double-click.
    if (! editCommitted)
        setValue (valueBeforeEdit, juce::sendNotificationSync);

    stopTimer();
    entryKeyboard.reset();
    auto* label = inlineEditor.getComponent();
    inlineEditor = nullptr;
    editorShowing = false;
    overlayFading = false;
    overlayAlpha = 1.0f;
    repaint();
    // The read-out comes back at full alpha and its hold starts now, just as after a mouse
    // release.
    startTimer (overlayHoldMs);

    if (label == nullptr)
        return;

    // The label is still inside its own callback; it goes on the next message-loop turn.
    removeChildComponent (label);
    label->setVisible (false);
    deferredEditors.add (std::unique_ptr<juce::Label> (label));
}

void InteractiveSlider::cancelInlineEdit()
{
    entryKeyboard.reset();

    if (auto* label = inlineEditor.getComponent())
    {
        // The hook is cleared first so that hiding or deleting the label cannot reach
        // finishInlineEdit: a cancel neither commits nor restores.
        label->onEditorHide = nullptr;
        label->setEditable (false);
        removeChildComponent (label);
        inlineEditor = nullptr;
        // The label is deleted at once here. finishInlineEdit runs inside the label's own
        // callback, so it defers the deletion instead.
        delete label;
    }

    if (editorShowing)
    {
        editorShowing = false;
        stopTimer();
        overlayFading = false;
        overlayAlpha = 1.0f;
    }
}
} // namespace zel
