#include "editor/ZELAudioProcessorEditor.h"
#include "processor/ZELAudioProcessor.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"
#include "ui/scaling/ScalingEditor.h"

// Defined with the editor, so the processor's files never include from the editor's layer.
juce::AudioProcessorEditor* ZELAudioProcessor::createEditor()
{
    const auto menuFont = zel::uiFont (18.0f);
    return new qunRescale::Editor (*this, std::make_unique<ZELAudioProcessorEditor> (*this), "ZEL", menuFont);
}
