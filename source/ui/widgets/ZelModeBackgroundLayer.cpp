/*
 * Paints a mode colour, a fixed dark inset and a stretched image, in that order. setModeColour
 * either sets the colour at once or starts a 16 ms timer whose ticks interpolate from the colour
 * shown towards the new one with eased progress from the fade clock, reporting each step through
 * onColour and onProgress until the fade finishes.
 */
#include "ui/widgets/ZelModeBackgroundLayer.h"

#include "ui/FadeClock.h"

namespace zel
{
namespace
{
constexpr double fadeMs = 250.0;
} // namespace

ZelModeBackgroundLayer::ZelModeBackgroundLayer()
{
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
}

ZelModeBackgroundLayer::~ZelModeBackgroundLayer()
{
    stopTimer();
}

void ZelModeBackgroundLayer::setImage (juce::Image newImage)
{
    image = std::move (newImage);
    repaint();
}

void ZelModeBackgroundLayer::setModeColour (int newModeIndex, juce::Colour colour, bool animate)
{
    if (newModeIndex == modeIndex)
        return;

    // A layer not yet laid out, with zero size, takes the colour at once instead of fading.
    if (animate && getWidth() > 0 && getHeight() > 0)
    {
        // A fade in progress restarts from the colour shown at this moment.
        fromColour = currentColour;
        toColour = colour;
        modeIndex = newModeIndex;
        progress = 0.0f;
        fadeStart = fadeClockMs();
        startTimer (16);
        repaint();
        return;
    }

    // Stopping the timer cancels any fade in progress, so an immediate set always wins over it.
    stopTimer();
    fromColour = toColour = currentColour = colour;
    modeIndex = newModeIndex;
    progress = 1.0f;

    if (onColour)
        onColour (colour);

    if (onProgress)
        onProgress (1.0f);

    repaint();
}

void ZelModeBackgroundLayer::timerCallback()
{
    const auto fade = smoothFadeProgress (fadeStart, fadeClockMs(), fadeMs);
    progress = fade.eased;
    currentColour = fromColour.interpolatedWith (toColour, progress);

    if (onColour)
        onColour (currentColour);

    if (onProgress)
        onProgress (progress);

    if (fade.finished)
    {
        progress = 1.0f;
        stopTimer();
    }

    repaint();
}

void ZelModeBackgroundLayer::paint (juce::Graphics& g)
{
    // A fully transparent colour is skipped rather than filled.
    if (currentColour.getAlpha() > 0)
        g.fillAll (currentColour);

    g.setColour (juce::Colour (0xff292929));
    // This inset uses fixed coordinates that do not follow the layer's size; the image, drawn
    // after it over the whole bounds, covers it where the image is opaque.
    g.fillRoundedRectangle (296.0f, 16.0f, 112.0f, 368.0f, 12.0f);

    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
} // namespace zel
