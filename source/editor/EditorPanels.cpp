/*
 * Manages panel visibility, button colour presets and the editor's z-order, which restackOverlays
 * re-imposes after each change. refreshModeColour records caption-colour endpoints that
 * applyLowerPanelTextColour blends by progress. tapTempo turns the gap between two taps into the
 * delay time parameter, and logoPulseLevel shapes a beat pulse from the transport snapshot.
 */
#include "editor/ZELAudioProcessorEditor.h"

// Panels, overlays, mode colours, button looks and tap tempo.

ZELAudioProcessorEditor::ButtonColours ZELAudioProcessorEditor::accentToggleColours (bool on)
{
    // Each preset is fill, text and hover, in the order applyButtonColours reads them; the off
    // state is a shared dark grey.
    if (on)
        return { juce::Colour (0xffd368ac), juce::Colours::white, juce::Colour (0xffdc91c2) };
    return { juce::Colour (0xff2d2d2d), juce::Colours::white, juce::Colour (0xff4c4c4c) };
}

ZELAudioProcessorEditor::ButtonColours ZELAudioProcessorEditor::warmToggleColours (bool on)
{
    if (on)
        return { juce::Colour (0xffec5a37), juce::Colours::white, juce::Colour (0xfff07b5f) };
    return { juce::Colour (0xff2d2d2d), juce::Colours::white, juce::Colour (0xff4c4c4c) };
}

ZELAudioProcessorEditor::ButtonColours ZELAudioProcessorEditor::modeButtonColours (int index)
{
    // Indices 1 and 2 give a light fill with dark text, and any other index gives a dark fill. So
    // clip OFF (0) is dark, SAFE or AGGRO is light, and the lock button is light when locked (1).
    if (index == 1 || index == 2)
        return { juce::Colour (0xffe6e7e8), juce::Colour (0xff2d2d2d), juce::Colour (0xff383838) };
    const juce::Colour dark (0xff2d2d2d);
    return { dark, juce::Colours::white, dark.interpolatedWith (juce::Colour (0xffd366ac), 0.2f) };
}

void ZELAudioProcessorEditor::applyButtonColours (zel::BarButton& button, ButtonColours colours)
{
    button.setCustomColours (colours.fill, colours.text);
    button.repaint();
    // The hover colour is stored in a component property as a signed int of the ARGB bits.
    button.getProperties().set ("hoverARGB", (int) colours.hover.getARGB());
    button.repaint();
}

void ZELAudioProcessorEditor::setLowerPanelOpen (bool open)
{
    if (presetCallout != nullptr)
        closePresetMenu();

    lowerPanelOpenFlag = open;
    processor.lowerPanelOpen.store (open);
    lowerPanelButton.setToggleState (open, juce::dontSendNotification);
    lowerPanelButton.setButtonText (open ? "-" : "+");

    for (
        auto* component : std::initializer_list<juce::Component*> {
            &toneKnob,     &driveKnob,        &wetHpfKnob,       &wetLpfKnob,       &outputGainKnob, &duckKnob,
            &tubeMixKnob,  &rateKnob,         &modKnob,          &spreadKnob,       &detuneKnob,     &decayKnob,
            &dampKnob,     &toneCaption,      &driveCaption,     &wetHpfCaption,    &wetLpfCaption,  &outputGainCaption,
            &duckCaption,  &tubeMixCaption,   &rateCaption,      &modCaption,       &spreadCaption,  &detuneCaption,
            &decayCaption, &dampCaption,      &hpfIcon,          &lpfIcon,          &meter,          &randomiseButton,
            &lockButton,   &reverbPrevButton, &reverbModeButton, &reverbNextButton, &clipModeButton, &modModeButton,
            &versionLabel })
        component->setVisible (open);

    inputGainKnob.setVisible (false);
    inputGainCaption.setVisible (false);

    // resized() is called explicitly because setSize only triggers it when the size actually
    // changes.
    setSize (704, open ? 704 : 304);
    resized();
    repaint();
    restackOverlays();
}

