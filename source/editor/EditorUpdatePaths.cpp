/*
 * Carries processor and parameter changes to the editor's controls. Atomic value and flag pairs
 * live in pendingUi; parameterChanged sets them and calls editorPoller.trigger, and
 * handleAsyncUpdate takes each flag with exchange(false) and refreshes the matching controls. A
 * stamp in parameterIgnoreUntilMs, set by suppressParameterReactions, makes both paths skip dirty
 * checks for a short window. The remaining methods resync slot caches and baselines, release the
 * preset-bar hover lock, clear callout pointers, and read choice parameters for button display.
 */
#include "editor/ZELAudioProcessorEditor.h"

#include "editor/EditorValueTexts.h"

// The paths by which processor changes reach the screen: parameterChanged only records flags (any
// thread); the 16 ms poller consumes them on the message thread.

namespace
{
/** Longer than any suppression window; a stamp further ahead than this, or behind, is stale. Keeps
    the test right across the 32-bit millisecond counter's wrap, however old the stamp. */
constexpr juce::uint32 longestWindowMs = 60000;

// The unsigned difference is inside the window only when it is 1..60000. Example: until 1080, now
// 1000 gives 80, so inside. At now 1080 it is 0, so outside. At now 1100 it wraps to about 4.29e9,
// so outside.
bool isInsideWindow (juce::uint32 untilMs, juce::uint32 nowMs)
{
    const auto remaining = untilMs - nowMs;
    return remaining != 0 && remaining <= longestWindowMs;
}
} // namespace

void ZELAudioProcessorEditor::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace ids = zel::ids;

    if (parameterID == ids::bypassOn)
    {
        // The value is stored before the flag, so a reader that takes the flag and then loads the
        // value sees this value.
        pendingUi.bypassOnValue.store (newValue > 0.5f);
        pendingUi.bypass.store (true);
        editorPoller.trigger();
        return;
    }

    std::atomic<bool>* flag = nullptr;
    if (parameterID == ids::clipMode)
        flag = &pendingUi.clipMode;
    else if (parameterID == ids::reverbMode)
        flag = &pendingUi.reverbMode;
    else if (parameterID == ids::delayStyle)
        flag = &pendingUi.style;
    else if (parameterID == ids::delaySyncOn)
    {
        pendingUi.syncOnValue.store (newValue > 0.5f);
        // A change to sync also sets tapResetRequested.
        tapResetRequested.store (true);
        flag = &pendingUi.sync;
    }
    else if (parameterID == ids::delayModMode)
    {
        pendingUi.modModeValue.store (newValue > 0.5f);
        flag = &pendingUi.modMode;
    }
    else if (parameterID == ids::delayType)
    {
        pendingUi.typeValue.store (juce::roundToInt (newValue));
        flag = &pendingUi.type;
    }

    if (flag != nullptr)
    {
        flag->store (true);
        editorPoller.trigger();
    }

    // Inside the window, the flags above are still recorded, but dirty tracking is skipped.
    if (isInsideWindow (parameterIgnoreUntilMs.load(), juce::Time::getMillisecondCounter()))
        return;

    const auto s = (size_t) (processor.activeSlot.load() == 1 ? 1 : 0);
    // A slot without a baseline has no dirty state to track.
    if (! slotCache.hasBaseline[s].load())
        return;

    const bool dirty = processor.isSlotDirty ((int) s);
    // exchange stores the new state and returns the old one, so dirtyChanged is set only on a
    // transition.
    if (slotCache.dirty[s].exchange (dirty) != dirty)
        pendingUi.dirtyChanged.store (true);

    pendingUi.dirtyCheck.store (true);
    editorPoller.trigger();
}

void ZELAudioProcessorEditor::suppressParameterReactions (int ms)
{
    const auto now = juce::Time::getMillisecondCounter();
    // Requests below 2 ms become 1, and all requests are clamped to 60000. Example: ms 80 at now
    // 1000 gives target 1080.
    const auto target = now + (juce::uint32) juce::jlimit (1, (int) longestWindowMs, ms < 2 ? 1 : ms);
    auto current = parameterIgnoreUntilMs.load();

    // Never shortens a running window.
    while ((! isInsideWindow (current, now) || (juce::int32) (target - current) > 0)
           && ! parameterIgnoreUntilMs.compare_exchange_weak (current, target))
    {
    }
}

