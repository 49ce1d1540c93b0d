#pragma once

#include "editor/ZELAudioProcessorEditor.h"
#include "support/ProcessorHarness.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace zel::test
{
/** Runs the message loop for about ms milliseconds: timers and asynchronous updates fire. */
inline void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs the message loop until condition holds or timeoutMs have passed; the milliseconds it took,
    or -1 on time-out. */
inline double pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (juce::Time::getMillisecondCounterHiRes() - start < timeoutMs)
    {
        if (condition())
            return juce::Time::getMillisecondCounterHiRes() - start;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return condition() ? juce::Time::getMillisecondCounterHiRes() - start : -1.0;
}

/** A processor with a bus layout, and the editor of it, built and torn down as a host would. */
struct EditorHarness
{
    explicit EditorHarness (int inputs = 2, int outputs = 2, bool lowerPanelOpen = false)
        : harness (48000.0, 512, inputs, outputs)
    {
        harness.processor.lowerPanelOpen.store (lowerPanelOpen);
        editor = std::make_unique<ZELAudioProcessorEditor> (harness.processor);
    }

    ~EditorHarness() { editor.reset(); }

    ZELAudioProcessor& processor() { return harness.processor; }

    ProcessorHarness harness;
    std::unique_ptr<ZELAudioProcessorEditor> editor;
};
} // namespace zel::test