void ZELAudioProcessorEditor::toggleInfoPanel()
{
    if (infoPanel.isVisible())
    {
        // Only a showing panel gets the 250 ms fade. The true argument asks the animator for a
        // proxy component, so the real panel can be hidden at once just below.
        if (infoPanel.isShowing())
            animator.animateComponent (&infoPanel, infoPanel.getBounds(), 0.0f, 250, true, 1.0, 1.0);
        infoPanel.setVisible (false);
        finishInfoPanelClose();
    }
    else
    {
        clickAwayOverlay.setVisible (true);
        infoPanel.toFront (false);
        infoPanel.setVisible (true);
        animator.fadeIn (&infoPanel, 250);
    }
    restackOverlays();
}

void ZELAudioProcessorEditor::finishInfoPanelClose()
{
    // A reopen before the fade ended leaves the click-away layer alone.
    if (infoPanel.isVisible())
        return;

    if (! animator.isAnimating (&infoPanel))
    {
        clickAwayOverlay.setVisible (false);
        restackOverlays();
        return;
    }

    // While the fade runs, this re-checks every 25 ms. The SafePointer and the beingDestroyed test
    // end the chain once the editor is gone or closing.
    juce::Component::SafePointer<ZELAudioProcessorEditor> safeThis (this);
    juce::Timer::callAfterDelay (25,
                                 [safeThis]
                                 {
                                     if (safeThis != nullptr && ! safeThis->beingDestroyed)
                                         safeThis->finishInfoPanelClose();
                                 });
}

void ZELAudioProcessorEditor::restackOverlays()
{
    // An open dialog suppresses the bypass overlay, stopping its timer and zeroing its alpha.
    if (isEmbeddedDialogOpen())
    {
        bypassOverlay.stopTimer();
        bypassOverlay.setAlpha (0.0f);
        bypassOverlay.setVisible (false);
    }

    // Each toFront puts its component above all earlier ones. The stack from back to front is
    // therefore: background, overlays, hitbox, options, callouts, click-away layer, info panel,
    // then any dialog.
    lowerPanelBackground.toBack();

    for (auto* overlay : { &widthDimOverlay, &bypassOverlay })
        if (overlay->isVisible())
            overlay->toFront (false);

    infoPanelHitbox.toFront (false);
    if (optionsPanel.isVisible())
        optionsPanel.toFront (false);

    for (auto* callout : { presetCallout.getComponent(), stateCallout.getComponent() })
        if (callout != nullptr && callout->isShowing())
            callout->toFront (true);

    if (clickAwayOverlay.isVisible())
        clickAwayOverlay.toFront (false);
    if (infoPanel.isVisible())
    {
        infoPanel.toFront (false);
        if (clickAwayOverlay.isVisible())
            clickAwayOverlay.toBehind (&infoPanel);
    }

    if (isEmbeddedDialogOpen())
        if (auto* top = topDialog.getComponent())
            top->toFront (true);
}

void ZELAudioProcessorEditor::syncBypassOverlay()
{
    const bool on = pendingUi.bypassOnValue.load();
    bypassOverlayShown = on;
    bypassButton.setToggleState (on, juce::dontSendNotification);

    // The overlay is shown at 0.8 alpha only when no dialog is open.
    if (on && ! isEmbeddedDialogOpen())
        bypassOverlay.show (0.8f);
    else
        bypassOverlay.hide();

    restackOverlays();
}

void ZELAudioProcessorEditor::refreshOptionButtons()
{
    const bool locked = presetManager != nullptr && presetManager->mixLevelLocked.load();
    lockButton.setToggleState (locked, juce::dontSendNotification);
    applyButtonColours (lockButton, modeButtonColours (locked ? 1 : 0));
    applyButtonColours (randomiseButton, warmToggleColours (false));

    const bool characterOn = processor.characterStageOn.load();
    characterStageButton.setButtonText (characterOn ? "V3 ON" : "V3 OFF");
    applyButtonColours (characterStageButton, warmToggleColours (characterOn));

    // dontSendNotification keeps the slider's listeners from firing on this refresh.
    characterAmountSlider.setValue (processor.getCharacterAmount(), juce::dontSendNotification);

    const bool rational = processor.rationalSaturationOn.load();
    saturationButton.setButtonText (rational ? "TANH27 ON" : "TANH27");
    applyButtonColours (saturationButton, warmToggleColours (rational));
    repaint();
}

