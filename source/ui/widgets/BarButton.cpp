/*
 * Paints a self-drawn button and drives its hover fade from a 16 ms timer. paintButton gets the
 * fill and text colours from chooseColours, fills the outline from shapeOf, then draws the content
 * named by the "role" property: a style glyph, a sync icon, or text with an optional outline and
 * hover edge. The setters' look flags pick panel, bar or plain colouring, in that order of
 * precedence, and further options come from component properties read at each paint. The mouse
 * handlers keep right presses away from the button's click logic and hold the hover as needed.
 */
#include "ui/widgets/BarButton.h"

#include "ui/FadeClock.h"

#include <BinaryData.h>

namespace zel
{
namespace
{
constexpr int hoverTimerIntervalMs = 16;
constexpr juce::uint32 defaultHoverArgb = 0xffd368ac;

const juce::Colour barIdleFill { 0xff383838 };
const juce::Colour plainFill { 0xff4c4c4c };
const juce::Colour panelFill { 0xff2d2d2d };
const juce::Colour darkText { 0xff1c1c1c };
const juce::Colour lightTextColour { 0xfff2f0e9 };
const juce::Colour symbolHoverText { 0xff2d2d2d };
const juce::Colour lightCustomFill { 0xffe6e7e8 };
const juce::Colour disabledPill { 0xff808080 };
const juce::Colour outlineColour { 0xff1c1c1c };

namespace property
{
// Keys of the component properties the editor sets; each is read again at every paint, so a change
// shows at the next repaint.
const juce::Identifier role ("role");
const juce::Identifier hoverArgb ("hoverARGB");
const juce::Identifier whiteTextOnHover ("whiteTextOnHover");
const juce::Identifier symbolOnlyHover ("symbolOnlyHover");
const juce::Identifier modeArgb ("modeARGB");
const juce::Identifier styleIndex ("styleIndex");
const juce::Identifier dualInput ("dualInput");
const juce::Identifier isPresetDisplay ("isPresetDisplay");
const juce::Identifier menuHoverLock ("menuHoverLock");
} // namespace property

bool boolProperty (const juce::Component& c, const juce::Identifier& key)
{
    // A missing key reads as a void var, which converts to false here and to 0 in intProperty.
    return (bool) c.getProperties()[key];
}

int intProperty (const juce::Component& c, const juce::Identifier& key)
{
    return (int) c.getProperties()[key];
}

juce::Colour colourProperty (const juce::Component& c, const juce::Identifier& key)
{
    // The ARGB word is stored as an int and cast back, so the full 32 bits return; a missing key
    // gives fully transparent black.
    return juce::Colour ((juce::uint32) intProperty (c, key));
}

juce::Colour hoverColour (const juce::Component& c)
{
    // Without a hoverARGB property the fixed default hover colour is used.
    return c.getProperties().contains (property::hoverArgb) ? colourProperty (c, property::hoverArgb)
                                                            : juce::Colour (defaultHoverArgb);
}
} // namespace

BarButton::BarButton (const juce::String& buttonText, const juce::Font& initialFont)
    : juce::Button (buttonText)
    , font (initialFont)
{
}

BarButton::~BarButton()
{
    stopTimer();
}

void BarButton::setNoteIcon()
{
    icon = juce::Drawable::createFromImageData (BinaryData::ZEL_NOTE_CLEAN_svg,
                                                (size_t) BinaryData::ZEL_NOTE_CLEAN_svgSize);
    // A fresh icon carries the SVG's own fill again.
    iconColour = juce::Colour (0xff231f20);
}

void BarButton::setKeptTextEnd (const juce::String& end)
{
    keptTextEnd = end;
}

void BarButton::setLightText (bool shouldUseLightText)
{
    lightText = shouldUseLightText;
}

void BarButton::setFont (const juce::Font& newFont)
{
    font = newFont;
}

void BarButton::setJustification (int justificationFlags)
{
    justification = justificationFlags;
}

void BarButton::setOutlined (bool shouldBeOutlined)
{
    outlined = shouldBeOutlined;
}

void BarButton::setPanelStyle()
{
    panelLook = true;
}

void BarButton::setBarStyle()
{
    barLook = true;
    repaint();
}

void BarButton::setHoverFill()
{
    hoverFill = true;
}

void BarButton::setRoundedCorners (bool topLeft, bool topRight, bool bottomLeft, bool bottomRight)
{
    roundTopLeft = topLeft;
    roundTopRight = topRight;
    roundBottomLeft = bottomLeft;
    roundBottomRight = bottomRight;
    repaint();
}

void BarButton::getRoundedCorners (bool& topLeft, bool& topRight, bool& bottomLeft, bool& bottomRight) const
{
    topLeft = roundTopLeft;
    topRight = roundTopRight;
    bottomLeft = roundBottomLeft;
    bottomRight = roundBottomRight;
}

void BarButton::setCornerRadius (float radius)
{
    cornerRadius = radius;
    repaint();
}

bool BarButton::usesRoundedShape() const
{
    return cornerRadius > 0.0f && (roundTopLeft || roundTopRight || roundBottomLeft || roundBottomRight);
}

void BarButton::setCustomColours (juce::Colour fill, juce::Colour textColour)
{
    customFill = fill;
    customText = textColour;
    hasCustomColours = true;
    repaint();
}

void BarButton::setActive (bool shouldBeActive)
{
    // An unchanged value returns early and skips the repaint.
    if (active == shouldBeActive)
        return;

    active = shouldBeActive;
    repaint();
}

void BarButton::setHoverTarget (float target)
{
    // The fade starts from the present hover amount, so leaving mid-fade reverses smoothly instead
    // of jumping.
    hoverFade.fadeTo (hoverAmount, target);
    startTimer (hoverTimerIntervalMs);
}

void BarButton::timerCallback()
{
    bool finished = false;
    hoverAmount = hoverFade.amountNow (finished);

    if (finished)
        stopTimer();

    // Repaints on the final tick too, so the end value is drawn as the timer stops.
    repaint();
}

void BarButton::mouseEnter (const juce::MouseEvent& event)
{
    juce::Button::mouseEnter (event);
    setHoverTarget (1.0f);
}

void BarButton::mouseExit (const juce::MouseEvent& event)
{
    juce::Button::mouseExit (event);

    // A button whose menu is open stays lit until the menu closes.
    if (! boolProperty (*this, property::menuHoverLock))
        setHoverTarget (0.0f);
}

void BarButton::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        // The base handling is skipped so a right press neither shows the button down nor clicks it.
        rightPressActive = true;
        setHoverTarget (1.0f);

