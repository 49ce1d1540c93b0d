/*
 * Draws a row of LEDs whose brightness follows the processor's output level. A 16 ms timer reads
 * both channel levels and the meter's update counter, forces silence when the counter has stalled,
 * lets the louder level fall at a fixed rate and moves each LED towards a target brightness for
 * that level. Layout is worked out on resize, or lazily in paint, and a resize also restarts the
 * meter from dark.
 */
#include "ui/widgets/LEDBar.h"

#include "dsp/DspMath.h"

#include <cmath>

namespace zel
{
namespace
{
// Stands for non-finite readings and for stalled audio, and is the level the hold starts from.
constexpr float silenceDb = -100.0f;
constexpr int stallLimit = 6; // more than 5 ticks without a new block means the audio has stopped

float finiteOrSilence (float levelDb) noexcept
{
    // A NaN or infinite reading becomes silence, so the max and the fall arithmetic below stay
    // finite.
    return std::isfinite (levelDb) ? levelDb : silenceDb;
}
} // namespace

LEDBar::LEDBar (const OutputMeterSource& processorToMeter)
    : processor (processorToMeter)
{
    resetMeter();
    startTimer (16);
}

LEDBar::~LEDBar()
{
    stopTimer();
}

void LEDBar::resetMeter()
{
    heldLevel = silenceDb;
    ledLevels.fill (0.0f);
    // Stall counting starts from the count as it stands now, not from an older value.
    lastCounter = processor.getOutputMeters().updateCount.load (std::memory_order_relaxed);
    stallTicks = 0;
}

void LEDBar::computeLayout()
{
    const float w = (float) juce::jmax (getWidth() - 2, 0);
    const float h = (float) juce::jmax (getHeight() - 2, 0);
    // The row is laid out for 165 px of content (9 slots of 17 plus 8 gaps of 1.5) and only
    // shrinks: a 85 px wide bar gives w = 83 and s ≈ 0.503.
    const float s = juce::jmin (w / 165.0f, 1.0f);
    const float slot = 17.0f * s;
    const float gap = 1.5f * s;
    const float ledWidth = 16.0f * s;
    const float ledHeight = 8.0f * s;

    const float x0 = (w - (8.0f * gap + 9.0f * slot)) / 2.0f + 1.0f;
    // Centres a block of two slot rows and a gap, then places the LED so its bottom edge lies 8 px
    // below the bottom of the first row.
    const float top = (h - (2.0f * slot + gap)) / 2.0f + 1.0f + 8.0f + slot - ledHeight;

    for (int i = 0; i < numLeds; ++i)
        ledRectangles[(size_t) i] = { x0 + (float) i * (slot + gap) + (slot - ledWidth) / 2.0f, top, ledWidth,
                                      ledHeight };

    layoutValid = true;
}

void LEDBar::resized()
{
    computeLayout();
    // After a size change the held level, LED brightness and stall count all start from silence.
    resetMeter();
    repaint();
}

void LEDBar::paint (juce::Graphics& g)
{
    if (! layoutValid)
        computeLayout();

    // getUnion keeps the non-empty one of the two when the other is empty.
    const auto plate = ledRectangles.front().getUnion (ledRectangles.back()).expanded (8.0f);
    g.setColour (juce::Colour (0xff292929));
    g.fillRoundedRectangle (plate, 12.0f);

    for (int i = 0; i < numLeds; ++i)
    {
        const auto& r = ledRectangles[(size_t) i];
        g.setColour (juce::Colour (0xe64c4c4c));
        g.fillRoundedRectangle (r, 4.0f);

        const float level = ledLevels[(size_t) i];

        if (level > 0.001f)
        {
            // LEDs 0 to 4 use the low colour, 5 to 7 the mid colour and 8 the top colour.
            const auto colour = i <= 4 ? lowColour : (i <= 7 ? midColour : topColour);
            // Brightness becomes alpha: a level of 0.5 draws at alpha 128 over the unlit shape.
            g.setColour (colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (level * 255.0f))));
            g.fillRoundedRectangle (r, 4.0f);
        }
    }
}

void LEDBar::timerCallback()
{
    const auto& meters = processor.getOutputMeters();
    float a = meters.levelDb[0].load (std::memory_order_relaxed);
    // With one metered channel the second reading copies the first, so the max below is that
    // channel.
    float b = processor.getNumMeteredChannels() > 1 ? meters.levelDb[1].load (std::memory_order_relaxed) : a;
    const int counter = meters.updateCount.load (std::memory_order_relaxed);

    // An unchanged counter means no block arrived since the last tick; the count is capped, and
    // from the sixth such tick on both levels read as silence.
    if (counter == lastCounter)
    {
        stallTicks = juce::jmin (stallTicks + 1, stallLimit);

        if (stallTicks >= stallLimit)
            a = b = silenceDb;
    }
    else
    {
        lastCounter = counter;
        stallTicks = 0;
    }

    float level = juce::jmax (finiteOrSilence (a), finiteOrSilence (b));

    // Rising levels show at once; falling ones drop at most fallPerTick per tick, so a held -10 dB
    // meeting -40 dB shows -11.3125 dB.
    if (level < heldLevel)
        level = juce::jmax (level, heldLevel - fallPerTick);

    heldLevel = level;

    if (updateLeds (level))
        repaint();
}

float LEDBar::targetFor (int led, float levelDb) const
{
    const float threshold = thresholds[(size_t) led];

    if (levelDb >= threshold)
        return 1.0f;

    if (led == 0)
        return 0.0f;

    const float below = thresholds[(size_t) led - 1];

    if (levelDb <= below)
        return 0.0f;

    // The jmax keeps the division finite if two thresholds were ever equal.
    const float q = juce::jlimit (0.0f, 1.0f, (levelDb - below) / juce::jmax (threshold - below, 0.001f));
    const float s = smoothstep (q);

    // Levels barely above the lower threshold leave the LED dark; past the knee it starts at
    // partialMinimum and stays below partialMaximum until its own threshold, e.g. s = 0.5 gives
    // 0.1 + 0.42 / 0.92 * 0.82 ≈ 0.474.
    if (s < knee)
        return 0.0f;

    return juce::jlimit (0.0f, partialMaximum,
                         partialMinimum + (s - knee) / (1.0f - knee) * (partialMaximum - partialMinimum));
}

bool LEDBar::updateLeds (float levelDb)
{
    bool visibleChange = false;

    for (int i = 0; i < numLeds; ++i)
    {
        auto& current = ledLevels[(size_t) i];
        const float target = targetFor (i, levelDb);
        // Each tick closes a fixed share of the gap: 45% when brightening, 15% when dimming, so 0
        // towards 1 goes 0.45, then 0.6975.
        float next = current + (target - current) * (target > current ? attack : release);

        // Snapping ends the otherwise endless approach once within snap of the target.
        if (std::abs (next - target) < snap)
            next = target;

        next = juce::jlimit (0.0f, 1.0f, next);

        // Moves no larger than repaintStep still update the state but cause no repaint.
        if (std::abs (next - current) > repaintStep)
            visibleChange = true;

        current = next;
    }

    return visibleChange;
}
} // namespace zel