void ZELAudioProcessorEditor::refreshClipButton()
{
    static constexpr const char* names[] { "OFF", "SAFE", "AGGRO" };
    const int index = getThreeChoiceIndex (tree(), zel::ids::clipMode);
    clipModeButton.setButtonText (names[index]);
    applyButtonColours (clipModeButton, modeButtonColours (index));
}

void ZELAudioProcessorEditor::refreshReverbModeButtons()
{
    static constexpr const char* names[] { "SMOOTH", "DENSE", "LARGE", "STUDIO", "ZEL" };
    const int index = getChoiceIndex (tree(), zel::ids::reverbMode, 4);
    reverbModeButton.setButtonText (juce::String (names[index]) + " reverb");
    for (auto* button : { &reverbPrevButton, &reverbModeButton, &reverbNextButton })
        applyButtonColours (*button,
                            { juce::Colour (0xffe6e7e8), juce::Colour (0xff2d2d2d), juce::Colour (0xff383838) });
}

void ZELAudioProcessorEditor::refreshModeColour (bool animate)
{
    // The cached value is only a fallback for when the tree lacks the delay type parameter; the
    // clamped result is written back to the cache.
    int index = pendingUi.typeValue.load();
    if (auto* value = tree().getRawParameterValue (zel::ids::delayType))
        index = juce::roundToInt (value->load());
    index = juce::jlimit (0, 11, index);
    pendingUi.typeValue.store (index);

    // A new type starts a caption transition from the current blend, toward 1 for types 0 to 3 or
    // toward 0 otherwise. applyLowerPanelTextColour then walks it by progress.
    if (index != lowerPanelTextType)
    {
        lowerPanelTextType = index;
        lowerPanelTextMixFrom = lowerPanelTextMix;
        lowerPanelTextMixTo = index <= 3 ? 1.0f : 0.0f;
    }

    // The layer ignores a repeated mode index itself.
    lowerPanelBackground.setModeColour (index, modePalette[(size_t) index], animate);
    lowerPanelBackground.toBack();
}

void ZELAudioProcessorEditor::applyModeColour (juce::Colour colour)
{
    logo.setColour (colour);
    styleButton.getProperties().set ("modeARGB", (int) colour.getARGB());
    styleButton.repaint();
    lowerPanelButton.setCustomColours (colour, juce::Colours::white);
    lowerPanelButton.repaint();
    lowerPanelButton.getProperties().set ("symbolOnlyHover", true);
}

void ZELAudioProcessorEditor::applyLowerPanelTextColour (float progress)
{
    // A linear blend, e.g. from 0 to 1 at progress 0.25 gives 0.25. Storing the result lets a
    // mid-transition change resume from here.
    const float t = lowerPanelTextMixFrom + (lowerPanelTextMixTo - lowerPanelTextMixFrom) * progress;
    lowerPanelTextMix = t;

    // Knob text, including any open inline editor, stays this dark colour whatever t is; only the
    // captions and filter icons follow t.
    const juce::Colour knobText (0xff2d2d2d);
    for (auto* knob : { &toneKnob, &driveKnob, &wetHpfKnob, &wetLpfKnob, &rateKnob, &modKnob, &spreadKnob, &detuneKnob,
                        &decayKnob, &dampKnob })
    {
        knob->setColour (juce::Slider::textBoxTextColourId, knobText);
        if (auto* entry = knob->getInlineEditor())
        {
            entry->setColour (juce::Label::textColourId, knobText);
            if (auto* editor = entry->getCurrentTextEditor())
            {
                editor->setColour (juce::TextEditor::textColourId, knobText);
                editor->setColour (juce::TextEditor::highlightedTextColourId, knobText);
                editor->setColour (juce::CaretComponent::caretColourId, knobText);
                editor->applyColourToAllText (knobText, true);
            }
        }
        knob->repaint();
    }

    const auto captionColour = juce::Colour (0xff1c1c1c).interpolatedWith (juce::Colours::white, t);
    for (auto* caption : { &toneCaption, &driveCaption, &wetHpfCaption, &wetLpfCaption, &rateCaption, &modCaption,
                           &spreadCaption, &detuneCaption, &decayCaption, &dampCaption })
        caption->setColour (juce::Label::textColourId, captionColour);
    hpfIcon.setColour (captionColour);
    lpfIcon.setColour (captionColour);
}

