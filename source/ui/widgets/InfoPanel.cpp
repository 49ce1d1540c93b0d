/*
 * Paints the info panel as a card with radius 12 and drives two helpers. The toggle hitbox passes
 * each mouse event to TextButton first, then asks its HoverFade to move toward 1 on enter or press
 * and toward 0 on exit. It polls that fade every 16 ms until it reports finished. The click-away
 * overlay turns any press on itself into its onClick callback.
 */
#include "ui/widgets/InfoPanel.h"

#include "ui/FadeClock.h"
#include "ui/lookandfeel/CardPainter.h"

namespace zel
{
void InfoPanel::paint (juce::Graphics& g)
{
    auto style = defaultCardStyle();
    style.cornerRadius = 12.0f;
    paintCard (g, getLocalBounds().toFloat(), style);
}

InfoPanelToggleHitbox::InfoPanelToggleHitbox (const juce::String& name)
    : juce::TextButton (name)
{
}

InfoPanelToggleHitbox::~InfoPanelToggleHitbox()
{
    stopTimer();
}

void InfoPanelToggleHitbox::mouseEnter (const juce::MouseEvent& e)
{
    juce::TextButton::mouseEnter (e);
    fadeTo (1.0f);
}

void InfoPanelToggleHitbox::mouseExit (const juce::MouseEvent& e)
{
    juce::TextButton::mouseExit (e);
    fadeTo (0.0f);
}

void InfoPanelToggleHitbox::mouseDown (const juce::MouseEvent& e)
{
    juce::TextButton::mouseDown (e);
    fadeTo (1.0f);
}

void InfoPanelToggleHitbox::mouseUp (const juce::MouseEvent& e)
{
    juce::TextButton::mouseUp (e);
}

void InfoPanelToggleHitbox::fadeTo (float target)
{
    hoverFade.fadeTo (hoverAmount, target);
    startTimer (16);
}

void InfoPanelToggleHitbox::timerCallback()
{
    bool finished = false;
    hoverAmount = hoverFade.amountNow (finished);

    if (finished)
        stopTimer();

    repaint();
}

ClickAwayOverlay::ClickAwayOverlay()
{
    setOpaque (false);
    // The overlay catches clicks on itself but not on its children. A click does not take keyboard
    // focus.
    setInterceptsMouseClicks (true, false);
    setMouseClickGrabsKeyboardFocus (false);
}

void ClickAwayOverlay::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void ClickAwayOverlay::paint (juce::Graphics&) {}
} // namespace zel
