/*
 * Adjusts a few drawing hooks of the shared global look for dialog hosts. Text fields fill with
 * their own background colour in 12 px rounded corners and get a white outline only while they or
 * a child of theirs hold the focus. Window borders and title bars draw nothing.
 */
#include "ui/dialogs/QunDialogLookAndFeel.h"

namespace QunDialog
{
namespace
{
constexpr float fieldCorner = 12.0f;
}

QunDialogLookAndFeel::QunDialogLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff4c4c4c));
}

void QunDialogLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    // Uses the editor's own background colour, so each field can still set its own shade.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, fieldCorner);
}

void QunDialogLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Draws no outline unless the editor or one of its children has the keyboard focus.
    if (focused == nullptr || (focused != &editor && ! editor.isParentOf (focused)))
        return;

    juce::Path outline;
    outline.addRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, fieldCorner);
    g.setColour (juce::Colours::white);
    g.strokePath (outline, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// An empty body draws nothing, leaving the window without a border.
void QunDialogLookAndFeel::drawResizableWindowBorder (juce::Graphics&, int, int, const juce::BorderSize<int>&,
                                                      juce::ResizableWindow&)
{
}

void QunDialogLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int, int, int, int,
                                                       const juce::Image*, bool)
{
}
} // namespace QunDialog