void ZELAudioProcessorEditor::refreshWidthDim()
{
    refreshStyleButton();

    // Width is usable unless the processor has one input and one output channel in total; in that
    // case the knob is disabled and its caption dimmed.
    const bool armed = ! (processor.getTotalNumInputChannels() == 1 && processor.getTotalNumOutputChannels() == 1);
    widthKnob.setEnabled (armed);
    // Knob alpha stays 1 because the 0.4 overlay does the dimming.
    widthKnob.setAlpha (1.0f);
    widthCaption.setAlpha (armed ? 1.0f : 0.35f);

    if (armed)
        widthDimOverlay.hide();
    else
        widthDimOverlay.show (0.4f);

    widthDimOverlay.repaint();
    if (widthDimOverlay.isVisible())
        widthDimOverlay.toFront (false);
}

void ZELAudioProcessorEditor::tapTempo (double nowMs)
{
    // Taps during teardown or while a dialog is open are dropped and break the tap chain.
    if (beingDestroyed || isEmbeddedDialogOpen())
    {
        lastTapMs = -1.0;
        return;
    }

    const auto generation = presetManager != nullptr ? presetManager->loadGeneration.load() : 0;
    // exchange consumes a pending reset request. A changed preset load generation also discards
    // the previous tap, so taps on either side of a load never pair.
    if (tapResetRequested.exchange (false) || generation != lastTapLoadGeneration)
        lastTapMs = -1.0;
    lastTapLoadGeneration = generation;

    if (parameterValue (zel::ids::delaySyncOn, 0.0f) > 0.5f)
    {
        lastTapMs = -1.0;
        return;
    }

    const double previous = lastTapMs;
    double interval = nowMs - previous;
    lastTapMs = nowMs;
    // The first tap only records its time. A gap under 1 ms or over 8 s also starts a new chain
    // from this tap.
    if (previous < 0.0 || interval < 1.0 || interval > 8000.0)
        return;

    // Delay type 2 limits the tapped time to 30 to 250 ms, e.g. taps 400 ms apart write 250.
    const bool slap = juce::roundToInt (parameterValue (zel::ids::delayType, 4.0f)) == 2;
    interval = slap ? juce::jlimit (30.0, 250.0, interval) : juce::jlimit (1.0, 8000.0, interval);

    // A tree without the time parameter has nothing to write.
    if (auto* time = tree().getParameter (zel::ids::delayTimeMs))
    {
        time->beginChangeGesture();
        time->setValueNotifyingHost (time->convertTo0to1 ((float) interval));
        time->endChangeGesture();
    }
}

float ZELAudioProcessorEditor::logoPulseLevel()
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto snapshot = processor.transport.read();
    if (! snapshot.has_value())
        return -1.0f;

    const bool playing = snapshot->isPlaying;
    const double period = snapshot->delayPeriodMs;
    const double phase = snapshot->phase;
    const auto stamp = (juce::uint32) snapshot->stampMs;
    const double stale = snapshot->staleAfterMs;

    // Casting the unsigned difference to signed keeps the age small across a counter wrap, and
    // makes it negative when the stamp is ahead of now.
    const double age = (double) (juce::int32) (now - stamp);
    if (! playing || period <= 0.0 || age > stale)
        return 0.0f;

    // Shifts the age by phase periods; fmod keeps the sign of a negative age, hence the correction
    // below.
    auto position = std::fmod (age + phase * period, period);
    if (position < 0.0)
        position += period;

    // The pulse is a 50 ms rise and a 100 ms fall, shrunk in proportion for periods under 150 ms,
    // e.g. period 75 gives 25 and 50.
    const double s = std::min (period / 150.0, 1.0);
    const double rise = 50.0 * s;
    const double fall = 100.0 * s;
    double m = 0.0;
    if (position < rise)
        m = position / rise;
    else if (position < rise + fall)
        m = 1.0 - (position - rise) / fall;
    m = juce::jlimit (0.0, 1.0, m);
    // Smoothstep of the triangle, e.g. period 500, phase 0 and age 1025 give position 25, m 0.5
    // and output 0.5.
    return (float) (m * m * (3.0 - 2.0 * m));
}
