#pragma once

#include "dsp/OutputMeters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace zel
{
/** The output level meter: a row of 9 LEDs on a dark plate. Every 16 ms it polls the processor's
    output meter, holds the peak with a fixed fall per tick and lights each LED smoothly, partially
    between its threshold and the one below. When no new audio block arrives for more than 5 ticks
    the display falls away as if the signal had stopped. Message thread only; the owner must
    delete the meter before the processor. */
class LEDBar : public juce::Component, public juce::Timer
{
public:
    explicit LEDBar (const OutputMeterSource& processorToMeter);
    ~LEDBar() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    static constexpr int numLeds = 9;

private:
    void computeLayout();
    void resetMeter();
    /** Moves every LED towards its target for the level; true when any moved visibly. */
    bool updateLeds (float levelDb);
    float targetFor (int led, float levelDb) const;

    const OutputMeterSource& processor;
    juce::Colour lowColour { 0xffffffff };
    juce::Colour midColour { 0xfff15a29 };
    juce::Colour topColour { 0xffbe1e2d };
    std::array<float, numLeds> thresholds { -50.0f, -40.0f, -30.0f, -24.0f, -18.0f, -12.0f, -7.0f, -3.0f, -0.5f };
    bool layoutValid = false;
    std::array<juce::Rectangle<float>, numLeds> ledRectangles;
    std::array<float, numLeds> ledLevels {};
    int lastCounter = 0;
    int stallTicks = 0;
    float heldLevel = -100.0f;
    float fallPerTick = 1.3125f;
    float attack = 0.45f;
    float release = 0.15f;
    float knee = 0.08f;
    float partialMinimum = 0.1f;
    float partialMaximum = 0.92f;
    float snap = 0.002f;
    float repaintStep = 0.003f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LEDBar)
};
} // namespace zel
