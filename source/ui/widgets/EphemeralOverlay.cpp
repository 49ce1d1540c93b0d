/*
 * Fades the component alpha with one 16 ms timer. show, hide and flash each set the mode, fade
 * lengths, start and target alpha and phase, then start the timer. timerCallback steps the elapsed
 * time and moves the alpha through a fading-in phase and a fading-out phase. show holds at its
 * target, while hide and flash end by hiding the component; flash loops back to fading in while
 * repeats remain. paint does not depend on the fade: it draws a plain or partly rounded fill, or a
 * card when card style is on.
 */
#include "ui/widgets/EphemeralOverlay.h"

#include "ui/lookandfeel/CardPainter.h"

namespace zel
{
EphemeralOverlay::EphemeralOverlay()
{
    // Clicks fall through to the components beneath, so the overlay never blocks the controls it
    // covers.
    setInterceptsMouseClicks (false, false);
    setVisible (false);
    setAlpha (0.0f);
}

EphemeralOverlay::~EphemeralOverlay()
{
    stopTimer();
}

void EphemeralOverlay::setFillColour (juce::Colour colour)
{
    fillColour = colour;
    repaint();
}

void EphemeralOverlay::useCardStyle()
{
    useCard = true;
    repaint();
}

void EphemeralOverlay::setCornerRadius (float radius)
{
    cornerRadius = radius;
    repaint();
}

void EphemeralOverlay::setRoundedCorners (bool topLeft, bool topRight, bool bottomLeft, bool bottomRight)
{
    roundTopLeft = topLeft;
    roundTopRight = topRight;
    roundBottomLeft = bottomLeft;
    roundBottomRight = bottomRight;
    repaint();
}

void EphemeralOverlay::show (float newTargetAlpha)
{
    // A repeated request for the fade already running must not restart it.
    if (isVisible() && mode == showMode && targetAlpha == newTargetAlpha)
        return;

    mode = showMode;
    fadeInMs = 250;
    fadeOutMs = 0;
    targetAlpha = juce::jlimit (0.0f, 1.0f, newTargetAlpha);
    elapsedSeconds = 0.0f;
    phase = fadingIn;
    // Starting from the current alpha lets show take over a running hide or flash without a jump,
    // for example rising from 0.1 instead of from 0.
    startAlpha = getAlpha();
    setVisible (true);
    toFront (false);
    startTimer (tickIntervalMs);
}

void EphemeralOverlay::hide()
{
    fadeOutMs = 250;
    startAlpha = getAlpha();

    // When already hidden or practically transparent, the overlay ends at once instead of running
    // a 250 ms fade of nothing.
    if (! isVisible() || startAlpha <= 0.001f)
    {
        stopTimer();
        setAlpha (0.0f);
        setVisible (false);
        return;
    }

    mode = hideMode;
    elapsedSeconds = 0.0f;
    phase = fadingOut;
    startTimer (tickIntervalMs);
}

void EphemeralOverlay::flash (float newTargetAlpha, int newFadeInMs, int newFadeOutMs, int count)
{
    mode = flashMode;
    fadeInMs = newFadeInMs;
    fadeOutMs = newFadeOutMs;
    targetAlpha = newTargetAlpha;
    startAlpha = 0.0f;
    elapsedSeconds = 0.0f;
    phase = fadingIn;
    // A count of 1 gives one fade in and out. A count of 0 or below also stops after the first
    // fade-out, because the decrement leaves it at or below zero.
    repeatsLeft = count;
    setAlpha (0.0f);
    setVisible (true);
    toFront (false);
    startTimer (tickIntervalMs);
}

void EphemeralOverlay::timerCallback()
{
    // A fixed step per tick, whatever time has really passed, so every fade takes the same frames.
    elapsedSeconds += tickSeconds;

    if (phase == fadingIn)
    {
        // Progress of the fade-in runs from 0 to 1, and jmax makes a zero length finish on the
        // first tick. For example, fadeInMs 50 is 0.05 s, reached after about three ticks of 1/60
        // s.
        const auto p = juce::jlimit (0.0f, 1.0f, elapsedSeconds / ((float) juce::jmax (fadeInMs, 1) / 1000.0f));
        setAlpha (startAlpha + (targetAlpha - startAlpha) * p);

        if (p >= 1.0f)
        {
            if (mode == flashMode)
            {
                startAlpha = targetAlpha;
                phase = fadingOut;
                elapsedSeconds = 0.0f;
            }
            else
            {
                // show ends here, holding at targetAlpha with the timer stopped and the component
                // still visible.
                stopTimer();
            }
        }
    }
    else
    {
        const auto p = juce::jlimit (0.0f, 1.0f, elapsedSeconds / ((float) juce::jmax (fadeOutMs, 1) / 1000.0f));
        // The fade-out scales its starting alpha toward zero, so a hide that starts at 0.2 passes
        // 0.1 halfway through its 250 ms.
        setAlpha ((1.0f - p) * startAlpha);

        if (p >= 1.0f)
        {
            --repeatsLeft;

            if (mode == flashMode && repeatsLeft > 0)
            {
                elapsedSeconds = 0.0f;
                phase = fadingIn;
                startAlpha = 0.0f;
                setAlpha (0.0f);
                setVisible (true);
            }
            else
            {
                stopTimer();
                setVisible (false);
            }
        }
    }

    repaint();
}

void EphemeralOverlay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto allRound = roundTopLeft && roundTopRight && roundBottomLeft && roundBottomRight;

    // The card look needs a positive radius and all four corners round; anything else falls back
    // to the flat fill below.
    if (useCard && cornerRadius > 0.0f && allRound)
    {
        auto style = defaultCardStyle();
        style.cornerRadius = cornerRadius;
        paintCard (g, bounds, style);
        return;
    }

    g.setColour (fillColour);

    // Only the flagged corners are curved. A zero radius, or no flagged corner, fills a plain
    // rectangle.
    if (cornerRadius > 0.0f && (roundTopLeft || roundTopRight || roundBottomLeft || roundBottomRight))
    {
        juce::Path shape;
        shape.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), cornerRadius,
                                   cornerRadius, roundTopLeft, roundTopRight, roundBottomLeft, roundBottomRight);
        g.fillPath (shape);
    }
    else
    {
        g.fillRect (bounds);
    }
}
} // namespace zel