        if (onRightClick)
            onRightClick (event);

        return;
    }

    rightPressActive = false;

    // A button triggered on mouse-down may be deleted by its own click.
    juce::Component::SafePointer<BarButton> alive (this);
    juce::Button::mouseDown (event);

    if (alive != nullptr)
        setHoverTarget (1.0f);
}

void BarButton::mouseDrag (const juce::MouseEvent& event)
{
    // The base handling would show the button down, and the swallowed release would leave it so.
    if (rightPressActive)
        return;

    juce::Button::mouseDrag (event);
}

void BarButton::mouseUp (const juce::MouseEvent& event)
{
    if (rightPressActive)
    {
        rightPressActive = false;
        // The base class never saw this press, so the state is set back by hand to match whether
        // the pointer is still over the button.
        setState (isMouseOver() ? juce::Button::buttonOver : juce::Button::buttonNormal);
        return;
    }

    juce::Button::mouseUp (event);
}

bool BarButton::keyPressed (const juce::KeyPress&)
{
    // Every key goes on to the parent: the dialogs handle Return themselves.
    return false;
}

juce::Path BarButton::shapeOf (juce::Rectangle<float> area, float cornerSize) const
{
    juce::Path path;

    // The rounded path is used only when there is a radius and at least one rounded corner;
    // otherwise cornerSize is ignored and a plain rectangle results.
    if (usesRoundedShape())
        path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize, cornerSize,
                                  roundTopLeft, roundTopRight, roundBottomLeft, roundBottomRight);
    else
        path.addRectangle (area);

    return path;
}

