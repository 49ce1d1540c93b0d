/*
 * A do-nothing AudioProcessor that owns a parameter tree built from createParameterLayout, so
 * tests can read and write parameters in plain units through plain and setPlain.
 */
#pragma once

#include "parameters/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel::test
{
/** The plug-in's parameter tree on a processor that does nothing else: for state code that needs
    the parameters without the engines. */
struct ParameterHost : juce::AudioProcessor
{
    // The tree has no undo manager, and "ZELParamsV2" is the type name its state gets.
    ParameterHost()
        : parameters (*this, nullptr, "ZELParamsV2", createParameterLayout())
    {
    }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    /** The live plain value of a parameter. */
    float plain (const char* id) const
    {
        // getParameter gives null for an id the layout lacks, and the next line uses the result
        // straight away, so id must name a real parameter.
        auto* p = parameters.getParameter (id);
        // getValue is normalised to 0..1, and convertFrom0to1 maps it through the parameter's
        // range: 0.5 on a linear 0..10 range reads back as 5.
        return p->convertFrom0to1 (p->getValue());
    }

    void setPlain (const char* id, float value)
    {
        auto* p = parameters.getParameter (id);
        // setValueNotifyingHost takes the path an automation change would take, so listeners on
        // the parameter hear it, unlike a silent set.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    juce::AudioProcessorValueTreeState parameters;
};
} // namespace zel::test
