#pragma once

#include "ui/FadeClock.h"
#include "ui/lookandfeel/SingleLineText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace zel
{
/** The one button class of the interface. It paints itself without a look-and-feel in a plain,
    bar or panel look, with a smooth hover fade, optional custom colours and rounded corners. Its
    content follows the component property "role": text, a sync icon (note or clock) or a style
    glyph (one or two pills); the editor steers the rest through further component properties,
    read at every paint. A right-button press goes to onRightClick and never clicks the button;
    no key clicks it. Tooltips come from juce::Button, which is already a SettableTooltipClient (a
    second such base would make setTooltip ambiguous). Message thread only. */
class BarButton : public juce::Button, public juce::Timer
{
public:
    BarButton (const juce::String& buttonText, const juce::Font& font);
    ~BarButton() override;

    /** Called on a right-button press instead of clicking. */
    std::function<void (const juce::MouseEvent&)> onRightClick;

    /** Extra inset of the text area on both sides (ignored by the preset display). */
    int textIndent = 0;

    /** The preset display's end of text that is never elided (its changed marker): a text too wide
        loses characters before it. The display draws right-to-left names in reading order. */
    void setKeptTextEnd (const juce::String& end);

    /** Loads the embedded note as the sync icon, replacing a previous one. */
    void setNoteIcon();

    void setLightText (bool shouldUseLightText);
    void setFont (const juce::Font& newFont);
    void setJustification (int justificationFlags);
    void setOutlined (bool shouldBeOutlined);
    void setPanelStyle();
    void setBarStyle();
    void setHoverFill();

    void setRoundedCorners (bool topLeft, bool topRight, bool bottomLeft, bool bottomRight);
    void getRoundedCorners (bool& topLeft, bool& topRight, bool& bottomLeft, bool& bottomRight) const;
    void setCornerRadius (float radius);

    /** True when the corner radius is above 0 and at least one corner is rounded. */
    bool usesRoundedShape() const;

    /** The two colours replace the look's own fill and text colours. */
    void setCustomColours (juce::Colour fill, juce::Colour textColour);

    /** Drawn like a button that is toggled on. */
    void setActive (bool shouldBeActive);

    /** Fades the hover amount to target (clamped to [0, 1]) over 250 ms from wherever it is; also
        used to hold a button lit while a menu it opened is showing. */
    void setHoverTarget (float target);

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void timerCallback() override;

private:
    juce::Path shapeOf (juce::Rectangle<float> area, float cornerSize) const;
    void chooseColours (juce::Colour& fill, juce::Colour& textColour) const;
    void paintStyleGlyph (juce::Graphics& g) const;
    void paintSyncIcon (juce::Graphics& g, juce::Colour textColour);
    void paintText (juce::Graphics& g);

    std::unique_ptr<juce::Drawable> icon;
    juce::Colour iconColour { 0xff231f20 };
    juce::Font font;
    bool active = false;
    bool outlined = false;
    bool lightText = false;
    float cornerRadius = 12.0f;
    bool roundTopLeft = true, roundTopRight = true, roundBottomLeft = true, roundBottomRight = true;
    bool panelLook = false;
    bool barLook = false;
    bool hoverFill = false;
    bool hasCustomColours = false;
    juce::Colour customFill { 0x00000000 };
    juce::Colour customText { 0x00000000 };
    bool rightPressActive = false;
    float hoverAmount = 0.0f;
    HoverFade hoverFade;
    int justification = juce::Justification::centred;
    juce::String keptTextEnd;
    SingleLineText presetLine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarButton)
};
} // namespace zel
