#pragma once

#include "ui/scaling/Surface.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qunRescale
{
/** The editor handed to the host: owns the real editor (through its Surface) and shows it at the
    chosen interface size. Host queries about controls go on to the content, and so does the host
    context. It changes size only when its Surface asks. Message thread only. */
class Editor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    Editor (juce::AudioProcessor& processorToEdit, std::unique_ptr<juce::Component> content,
            const juce::String& productName, const juce::Font& menuFont);
    ~Editor() override;

    void resized() override;
    void timerCallback() override;

    int getControlParameterIndex (juce::Component& component) override;
    void setControlHighlight (ParameterControlHighlightInfo info) override;
    bool supportsHostMIDIControllerPresence (bool hostMIDIControllerIsAvailable) override;

    Surface& getSurface() noexcept { return surface; }

private:
    juce::AudioProcessorEditor* contentEditor() const;

    Surface surface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace qunRescale
