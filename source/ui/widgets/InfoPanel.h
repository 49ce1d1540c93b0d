#pragma once

#include "ui/FadeClock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zel
{
/** A plain component that paints a card (corner radius 12); its owner adds the contents as children. */
class InfoPanel : public juce::Component
{
public:
    InfoPanel() = default;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoPanel)
};

/** An invisible text button over the top bar that toggles the info panel. It keeps a hover amount
    that fades over 250 ms (smoothstep) and that its look-and-feel draws. Message thread. */
class InfoPanelToggleHitbox : public juce::TextButton, public juce::Timer
{
public:
    explicit InfoPanelToggleHitbox (const juce::String& name);
    ~InfoPanelToggleHitbox() override;

    /** 0..1, read by the hitbox look-and-feel. */
    float hoverAmount = 0.0f;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void timerCallback() override;

private:
    void fadeTo (float target);

    HoverFade hoverFade;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoPanelToggleHitbox)
};

/** A transparent component over the whole editor that reports any click on itself, so that a
    click elsewhere can close the info panel. It never takes the keyboard focus. */
class ClickAwayOverlay : public juce::Component
{
public:
    ClickAwayOverlay();

    std::function<void()> onClick;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClickAwayOverlay)
};
} // namespace zel