void ZELAudioProcessorEditor::handleAsyncUpdate()
{
    if (beingDestroyed)
        return;

    // The overlay is shown or hidden only when the state changes, but it is restacked every time.
    if (pendingUi.bypass.exchange (false))
    {
        const bool on = pendingUi.bypassOnValue.load();
        if (on != bypassOverlayShown)
        {
            bypassOverlayShown = on;
            if (on)
                bypassOverlay.show (0.8f);
            else
                bypassOverlay.hide();
        }
        restackOverlays();
    }

    if (pendingUi.clipMode.exchange (false))
        refreshClipButton();
    if (pendingUi.reverbMode.exchange (false))
        refreshReverbModeButtons();
    if (pendingUi.style.exchange (false))
        refreshStyleButton();
    if (pendingUi.sync.exchange (false))
        refreshSyncDisplay();
    if (pendingUi.modMode.exchange (false))
        refreshModModeButton();
    if (pendingUi.type.exchange (false))
    {
        refreshTypeCaption();
        refreshModeColour (true);
    }
    // dirtyCheck is consumed even inside the window, and then no recheck happens.
    if (pendingUi.dirtyCheck.exchange (false)
        && ! isInsideWindow (parameterIgnoreUntilMs.load(), juce::Time::getMillisecondCounter()))
    {
        const auto s = (size_t) (processor.activeSlot.load() == 1 ? 1 : 0);
        const bool dirty = processor.isSlotDirty ((int) s);
        if (slotCache.hasBaseline[s].load() && slotCache.dirty[s].exchange (dirty) != dirty)
            pendingUi.dirtyChanged.store (true);
    }

    // The display refreshes once per pass, however many paths set dirtyChanged.
    if (pendingUi.dirtyChanged.exchange (false))
        refreshPresetDisplay();
}

void ZELAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only broadcasts from this processor trigger the full refresh below.
    if (beingDestroyed || source != static_cast<juce::ChangeBroadcaster*> (&processor))
        return;

    syncBypassOverlay();
    refreshClipButton();
    refreshOptionButtons();
    refreshTypeCaption();
    refreshStyleButton();
    refreshModeColour (true);
    repaint();
}

void ZELAudioProcessorEditor::timerCallback()
{
    if (beingDestroyed)
        return;

    const bool stereoOut = processor.getTotalNumOutputChannels() > 1;
    const bool stereoBoth = stereoOut && processor.getTotalNumInputChannels() > 1;

    // The style button is refreshed when its enabled state or its "dualInput" property no longer
    // matches the current channel counts.
    if (styleButton.isEnabled() != stereoOut || (bool) styleButton.getProperties()["dualInput"] != stereoBoth)
        refreshStyleButton();
}

void ZELAudioProcessorEditor::componentVisibilityChanged (juce::Component& component)
{
    // Any CallOutBox visibility change releases the hover lock 1 ms later, and only if the editor
    // still exists.
    if (beingDestroyed || dynamic_cast<juce::CallOutBox*> (&component) == nullptr)
        return;

    juce::Component::SafePointer<ZELAudioProcessorEditor> safeThis (this);
    juce::Timer::callAfterDelay (1,
                                 [safeThis]
                                 {
                                     if (safeThis != nullptr)
                                         safeThis->clearPresetBarHoverLock();
                                 });
}

void ZELAudioProcessorEditor::componentBeingDeleted (juce::Component& component)
{
    if (beingDestroyed)
        return;

    // The pointer is cleared here because the SafePointer still resolves during deletion. Without
    // this, clearPresetBarHoverLock would still see the preset callout as present.
    if (&component == presetCallout.getComponent())
        presetCallout = nullptr;
    if (&component == stateCallout.getComponent())
        stateCallout = nullptr;

    clearPresetBarHoverLock();
}

void ZELAudioProcessorEditor::clearPresetBarHoverLock()
{
    // The lock stays while the preset callout is showing.
    if (auto* box = presetCallout.getComponent(); box != nullptr && box->isShowing())
        return;

    for (auto* button : { &presetPrevButton, &presetDisplayButton, &presetNextButton })
        button->getProperties().set ("menuHoverLock", false);

    refreshPresetBarHover();
}

void ZELAudioProcessorEditor::refreshPresetBarHover()
{
    // Only buttons not under the mouse fade out; a hovered button keeps its hover.
    const auto mouse = juce::Desktop::getMousePosition();
    for (auto* button : { &presetPrevButton, &presetDisplayButton, &presetNextButton })
        if (! button->getScreenBounds().contains (mouse))
            button->setHoverTarget (0.0f);
}

void ZELAudioProcessorEditor::syncSlotFromProcessor (int slot)
{
    // The slot is clamped to 0..1. The path is read under stateLock, then presetPathLock.
    const int s = juce::jlimit (0, 1, slot);
    juce::String key;
    {
        const juce::ScopedLock stateScope (processor.stateLock);
        const juce::ScopedLock pathScope (processor.presetPathLock);
        key = processor.slotStore.getSlotPresetPath (s);
    }

    const auto i = (size_t) s;
    slotCache.presetKey[i] = key;
    slotCache.dirty[i].store (processor.isSlotDirty (s));
    slotCache.hasBaseline[i].store (processor.slotHasBaseline (s));

    refreshPresetDisplay();
}

