#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel::test
{
/** Drives every UI fade from a counter the test moves, for as long as it lives. */
class ManualFadeClock
{
public:
    explicit ManualFadeClock (juce::uint32 startMs = 100000);
    ~ManualFadeClock();

    void advance (juce::uint32 ms);
    void set (juce::uint32 nowMs);
    juce::uint32 now() const;

    JUCE_DECLARE_NON_COPYABLE (ManualFadeClock)
};

/** Runs one tick of a component's timer, as the framework would after its interval. */
inline void tick (juce::Timer& timer, int times = 1)
{
    for (int i = 0; i < times; ++i)
        timer.timerCallback();
}

/** A mouse event on target at position, pressed at downPosition, as the framework would deliver it
    (headless calls of the mouse handlers). */
juce::MouseEvent syntheticMouseEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                      juce::Point<float> downPosition, int clicks = 1);

/** Paints a component (and its children) into a fresh ARGB image at the given scale. */
juce::Image snapshot (juce::Component& component, float scale = 1.0f);

/** Paints into an image through a callback, for painters that are not components. */
juce::Image paintInto (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                       juce::Colour background = juce::Colours::transparentBlack);

/** The pixel at (x, y) as an unpremultiplied colour. */
juce::Colour pixel (const juce::Image& image, int x, int y);

/** True when two colours differ by at most tolerance in every channel. */
bool nearlySameColour (juce::Colour a, juce::Colour b, int tolerance = 2);

/** True when two images have the same size and every pixel is equal. */
bool sameImage (const juce::Image& a, const juce::Image& b);

/** Counts the repaints a component asks for, without a window: install it with
    setCachedComponentImage (new RepaintCounter (count)). */
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (int& countToUse)
        : count (countToUse)
    {
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}

    int& count;
};

/** Writes a PNG of an image painted at the given scale into the build folder's snapshot directory,
    as "<name>@<scale>x.png", for people to look at. Returns the file written. */
juce::File writeSnapshotPng (const juce::Image& image, const juce::String& name, float scale);
} // namespace zel::test
