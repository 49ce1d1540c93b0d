/*
 * Implements the resize button: an expand icon whose colour eases between an idle and a hot shade
 * over 250 ms. updateHover sets the target to 1 while the menu is open, the button is hovered or
 * it is pressed. It starts a 16 ms timer that repaints until the fade is over. The mouse overrides
 * forward a drag or release to the base button only when the press began on this button.
 */
#include "ui/scaling/Surface.h"

#include "ui/FadeClock.h"

namespace qunRescale
{
namespace
{
constexpr double hoverMs = 250.0;
constexpr float strokeWidth = 1.75f;
} // namespace

Surface::ResizeButton::ResizeButton()
    : juce::Button ("Interface size")
{
    // Two corner brackets with their diagonals: an expand sign.
    icon.startNewSubPath (4.0f, 10.0f);
    icon.lineTo (4.0f, 4.0f);
    icon.lineTo (10.0f, 4.0f);
    icon.startNewSubPath (4.0f, 4.0f);
    icon.lineTo (10.0f, 10.0f);
    icon.startNewSubPath (20.0f, 14.0f);
    icon.lineTo (20.0f, 20.0f);
    icon.lineTo (14.0f, 20.0f);
    icon.startNewSubPath (20.0f, 20.0f);
    icon.lineTo (14.0f, 14.0f);
}

void Surface::ResizeButton::advanceHover()
{
    // Example: 125 ms into a fade from 0 to 1 gives t = 0.5 and a hover value of 0.5.
    const auto t = juce::jlimit (0.0, 1.0, (zel::fadeClockHiResMs() - hoverStartMs) / hoverMs);
    hoverValue = hoverFrom + (hoverTarget - hoverFrom) * (float) t;
}

void Surface::ResizeButton::updateHover()
{
    advanceHover();
    const float target = (menuOpen || isOver() || isDown()) ? 1.0f : 0.0f;

    // The fade restarts only when the target changes, so repeated calls during a fade leave it
    // running.
    if (target != hoverTarget)
    {
        // The new fade starts from the value reached so far, so reversing mid-fade does not jump.
        hoverFrom = hoverValue;
        hoverTarget = target;
        hoverStartMs = zel::fadeClockHiResMs();
        startTimer (16);
    }
}

float Surface::ResizeButton::getHoverValue()
{
    advanceHover();
    return hoverValue;
}

void Surface::ResizeButton::setMenuOpen (bool isOpen)
{
    menuOpen = isOpen;
    updateHover();
    repaint();
}

void Surface::ResizeButton::timerCallback()
{
    advanceHover();
    repaint();

    // Because advanceHover clamps t, the tick that stops the timer has already drawn the final
    // value.
    if (zel::fadeClockHiResMs() - hoverStartMs >= hoverMs)
        stopTimer();
}

void Surface::ResizeButton::mouseDown (const juce::MouseEvent& e)
{
    pressedInside = true;
    juce::Button::mouseDown (e);
}

void Surface::ResizeButton::mouseDrag (const juce::MouseEvent& e)
{
    if (pressedInside)
        juce::Button::mouseDrag (e);
}

void Surface::ResizeButton::mouseUp (const juce::MouseEvent& e)
{
    // A release that began elsewhere (the press that closed the menu) must not click.
    if (pressedInside)
        juce::Button::mouseUp (e);
    else
        setState (isMouseOver (true) ? buttonOver : buttonNormal);

    pressedInside = false;
    updateHover();
}

void Surface::ResizeButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    updateHover();
}

void Surface::ResizeButton::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    updateHover();
}

void Surface::ResizeButton::paintButton (juce::Graphics& g, bool, bool)
{
    // Painting refreshes the hover state, so a paint can itself start a fade.
    updateHover();

    // A 6 px margin on each side; a 28 px button leaves a 16 px square for the icon.
    const juce::Rectangle<float> target (6.0f, 6.0f, (float) juce::jmax (0, getWidth() - 12),
                                         (float) juce::jmax (0, getHeight() - 12));
    // Grown by half the stroke width so the outer edge of the stroke is not clipped.
    const auto source = icon.getBounds().expanded (strokeWidth * 0.5f);
    const auto transform =
        juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (source, target);

    // Without an appearance provider the blend is 0, giving the light icon.
    const float blend = appearance != nullptr ? juce::jlimit (0.0f, 1.0f, appearance->getAppearance().iconBlend) : 0.0f;
    const auto idle = juce::Colour (0xb8ffffff).interpolatedWith (juce::Colour (0xff161616), blend);
    const auto hot = juce::Colour (0xffffffff).interpolatedWith (juce::Colour (0xffd366ac), blend);

    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (transform);
    g.setColour (idle.interpolatedWith (hot, hoverValue));
    g.strokePath (icon, juce::PathStrokeType (strokeWidth, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
} // namespace qunRescale