void ZELAudioProcessorEditor::ensureSlotBaseline (int slot)
{
    // Out-of-range slots are ignored here, unlike the clamp in syncSlotFromProcessor.
    if (slot < 0 || slot > 1)
        return;

    const auto i = (size_t) slot;
    if (slotCache.hasBaseline[i].load())
    {
        refreshPresetDisplay();
        return;
    }

    // A slot with no key gets a default one, stored in both the cache and the processor, before
    // its baseline is made.
    if (slotCache.presetKey[i].trim().isEmpty())
    {
        if (! presetListLoaded)
            reloadPresetList();
        auto key = pickDefaultPresetKey (presetList);
        if (key.trim().isEmpty())
            key = "Factory/Default";
        slotCache.presetKey[i] = key;
        processor.setSlotPresetPath (slot, key);
    }

    processor.ensureBaseline (slot);

    slotCache.dirty[i].store (processor.isSlotDirty (slot));
    slotCache.hasBaseline[i].store (processor.slotHasBaseline (slot));
    refreshPresetDisplay();
}

//==============================================================================
int ZELAudioProcessorEditor::getChoiceIndex (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                             int maxIndex)
{
    // A missing parameter reports maxIndex. A choice parameter reports its index, and any other
    // parameter is denormalised and rounded, both clamped to 0..maxIndex.
    auto* parameter = state.getParameter (id);
    if (parameter == nullptr)
        return maxIndex;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        return juce::jlimit (0, maxIndex, choice->getIndex());

    return juce::jlimit (0, maxIndex, juce::roundToInt (parameter->convertFrom0to1 (parameter->getValue())));
}

int ZELAudioProcessorEditor::getThreeChoiceIndex (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    // Here a missing parameter gives 0 instead of getChoiceIndex's maxIndex.
    return state.getParameter (id) == nullptr ? 0 : getChoiceIndex (state, id, 2);
}

void ZELAudioProcessorEditor::refreshTypeCaption()
{
    int index = pendingUi.typeValue.load();
    // The live raw value is preferred over the pending one. The index is clamped to 0..11 before
    // it is used in delayTypeNames, and the result is written back.
    if (auto* value = tree().getRawParameterValue (zel::ids::delayType))
        index = juce::roundToInt (value->load());
    index = juce::jlimit (0, 11, index);
    pendingUi.typeValue.store (index);

    typeCaption.setText (zel::editor::delayTypeNames[(size_t) index], juce::dontSendNotification);
    typeCaption.toFront (false);
}

void ZELAudioProcessorEditor::refreshSyncDisplay()
{
    bool on = pendingUi.syncOnValue.load();
    // The live value, when present, overrides the pending one. On shows the note knob; off shows
    // the time knob.
    if (auto* value = tree().getRawParameterValue (zel::ids::delaySyncOn))
        on = value->load() > 0.5f;

    noteKnob.setVisible (on);
    timeKnob.setVisible (! on);
    timeCaption.setText (on ? "note" : "time", juce::dontSendNotification);
    syncButton.setToggleState (on, juce::dontSendNotification);
    syncButton.setCustomColours (juce::Colour (0xff2d2d2d), juce::Colours::white);
    (on ? static_cast<juce::Component&> (noteKnob) : timeKnob).toFront (false);
    timeCaption.toFront (false);
    syncButton.toFront (false);
}

void ZELAudioProcessorEditor::refreshModModeButton()
{
    bool vibrato = pendingUi.modModeValue.load();
    if (auto* value = tree().getRawParameterValue (zel::ids::delayModMode))
        vibrato = value->load() > 0.5f;

    modModeButton.setToggleState (vibrato, juce::dontSendNotification);
    modModeButton.setButtonText (vibrato ? "VIBRATO" : "CHORUS");
    // Vibrato uses colour set 0 and chorus uses set 1.
    applyButtonColours (modModeButton, modeButtonColours (vibrato ? 0 : 1));
    modModeButton.toFront (false);
}

void ZELAudioProcessorEditor::refreshStyleButton()
{
    const bool stereoOut = processor.getTotalNumOutputChannels() >= 2;
    const bool stereoBoth = stereoOut && processor.getTotalNumInputChannels() >= 2;
    // With mono output the button is disabled and shows index 0. Otherwise 1 and 2 select the two
    // ping-pong directions.
    const int index = stereoOut ? getChoiceIndex (tree(), zel::ids::delayStyle, 2) : 0;

    styleButton.setEnabled (stereoOut);
    styleButton.setAlpha (1.0f);
    styleButton.setCustomColours (juce::Colour (0xff2d2d2d), juce::Colours::white);
    styleButton.getProperties().set ("styleIndex", index);
    styleButton.getProperties().set ("dualInput", stereoBoth);
    styleButton.setTooltip (index == 1 ? "Ping Pong Left" : index == 2 ? "Ping Pong Right" : "Normal");
    styleButton.repaint();
}
