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
    // Starting from the current amount lets a fade reverse smoothly half-way.
    hoverStart = hoverAmount;
    hoverTarget = juce::jlimit (0.0f, 1.0f, target);
    hoverStartMs = fadeClockMs();
    startTimer (16);
}

void InfoPanelToggleHitbox::timerCallback()
{
    const auto progress = smoothFadeProgress (hoverStartMs, fadeClockMs(), 250.0);
    hoverAmount = hoverStart + (hoverTarget - hoverStart) * progress.eased;

    if (progress.finished)
        stopTimer();

    repaint();
}

ClickAwayOverlay::ClickAwayOverlay()
{
    setOpaque (false);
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
