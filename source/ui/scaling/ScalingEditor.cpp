/*
 * Implements the editor handed to the host. Its Surface owns the real content and resizes this
 * editor through the lambda, which keeps the current position. The constructor restores the saved
 * size without saving it again. A 200 ms timer passes the host context on to the content. Control
 * queries go to the content when it is an AudioProcessorEditor, with base-class defaults
 * otherwise.
 */
#include "ui/scaling/ScalingEditor.h"

namespace qunRescale
{
Editor::Editor (juce::AudioProcessor& processorToEdit, std::unique_ptr<juce::Component> content,
                const juce::String& productName, const juce::Font& menuFont)
    : juce::AudioProcessorEditor (processorToEdit)
    , surface (std::move (content), productName, menuFont, [this] (int w, int h) { setBounds (getX(), getY(), w, h); })
{
    addAndMakeVisible (surface);
    // persist is false because restoring the saved size needs no new write.
    surface.setScale (surface.getSavedPercent(), false);
    startTimer (200);
}

Editor::~Editor()
{
    stopTimer();
}

void Editor::resized()
{
    surface.setBounds (getLocalBounds());
}

juce::AudioProcessorEditor* Editor::contentEditor() const
{
    // Null when the content is not an AudioProcessorEditor, which turns every forwarding call
    // below into its fallback.
    return dynamic_cast<juce::AudioProcessorEditor*> (surface.getContent());
}

void Editor::timerCallback()
{
    if (auto* editor = contentEditor())
        editor->setHostContext (getHostContext());
}

int Editor::getControlParameterIndex (juce::Component& component)
{
    if (auto* editor = contentEditor())
        return editor->getControlParameterIndex (component);

    // -1 reports that the component maps to no parameter.
    return -1;
}

void Editor::setControlHighlight (ParameterControlHighlightInfo info)
{
    if (auto* editor = contentEditor())
        editor->setControlHighlight (info);
}

bool Editor::supportsHostMIDIControllerPresence (bool hostMIDIControllerIsAvailable)
{
    if (auto* editor = contentEditor())
        return editor->supportsHostMIDIControllerPresence (hostMIDIControllerIsAvailable);

    return juce::AudioProcessorEditor::supportsHostMIDIControllerPresence (hostMIDIControllerIsAvailable);
}
} // namespace qunRescale
