/*
 * Sends every font request to an embedded typeface, with montserratMediumTypeface() for names
 * typefaceForName leaves unmatched. The call-out variant paints no background and keeps no border.
 */
#include "ui/lookandfeel/QunGlobalLNF.h"

#include "ui/lookandfeel/EmbeddedTypefaces.h"

namespace zel
{
juce::Typeface::Ptr QunGlobalLNF::getTypefaceForFont (const juce::Font& font)
{
    if (auto typeface = typefaceForName (font))
        return typeface;

    // The base LookAndFeel_V4 lookup is never reached from here.
    return montserratMediumTypeface();
}

void TransparentCalloutLaf_Global::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&,
                                                             juce::Image&)
{
}

int TransparentCalloutLaf_Global::getCallOutBoxBorderSize (const juce::CallOutBox&)
{
    return 0;
}
} // namespace zel
