#include "editor/ZELAudioProcessorEditor.h"
#include "processor/ZELAudioProcessor.h"

// Defined with the editor, so the processor's files never include from the editor's layer.
juce::AudioProcessorEditor* ZELAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
