#pragma once

#include "ui/lookandfeel/QunGlobalLNF.h"

namespace QunDialog
{
/** The look a dialog content installs on its host: text fields are dark rounded boxes with a white
    outline only while they have the keyboard focus; window borders and title bars draw nothing. */
class QunDialogLookAndFeel : public zel::QunGlobalLNF
{
public:
    QunDialogLookAndFeel();

    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawResizableWindowBorder (juce::Graphics&, int, int, const juce::BorderSize<int>&,
                                    juce::ResizableWindow&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int, int, int, int, const juce::Image*,
                                     bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QunDialogLookAndFeel)
};
} // namespace QunDialog
