#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
/** The toolkit's base look: fonts asked for by name resolve to the embedded typefaces. */
class QunGlobalLNF : public juce::LookAndFeel_V4
{
public:
    QunGlobalLNF() = default;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QunGlobalLNF)
};

/** A call-out box without frame, arrow or border, so that its content paints everything seen. */
class TransparentCalloutLaf_Global : public QunGlobalLNF
{
public:
    TransparentCalloutLaf_Global() = default;

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransparentCalloutLaf_Global)
};
} // namespace zel
