#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
/** A non-interactive overlay that fades a translucent rounded rectangle (or a card) in, out, or in
    and out a number of times. Its visible opacity is the component alpha; the paint always uses
    the full fill colour. Fades advance a fixed 1/60 s per timer tick. Message thread. */
class EphemeralOverlay : public juce::Component, public juce::Timer
{
public:
    EphemeralOverlay();
    ~EphemeralOverlay() override;

    void setFillColour (juce::Colour colour);
    /** Paints a card instead of a flat fill (when the corner radius is positive and all corners round). */
    void useCardStyle();
    void setCornerRadius (float radius);
    void setRoundedCorners (bool topLeft, bool topRight, bool bottomLeft, bool bottomRight);

    /** Fades in over 250 ms to targetAlpha (clamped to 0..1) and holds there. */
    void show (float targetAlpha);
    /** Fades out over 250 ms, then hides the component. */
    void hide();
    /** Fades in to targetAlpha and out again, count times, then hides the component. */
    void flash (float targetAlpha, int fadeInMs, int fadeOutMs, int count);

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    enum Mode
    {
        flashMode = 0,
        showMode = 1,
        hideMode = 2
    };

    enum Phase
    {
        fadingIn = 0,
        fadingOut = 1
    };

    static constexpr int tickIntervalMs = 16;
    static constexpr float tickSeconds = 1.0f / 60.0f;

    int mode = flashMode;
    int fadeInMs = 50;
    int fadeOutMs = 300;
    float targetAlpha = 0.2f;
    float startAlpha = 0.0f;
    float elapsedSeconds = 0.0f;
    int phase = fadingIn;
    int repeatsLeft = 0;
    float cornerRadius = 12.0f;
    bool roundTopLeft = true;
    bool roundTopRight = true;
    bool roundBottomLeft = true;
    bool roundBottomRight = true;
    bool useCard = false;
    juce::Colour fillColour { 0x33ffffff };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EphemeralOverlay)
};
} // namespace zel