void BarButton::chooseColours (juce::Colour& fill, juce::Colour& textColour) const
{
    const auto enabled = isEnabled();
    const auto hover = juce::jlimit (0.0f, 1.0f, hoverAmount);
    const auto whiteTextOnHover = boolProperty (*this, property::whiteTextOnHover);

    // The panel look wins over the bar look, which wins over the plain look; each branch sets both
    // colours and returns.
    if (panelLook)
    {
        fill = hasCustomColours ? customFill : panelFill;

        // The hover colour is blended in only when hover fill is on or a hoverARGB property
        // exists.
        if ((hoverFill || getProperties().contains (property::hoverArgb)) && hoverAmount > 0.001f)
            fill = fill.interpolatedWith (hoverColour (*this), hover);

        textColour = hasCustomColours ? customText : juce::Colours::white;

        if (lightText)
            textColour = juce::Colours::white;

        // The text also turns white on hover when the custom fill is exactly the light custom
        // fill, even without the whiteTextOnHover property.
        if (whiteTextOnHover || customFill == lightCustomFill)
            textColour = textColour.interpolatedWith (juce::Colours::white, hover);

        return;
    }

    if (barLook)
    {
        // A disabled bar button ignores hover entirely.
        const auto h = enabled ? hover : 0.0f;
        const auto symbolOnlyHover = boolProperty (*this, property::symbolOnlyHover);

        // Without custom colours the idle fill fades towards plainFill: at h = 0.5 each channel is
        // halfway, so 0x38 and 0x4c give 0x42.
        if (! hasCustomColours)
            fill = barIdleFill.interpolatedWith (plainFill, h);
        else if (getProperties().contains (property::hoverArgb) && ! symbolOnlyHover)
            fill = customFill.interpolatedWith (hoverColour (*this), h);
        else
            fill = customFill;

        if (hasCustomColours)
            textColour = customText;
        else
            textColour = enabled && (getToggleState() || active) ? lightTextColour : darkText;

        // Being disabled overrides even custom text colours, and lightText applies only to enabled
        // buttons.
        if (! enabled)
            textColour = darkText;
        else if (lightText)
            textColour = lightTextColour;

        // symbolOnlyHover keeps the custom fill steady and moves the text colour instead;
        // whiteTextOnHover is applied after it.
        if (symbolOnlyHover)
            textColour = textColour.interpolatedWith (symbolHoverText, h);

        if (whiteTextOnHover)
            textColour = textColour.interpolatedWith (juce::Colours::white, h);

        return;
    }

    // The plain look has one fill; its text is light when the button is toggled, active or set to
    // light text.
    fill = plainFill;
    textColour = getToggleState() || active || lightText ? lightTextColour : darkText;
}

void BarButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();

    juce::Colour fill, textColour;
    chooseColours (fill, textColour);

    g.setColour (fill);
    if (usesRoundedShape())
        g.fillPath (shapeOf (bounds, cornerRadius));
    else
        g.fillRect (bounds);

    g.setColour (textColour);

    // The icon roles return early, so the outline and the hover edge are drawn only around text.
    const auto role = getProperties()[property::role].toString();

    if (role == "styleIcon")
    {
        paintStyleGlyph (g);
        return;
    }

    if (role == "syncIcon")
    {
        paintSyncIcon (g, textColour);
        return;
    }

    paintText (g);

    if (outlined)
    {
        g.setColour (outlineColour);
        // The 2 px stroke is centred on a path inset by 1 px, so it covers exactly the outer 2 px,
        // with the radius shrunk to match.
        g.strokePath (shapeOf (bounds.reduced (1.0f), juce::jmax (cornerRadius - 1.0f, 0.0f)),
                      juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (! panelLook && ! barLook && hoverAmount > 0.001f)
    {
        g.setColour (juce::Colours::white.withAlpha (hoverAmount));
        // Only the plain look shows hover as a white 1 px edge whose opacity is the hover amount;
        // the 0.5 px inset centres it on the edge pixels.
        g.strokePath (shapeOf (bounds.reduced (0.5f), juce::jmax (cornerRadius - 0.5f, 0.0f)),
                      juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

void BarButton::paintStyleGlyph (juce::Graphics& g) const
{
    const auto enabled = isEnabled();
    const auto centre = getLocalBounds().toFloat().getCentre();
    // Pill width follows the button height: at 46 px high it is 36 * 4 / 36.214, about 3.98 px,
    // and a corner radius of half that gives the 16 px tall pill round ends.
    const auto pillWidth = ((float) getHeight() - 10.0f) * 4.0f / 36.214f;
    const auto styleIndex = intProperty (*this, property::styleIndex);

    const auto fillPill = [&] (float centreX, juce::Colour colour)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (juce::Rectangle<float> (pillWidth, 16.0f).withCentre ({ centreX, centre.y }),
                                pillWidth / 2.0f);
    };

    // Two pills appear when a style is chosen or dual input is on: styleIndex 1 highlights the
    // left pill, 2 the right, and 0 leaves both white.
    if (styleIndex != 0 || boolProperty (*this, property::dualInput))
    {
        const auto selectedColour = colourProperty (*this, property::modeArgb);
        const auto pillColour = [&] (bool selected)
        { return ! enabled ? disabledPill : (selected ? selectedColour : juce::Colours::white); };

        // Each pill centre sits half a width plus 4 px from the middle, which leaves an 8 px gap
        // between the pills.
        const auto offset = (pillWidth + 8.0f) / 2.0f;
        fillPill (centre.x - offset, pillColour (styleIndex == 1));
        fillPill (centre.x + offset, pillColour (styleIndex == 2));
        return;
    }

    fillPill (centre.x, enabled ? juce::Colours::white : disabledPill);
}

void BarButton::paintSyncIcon (juce::Graphics& g, juce::Colour textColour)
{
    const auto centre = getLocalBounds().toFloat().getCentre();

    if (getToggleState())
    {
        if (icon == nullptr)
            return;

        // The colour last painted is swapped for the current text colour and remembered, so the
        // icon follows hover fades without being reloaded.
        icon->replaceColour (iconColour, textColour);
        iconColour = textColour;
        // Drawn 5 px in from the left and top, leaving 9 px spare at the right and 5 px at the
        // bottom; sizes are floored at 0 for tiny buttons.
        icon->drawWithin (
            g, { 5.0f, 5.0f, (float) juce::jmax (getWidth() - 14, 0), (float) juce::jmax (getHeight() - 10, 0) },
            juce::RectanglePlacement (juce::RectanglePlacement::centred), 1.0f);
        return;
    }

    // Off shows a clock: a ring and two hands, one up and one to the lower right.
    g.drawEllipse (juce::Rectangle<float> (19.2f, 19.2f).withCentre (centre), 2.4f);

    juce::Path hands;
    hands.startNewSubPath (centre.x, centre.y - 6.08f);
    hands.lineTo (centre);
    hands.lineTo (centre.x + 4.48f, centre.y + 3.52f);
    g.strokePath (hands, juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void BarButton::paintText (juce::Graphics& g)
{
    g.setFont (font);

    const auto presetDisplay = boolProperty (*this, property::isPresetDisplay);
    auto area = getLocalBounds().reduced (1, 0);

    if (textIndent > 0 && ! presetDisplay)
    {
        // setLeft keeps the right edge, and the width is then cut by the indent again, so the
        // indent applies on both sides: a 100 px button with indent 10 draws text from 11 to 89.
        area.setLeft (area.getX() + textIndent);
        area.setWidth (juce::jmax (area.getWidth() - textIndent, 0));
    }

    if (presetDisplay)
    {
        // A user's preset name: shortened before the marker, never the marker, and read right to left
        // where its script is.
        const auto shown = getButtonText();
        // The kept end is split off only when the text really ends with it: with the end " *",
        // "Pad *" is drawn as "Pad" plus " *", and "Pad" is drawn whole.
        const auto hasEnd = keptTextEnd.isNotEmpty() && shown.endsWith (keptTextEnd);
        presetLine.draw (g, hasEnd ? shown.dropLastCharacters (keptTextEnd.length()) : shown,
                         hasEnd ? keptTextEnd : juce::String(), area.toFloat(), juce::Justification::centred);
        return;
    }

    // The last argument lets text that is too wide end in an ellipsis.
    g.drawText (getButtonText(), area.toFloat(), juce::Justification (justification), true);
}
} // namespace zel
