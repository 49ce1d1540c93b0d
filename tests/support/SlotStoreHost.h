#pragma once

#include "state/PresetManager.h"
#include "state/SlotStore.h"
#include "support/ParameterHost.h"

namespace zel::test
{
/** The plug-in's parameter tree with a slot store on it, wired the way the processor wires it but
    without engines or preset files: the store hears every slot parameter change, and update() does
    what the processor's poller tick does. The preset manager has no folder, so nothing touches
    the disk. */
struct SlotStoreHost : juce::AudioProcessorValueTreeState::Listener
{
    explicit SlotStoreHost (int numOutputChannels = 2)
    {
        store.setPresetManager (&presets);

        for (const auto& id : store.slotParameterIds)
            host.parameters.addParameterListener (id, this);

        // As a host would: the first prepare fills the inactive slot and asks for the Spread default.
        store.prepare (numOutputChannels);
        update();
    }

    ~SlotStoreHost() override
    {
        for (const auto& id : store.slotParameterIds)
            host.parameters.removeParameterListener (id, this);
    }

    void parameterChanged (const juce::String& id, float) override { store.parameterChanged (id); }

    /** One message-thread tick; returns whether it announced a change. */
    bool update()
    {
        const bool announced = updateRequested && store.handleUpdate();
        updateRequested = false;
        changes += announced ? 1 : 0;
        return announced;
    }

    void set (const char* id, float plainValue) { host.setPlain (id, plainValue); }
    float plain (const char* id) const { return host.plain (id); }

    ParameterHost host;
    PresetManager presets { host.parameters, "ZEL", juce::File() };
    bool updateRequested = false;
    int changes = 0;
    SlotStore store { host.parameters, [this] { updateRequested = true; } };
};
} // namespace zel::test
