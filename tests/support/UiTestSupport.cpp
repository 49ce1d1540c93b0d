/*
 * Implements the UI test helpers: a process-wide atomic millisecond counter, headless mouse
 * events, snapshots, pixel and image comparison, and PNG output. ManualFadeClock installs the
 * counter as the fade clock source for as long as the clock lives. Every ManualFadeClock shares
 * the one counter, so two alive at once move the same time, and the first one destroyed uninstalls
 * the source.
 */
#include "support/UiTestSupport.h"

#include "support/SnapshotFolder.h"

#include "ui/FadeClock.h"

#include <atomic>

namespace zel::test
{
namespace
{
std::atomic<juce::uint32> manualNow { 0 };

// This is a free function so that it can be passed to setFadeClockSource as a plain pointer.
juce::uint32 readManualClock() noexcept
{
    return manualNow.load();
}
} // namespace

ManualFadeClock::ManualFadeClock (juce::uint32 startMs)
{
    // The counter is set before the source is installed, so the first read already sees startMs.
    manualNow = startMs;
    setFadeClockSource (&readManualClock);
}

ManualFadeClock::~ManualFadeClock()
{
    setFadeClockSource (nullptr);
}

void ManualFadeClock::advance (juce::uint32 ms)
{
    // The add is atomic, and it wraps modulo 2^32 on overflow.
    manualNow += ms;
}

void ManualFadeClock::set (juce::uint32 nowMs)
{
    manualNow = nowMs;
}

juce::uint32 ManualFadeClock::now() const
{
    return manualNow.load();
}

juce::MouseEvent syntheticMouseEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                      juce::Point<float> downPosition, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    // The event component and the originator are both target, and the event time equals the
    // mouse-down time. The final false marks the mouse as not dragged.
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             now,
             downPosition,
             now,
             clicks,
             false };
}

juce::Image snapshot (juce::Component& component, float scale)
{
    // The true includes the children. Converting to ARGB gives every snapshot the same format, so
    // pixel comparisons with paintInto images line up.
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale)
        .convertedToFormat (juce::Image::ARGB);
}

juce::Image paintInto (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                       juce::Colour background)
{
    // The true clears the image, so with a transparent background any pixel the painter leaves
    // alone stays transparent black.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    if (! background.isTransparent())
        g.fillAll (background);
    paint (g);
    return image;
}

juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

bool nearlySameColour (juce::Colour a, juce::Colour b, int tolerance)
{
    // Channels are compared as ints to keep the unsigned subtraction from wrapping. Red 200
    // against 203 fails at tolerance 2.
    const auto close = [tolerance] (juce::uint8 p, juce::uint8 q) { return std::abs ((int) p - (int) q) <= tolerance; };
    return close (a.getAlpha(), b.getAlpha()) && close (a.getRed(), b.getRed()) && close (a.getGreen(), b.getGreen())
        && close (a.getBlue(), b.getBlue());
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Images of different sizes count as different without a pixel scan.
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

juce::File writeSnapshotPng (const juce::Image& image, const juce::String& name, float scale)
{
    const auto folder = snapshotFolder();
    folder.createDirectory();
    auto file = folder.getChildFile (name + "@" + juce::String (scale) + "x.png");
    // FileOutputStream appends to an existing file, so without the delete an old PNG's bytes would
    // come before the new ones.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    // If the stream fails to open, nothing is written, but the path is still returned.
    if (stream.openedOk())
        png.writeImageToStream (image, stream);
    return file;
}
} // namespace zel::test
