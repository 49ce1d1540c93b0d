/*
 * Builds the plugin editor and takes it down again. The constructor adds images, knobs, captions,
 * buttons and panels, and wires each one to the processor's parameter tree. It then fills the
 * preset and A/B slot caches, and only after that registers parameter listeners and starts the
 * timers. Knobs pass through addKnob or addOptionsSlider for their look, setDisplay for the
 * property flags that describe their text, and attachSlider to bind a parameter while keeping the
 * knob's own text function. The destructor stops timers and the shortcut subscription, deletes
 * embedded dialogs, and cancels animations. It then clears callbacks, listeners and attachments
 * before the look-and-feel objects they point at are released.
 */
#include "editor/ZELAudioProcessorEditor.h"

#include "editor/EditorValueTexts.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include <BinaryData.h>

namespace
{
// Keys of the properties that addKnob, addOptionsSlider and setDisplay write onto each control's
// property set.
const juce::Identifier knobTypeProperty { "knob_type" };
const juce::Identifier integerDisplayProperty { "integerDisplay" };
const juce::Identifier percentDisplayProperty { "percentDisplay" };

// Appended to a fixed prefix in versionLabel's text.
constexpr const char* versionText = "1.5.4";

// Goes through JUCE's ImageCache, so a second request for the same embedded data returns the
// cached image and does not decode it again.
juce::Image imageFromCache (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

// Each button gets its starting text and font size here. styleButton starts with empty text, and
// syncButton's text is cleared in setUpButtons.
ZELAudioProcessorEditor::ZELAudioProcessorEditor (ZELAudioProcessor& processorToEdit)
    : qunAaxAutomation::Editor (processorToEdit)
    , processor (processorToEdit)
    , presetManager (processorToEdit.getPresetManager())
    , presetDisplayButton ("Default", zel::uiFontWithFallback (17.0f))
    , presetPrevButton ("<", zel::uiFont (18.0f))
    , presetNextButton (">", zel::uiFont (18.0f))
    , slotAButton ("A", zel::uiFont (18.0f))
    , slotBButton ("B", zel::uiFont (18.0f))
    , lowerPanelButton ("+", zel::uiFont (29.0f))
    , bypassButton ("BYP", zel::uiFont (18.0f))
    , syncButton ("SYNC", zel::uiFont (13.0f))
    , styleButton ({}, zel::uiFont (13.0f))
    , manualButton ("MANUAL", zel::uiFont (15.0f))
    , shortcutsButton ("SHORTCUTS", zel::uiFont (15.0f))
    , reverbModeButton ("ZEL", zel::uiFont (15.0f))
    , clipModeButton ("SAFE", zel::uiFont (15.0f))
    , randomiseButton ("RANDO", zel::uiFont (15.0f))
    , lockButton ("LOCK", zel::uiFont (15.0f))
    , reverbPrevButton ("<", zel::uiFont (15.0f))
    , reverbNextButton (">", zel::uiFont (15.0f))
    , modModeButton ("CHORUS", zel::uiFont (15.0f))
    , characterStageButton ("V3 OFF", zel::uiFont (15.0f))
    , saturationButton ("TANH27 ON", zel::uiFont (15.0f))
    , meter (processorToEdit)
{
    // Shortcut flag and the automation tags of the two controls without attachments.
    qunUiShortcuts::subscribeShortcutsFlag (processor.ShortcutsFlag, "ZEL", (int) processor.wrapperType,
                                            shortcutsSubscription, [this] { refreshShortcutsButton(); });
    // noteKnob is bound by its own note attachment rather than attachSlider, and clipModeButton
    // gets no attachment, so neither is tagged by the helpers.
    tag (noteKnob, zel::ids::delayNote);
    tag (clipModeButton, zel::ids::clipMode);

    // The destructor resets this to null as its last step, after every child that draws with it
    // has let go.
    setLookAndFeel (&editorLookAndFeel);
    // Owned here and released in the destructor only after closeAllCallouts, so no open callout
    // keeps a pointer to it.
    calloutLookAndFeel = std::make_unique<zel::TransparentCalloutLaf_Global>();
    // Paired with removeChangeListener in the destructor.
    processor.addChangeListener (this);

    // Images, palette, logo and the lower-panel background.
    backgroundImage = imageFromCache (BinaryData::ZEL_BG_MAIN_png, BinaryData::ZEL_BG_MAIN_pngSize);
    // Twelve ARGB hex strings. They are parsed once into modePalette in the same order, so index i
    // of the array becomes modePalette[i].
    static constexpr std::array<const char*, 12> paletteTexts { "FF204963", "FF35577D", "FF755897", "FF985795",
                                                                "FFD366AC", "FFC43A61", "FFF15A29", "FFE9782E",
                                                                "FFF5C043", "FF6E9C3E", "FF228340", "FF217B70" };
    for (size_t i = 0; i < paletteTexts.size(); ++i)
        modePalette[i] = juce::Colour::fromString (paletteTexts[i]);

    lowerPanelBackground.setImage (
        imageFromCache (BinaryData::ZEL_BG_ADVANCED_png, BinaryData::ZEL_BG_ADVANCED_pngSize));
    logo.setSvg (BinaryData::ZEL_LOGO_CLEAN_svg, BinaryData::ZEL_LOGO_CLEAN_svgSize, true);
    // Opacity is pulled on each repaint from logoPulseLevel. releaseControlCallbacks replaces the
    // provider with an empty one, because the lambda captures this.
    logo.setOpacityProvider ([this] { return logoPulseLevel(); });
    logo.setInterceptsMouseClicks (true, false);
    // A click on the logo passes a time in milliseconds to tapTempo.
    logo.onClick = [this] (double nowMs) { tapTempo (nowMs); };
    addAndMakeVisible (logo);
    addAndMakeVisible (lowerPanelBackground);
    // toBack puts the background beneath the logo added just before it, and beneath every child
    // added later.
    lowerPanelBackground.toBack();
    // Both lambdas capture this. The destructor sets them to null before members are torn down, so
    // a running fade cannot call into a half-destroyed editor.
    lowerPanelBackground.onColour = [this] (juce::Colour c) { applyModeColour (c); };
    lowerPanelBackground.onProgress = [this] (float p) { applyLowerPanelTextColour (p); };
    // Runs after both callbacks are in place, so the starting colour reaches applyModeColour
    // through the same path a later fade uses.
    refreshModeColour (false);

    // Knobs come first because setUpCaptions hands reverbSendCaption to reverbSendSlider.
    // setUpButtons then reads the toggle states the attachments have just loaded.
    setUpKnobs();
    setUpCaptions();
    hpfIcon.setSvg (BinaryData::ZEL_HPF_svg, BinaryData::ZEL_HPF_svgSize, false);
    lpfIcon.setSvg (BinaryData::ZEL_LPF_svg, BinaryData::ZEL_LPF_svgSize, false);
    addAndMakeVisible (hpfIcon);
    addAndMakeVisible (lpfIcon);

    // Buttons, panels and overlays.
    setUpButtons();

    // Preset list and slot keys.
    if (! presetListLoaded)
        reloadPresetList();

    // Index 0 is slot A and index 1 is slot B, matching the slotAButton and slotBButton menus.
    for (int s = 0; s < 2; ++s)
        slotCache.presetKey[(size_t) s] = processor.getSlotPresetPath (s);

    // When either slot has no stored preset, each empty key gets the default key and both paths
    // are written back. Example: A is "x" and B is empty, so B takes the fallback and A is written
    // again unchanged as "x".
    if (slotCache.presetKey[0].isEmpty() || slotCache.presetKey[1].isEmpty())
    {
        const auto fallback = pickDefaultPresetKey (presetList);
        for (auto& key : slotCache.presetKey)
            if (key.isEmpty())
                key = fallback;
        processor.setSlotPresetPath (0, slotCache.presetKey[0]);
        processor.setSlotPresetPath (1, slotCache.presetKey[1]);
    }

    // Cached as atomics so that code off the message thread can read a slot's dirty state without
    // calling the processor.
    for (int s = 0; s < 2; ++s)
        slotCache.dirty[(size_t) s].store (processor.isSlotDirty (s));

    refreshPresetDisplay();

    // The bypass overlay and the value a dialog's restack reads later both start from the parameter.
    if (auto* bypass = tree().getRawParameterValue (zel::ids::bypassOn))
    {
        // The bypass parameter reads as on above 0.5. The overlay then starts visible at alpha
        // 0.8; when bypass is off it starts hidden at alpha 0.
        bypassOverlayShown = bypass->load() > 0.5f;
        pendingUi.bypassOnValue.store (bypassOverlayShown);
        bypassOverlay.setAlpha (bypassOverlayShown ? 0.8f : 0.0f);
        bypassOverlay.setVisible (bypassOverlayShown);
    }

    // Called with progress 1.0, the value the background's onProgress callback would report, so
    // the lower-panel texts start at their end colour.
    applyLowerPanelTextColour (1.0f);
    refreshClipButton();
    refreshOptionButtons();
    refreshTypeCaption();
    refreshWidthDim();
    // Owned through a unique_ptr. The destructor removes it from the editor before resetting it,
    // so the editor never holds a dangling listener.
    keyListener = std::make_unique<InfoKeyListener> (*this);
    addKeyListener (keyListener.get());

    // setUpSlotCache loads hasBaseline and dirty for both slots from the processor.
    // ensureSlotBaseline then runs for each slot before any listener can report a change.
    setUpSlotCache();
    ensureSlotBaseline (0);
    ensureSlotBaseline (1);

    // Listeners only once every cache is filled.
    for (const auto& id : processor.slotParameterIds)
        if (tree().getParameter (id) != nullptr)
            tree().addParameterListener (id, this);
    // Registered only when the parameter exists, the same check made for each slot parameter
    // above.
    if (tree().getParameter (zel::ids::bypassOn) != nullptr)
        tree().addParameterListener (zel::ids::bypassOn, this);

    // The open or closed state of the lower panel is restored from the processor's flag, so it
    // survives the editor being closed and reopened.
    setLowerPanelOpen (processor.lowerPanelOpen.load());
    // The poller ticks every 16 ms, roughly 60 times a second, while the editor's own timer fires
    // once a second. Both are stopped first in the destructor.
    editorPoller.startTimer (16);
    startTimer (1000);

    // The underlay draws joins between three pairs of neighbouring buttons: prev and display,
    // display and next, and A and B. It covers the whole editor, and toBehind puts it just under
    // presetPrevButton so it shows beneath the top bar.
    topBarUnderlay.setJoins ({ &presetPrevButton, &presetDisplayButton }, { &presetDisplayButton, &presetNextButton },
                             { &slotAButton, &slotBButton }, juce::Colour (0xff383838));
    addAndMakeVisible (topBarUnderlay);
    topBarUnderlay.setBounds (getLocalBounds());
    topBarUnderlay.toBehind (&presetPrevButton);
}

// Teardown order matters. Timers and the subscription stop first, then dialogs, animations and
// async updates go. Callbacks and listeners are cleared after that, and look-and-feel objects are
// released last, once nothing refers to them.
ZELAudioProcessorEditor::~ZELAudioProcessorEditor()
{
    // The subscription's lambda calls refreshShortcutsButton on this, so it is cut before anything
    // else changes.
    shortcutsSubscription.unsubscribe();
    editorPoller.stopTimer();
    editorPoller.clearPending();
    // Set early, so the styleButton and clickAwayOverlay handlers return at once if a click
    // arrives during teardown.
    beingDestroyed = true;
    stopTimer();

    // Moved out first: a host's teardown may report back through popEmbeddedDialog.
    const auto openHosts = std::move (dialogStack);
    // Leaves dialogStack empty whatever state the move left behind, before any host teardown calls
    // back into popEmbeddedDialog.
    dialogStack.clear();
    for (const auto& host : openHosts)
    {
        // The editor deletes each host's component itself, after detaching its look and feel and
        // removing it as a child.
        if (auto* component = host.getComponent())
        {
            component->setLookAndFeel (nullptr);
            removeChildComponent (component);
            delete component;
        }
    }
    // Resets the dialog bookkeeping to match the now-empty stack.
    topDialog = nullptr;
    openDialogCount = 0;

    closeStateMenu();

    // Only this editor's animations: the desktop animator also runs other instances' fades.
    animator.cancelAllAnimations (true);
    // The desktop animator is cancelled per child of this editor, never wholesale, so other open
    // editors keep their fades.
    auto& desktopAnimator = juce::Desktop::getInstance().getAnimator();
    for (auto* child : getChildren())
        desktopAnimator.cancelAnimation (child, true);

    // Drops any queued async update, so its handler never runs on an editor that is being
    // destroyed.
    cancelPendingUpdate();
    lowerPanelBackground.onColour = nullptr;
    lowerPanelBackground.onProgress = nullptr;

    // Callbacks and button listeners go first, then the attachments, so no parameter change can
    // reach a control through a callback that points back at this editor.
    releaseControlCallbacks();
    releaseAttachments();

    // Drops the caption pointer and the custom look and feel before sliderLookAndFeel, which this
    // slider has been drawing with, is destroyed.
    reverbSendSlider.setCaptionLabel (nullptr);
    reverbSendSlider.setLookAndFeel (nullptr);

    // Any open inline text editor on a knob is closed before the knob itself goes away.
    for (auto* knob :
         { &tubeMixKnob, &spreadKnob, &inputGainKnob, &outputGainKnob,   &timeKnob,   &feedbackKnob, &mixKnob,
           &typeKnob,    &toneKnob,   &noteKnob,      &wetHpfKnob,       &wetLpfKnob, &widthKnob,    &driveKnob,
           &modKnob,     &duckKnob,   &rateKnob,      &reverbSendSlider, &detuneKnob, &decayKnob,    &dampKnob })
        knob->cancelInlineEdit();

    processor.removeChangeListener (this);
    for (const auto& id : processor.slotParameterIds)
        tree().removeParameterListener (id, this);
    tree().removeParameterListener (zel::ids::bypassOn, this);

    // Removed before reset, so the editor never lists a deleted listener.
    removeKeyListener (keyListener.get());
    keyListener.reset();
    slotAButton.onRightClick = nullptr;
    slotBButton.onRightClick = nullptr;

    // Callouts close before their look and feel is released on the following lines.
    closeAllCallouts();
    stateCallout = nullptr;
    calloutLookAndFeel.reset();

    // The hitbox lets go of its look and feel before hitboxLookAndFeel is freed, and the editor
    // does the same with its own look and feel last.
    infoPanelHitbox.setLookAndFeel (nullptr);
    hitboxLookAndFeel.reset();
    setLookAndFeel (nullptr);
}

// Returns fixed values whatever the editor's state.
qunRescale::Appearance ZELAudioProcessorEditor::getAppearance()
{
    return { 1.0f, 304 };
}

void ZELAudioProcessorEditor::tag (juce::Component& control, const juce::String& parameterId)
{
    qunAaxAutomation::tagAutomationParameter (control, tree(), parameterId);
}

// Reads the raw atomic value without a lock, and returns fallback when the id is unknown. Example:
// parameterValue ("missing", 0.5f) gives 0.5.
float ZELAudioProcessorEditor::parameterValue (const juce::String& id, float fallback) const
{
    if (auto* value = processor.parameters.getRawParameterValue (id))
        return value->load();
    return fallback;
}

//==============================================================================
void ZELAudioProcessorEditor::addKnob (zel::InteractiveSlider& slider, const juce::String& knobType,
                                       float overlayFontSize)
{
    // Main-panel knob: a rotary drag with no text box, and knobType stored in its properties. Its
    // text colour is white here, and several callers later change it to black.
    addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.getProperties().set (knobTypeProperty, knobType);
    slider.setOverlayFontSize (overlayFontSize);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
}

void ZELAudioProcessorEditor::addOptionsSlider (zel::InteractiveSlider& slider, const juce::String& knobType,
                                                float overlayFontSize)
{
    // Same set-up as addKnob, but the slider becomes a child of optionsPanel and its text starts
    // black.
    optionsPanel.addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.getProperties().set (knobTypeProperty, knobType);
    slider.setOverlayFontSize (overlayFontSize);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
}

void ZELAudioProcessorEditor::setDisplay (zel::InteractiveSlider& slider, int decimals, const juce::String& suffix,
                                          bool integer, bool percent)
{
    // The integer and percent flags are stored only as component properties. The text itself still
    // comes from the decimals and suffix set here, unless a textFromValueFunction takes over.
    slider.setNumDecimalPlacesToDisplay (decimals);
    slider.setTextValueSuffix (suffix);
    slider.getProperties().set (integerDisplayProperty, integer);
    slider.getProperties().set (percentDisplayProperty, percent);
}

// Example: a value of 42 prints as "42%", with no decimals.
void ZELAudioProcessorEditor::setPercentDisplay (zel::InteractiveSlider& slider)
{
    setDisplay (slider, 0, "%", true, true);
}

void ZELAudioProcessorEditor::setPlainTwoDecimals (zel::InteractiveSlider& slider)
{
    setDisplay (slider, 2, {}, false, false);
}

void ZELAudioProcessorEditor::addCaption (juce::Label& label, const juce::String& text)
{
    // The label ignores mouse clicks, so a drag that starts on a caption reaches the control
    // underneath it.
    addAndMakeVisible (label);
    label.setText (text, juce::dontSendNotification);
    label.setFont (zel::uiFont (18.0f));
    label.setColour (juce::Label::textColourId, juce::Colour (0xff1c1c1c));
    label.setJustificationType (juce::Justification::centred);
    label.setInterceptsMouseClicks (false, false);
}

void ZELAudioProcessorEditor::addTopBarButton (zel::BarButton& button, bool clickingToggles)
{
    // Every top-bar button reports to this editor's buttonClicked. Only some of them toggle on
    // click.
    addAndMakeVisible (button);
    button.addListener (this);
    if (clickingToggles)
        button.setClickingTogglesState (true);
}

void ZELAudioProcessorEditor::addAttachedToggle (
    zel::BarButton& button, const juce::String& parameterId,
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment)
{
    // clickingTogglesState is set before the attachment is made. The attachment is created only
    // when the parameter exists, but the button is tagged in either case.
    addAndMakeVisible (button);
    button.addListener (this);
    button.setClickingTogglesState (true);
    if (tree().getParameter (parameterId) != nullptr)
        attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree(), parameterId, button);
    tag (button, parameterId);
}

void ZELAudioProcessorEditor::attachSlider (
    zel::InteractiveSlider& slider, const juce::String& parameterId,
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment)
{
    // The attachment installs the parameter's own texts; the knob keeps its own display instead.
    auto textFunction = slider.textFromValueFunction;
    // When the parameter is missing, no attachment is made and the saved function is restored all
    // the same.
    if (tree().getParameter (parameterId) != nullptr)
        attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree(), parameterId, slider);
    // This keeps whatever function the knob had on entry, so each custom textFromValueFunction
    // must be set before this call. Clearing valueFromTextFunction sends typed text through the
    // slider's default number parsing.
    slider.textFromValueFunction = textFunction;
    slider.valueFromTextFunction = nullptr;
    tag (slider, parameterId);
}

void ZELAudioProcessorEditor::setUpKnobs()
{
    namespace ids = zel::ids;
    using namespace zel::editor;

    addKnob (tubeMixKnob, "blackSmall", 14.0f);
    setPercentDisplay (tubeMixKnob);
    attachSlider (tubeMixKnob, ids::tubeMix, tubeMixAttachment);

    addKnob (spreadKnob, "white", 14.0f);
    setDisplay (spreadKnob, 0, " ms", true, false);
    spreadKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    // The delay is read on every repaint of the text, so the limit follows the current delay.
    // Example: a 120 ms delay gives a limit of min (60, 100) = 60, so a value of 80 prints
    // "+60ms".
    spreadKnob.textFromValueFunction = [this] (double v)
    { return spreadValueText (v, processor.currentDelayMs.load (std::memory_order_relaxed)); };
    attachSlider (spreadKnob, ids::delaySpreadMs, spreadAttachment);

    addKnob (inputGainKnob, "blackSmall", 14.0f);
    setPlainTwoDecimals (inputGainKnob);
    attachSlider (inputGainKnob, ids::inputGain, inputGainAttachment);

    addKnob (outputGainKnob, "blackSmall", 14.0f);
    setPlainTwoDecimals (outputGainKnob);
    attachSlider (outputGainKnob, ids::outputGain, outputGainAttachment);

    addKnob (timeKnob, "blackSmall", 14.0f);
    setDisplay (timeKnob, 0, {}, true, false);
    attachSlider (timeKnob, ids::delayTimeMs, timeAttachment);

    addKnob (noteKnob, "blackSmall", 14.0f);
    setDisplay (noteKnob, 0, {}, false, false);
    // With ties going to the even neighbour, 2.5 becomes index 2 and prints "1/16". Values outside
    // the range clamp to index 0 or 14.
    noteKnob.textFromValueFunction = [] (double v) { return noteValueText (v); };
    noteKnob.disableInlineEdit();
    // Bound through the note attachment rather than a SliderAttachment, and only if the parameter
    // exists. The knob starts hidden.
    if (auto* note = tree().getParameter (ids::delayNote))
        noteAttachment = std::make_unique<zel::ZelNoteAttachment> (*note, noteKnob);
    noteKnob.setVisible (false);

    addKnob (feedbackKnob, "blackSmall", 14.0f);
    setPercentDisplay (feedbackKnob);
    attachSlider (feedbackKnob, ids::delayFeedback, feedbackAttachment);

    addKnob (mixKnob, "blackBig", 18.0f);
    // Overrides the 18.0f that addKnob set a line earlier.
    mixKnob.setOverlayFontSize (32.0f);
    mixKnob.useAlternateFont();
    setPercentDisplay (mixKnob);
    attachSlider (mixKnob, ids::delayMix, mixAttachment);

    addKnob (typeKnob, "blackSmall", 14.0f);
    setDisplay (typeKnob, 0, {}, false, false);
    // Index 13 clamps to 11 and prints "quartz". The value overlay is off, so the text is seen
    // only where something else asks for it.
    typeKnob.textFromValueFunction = [] (double v) { return typeValueText (v); };
    typeKnob.disableValueOverlay();
    attachSlider (typeKnob, ids::delayType, typeAttachment);

    addKnob (wetHpfKnob, "white", 14.0f);
    setDisplay (wetHpfKnob, 0, {}, false, false);
    wetHpfKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    // The value is rounded before the check. Example: 9.4 prints "OFF", while 9.6 rounds to 10 and
    // prints "10".
    wetHpfKnob.textFromValueFunction = [] (double v) { return wetHpfValueText (v); };
    attachSlider (wetHpfKnob, ids::delayWetHpf, wetHpfAttachment);

    addKnob (wetLpfKnob, "white", 14.0f);
    setDisplay (wetLpfKnob, 0, {}, false, false);
    wetLpfKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    // Example: 20000.4 prints "20000", while 20000.6 rounds to 20001 and prints "OFF".
    wetLpfKnob.textFromValueFunction = [] (double v) { return wetLpfValueText (v); };
    attachSlider (wetLpfKnob, ids::delayWetLpf, wetLpfAttachment);

    addKnob (toneKnob, "white", 14.0f);
    setPercentDisplay (toneKnob);
    toneKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    attachSlider (toneKnob, ids::delayTone, toneAttachment);

    addKnob (widthKnob, "blackSmall", 14.0f);
    setPercentDisplay (widthKnob);
    attachSlider (widthKnob, ids::delayWidth, widthAttachment);

    // Starts hidden and fully transparent, and ignores clicks so the width knob stays usable
    // underneath. refreshWidthDim in the constructor sets its real state.
    addChildComponent (widthDimOverlay);
    widthDimOverlay.setFillColour (juce::Colour (0xff808080));
    widthDimOverlay.setAlpha (0.0f);
    widthDimOverlay.setInterceptsMouseClicks (false, false);

    // drive and mod share one setup: white knob, percent text, black text colour and an
    // attachment.
    for (auto [knob, id, attachment] : { std::tuple { &driveKnob, ids::delayDrive, &driveAttachment },
                                         std::tuple { &modKnob, ids::delayMod, &modAttachment } })
    {
        addKnob (*knob, "white", 14.0f);
        setPercentDisplay (*knob);
        knob->setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
        attachSlider (*knob, id, *attachment);
    }

    addKnob (duckKnob, "blackSmall", 14.0f);
    setPercentDisplay (duckKnob);
    attachSlider (duckKnob, ids::delayDuck, duckAttachment);

    addKnob (rateKnob, "white", 14.0f);
    setDisplay (rateKnob, 2, " Hz", false, false);
    rateKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    // The function appends " Hz" itself with two decimals. Example: 0.5 prints "0.50 Hz".
    rateKnob.textFromValueFunction = [] (double v) { return rateValueText (v); };
    attachSlider (rateKnob, ids::delayRateHz, rateAttachment);

    addKnob (detuneKnob, "white", 14.0f);
    setPercentDisplay (detuneKnob);
    detuneKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    attachSlider (detuneKnob, ids::delayDetune, detuneAttachment);

    addKnob (reverbSendSlider, "white", 14.0f);
    setPercentDisplay (reverbSendSlider);
    reverbSendSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    // The thumb image is rescaled to 40 by 40 once, and the resulting look and feel is owned by
    // the editor.
    sliderLookAndFeel = std::make_unique<zel::ZelHorizontalSliderLookAndFeel> (
        imageFromCache (BinaryData::TARVO_SLIDER_WHITE_png, BinaryData::TARVO_SLIDER_WHITE_pngSize)
            .rescaled (40, 40, juce::Graphics::mediumResamplingQuality));
    reverbSendSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    reverbSendSlider.setLookAndFeel (sliderLookAndFeel.get());
    // The slider does not jump to a click, takes no keyboard focus, and drags at half the usual
    // scale.
    reverbSendSlider.setSliderSnapsToMousePosition (false);
    reverbSendSlider.setWantsKeyboardFocus (false);
    reverbSendSlider.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    reverbSendSlider.setDragScale (0.5f);
    attachSlider (reverbSendSlider, ids::reverbSend, reverbSendAttachment);

    addKnob (decayKnob, "white", 14.0f);
    setDisplay (decayKnob, 2, " s", false, false);
    decayKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    // Example: 1.234 prints "1.23 s".
    decayKnob.textFromValueFunction = [] (double v) { return decayValueText (v); };
    attachSlider (decayKnob, ids::reverbDecay, decayAttachment);

    addKnob (dampKnob, "white", 14.0f);
    setPercentDisplay (dampKnob);
    dampKnob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    attachSlider (dampKnob, ids::reverbDamp, dampAttachment);
}

void ZELAudioProcessorEditor::setUpCaptions()
{
    addCaption (tubeMixCaption, "tube");
    addCaption (spreadCaption, "spread");
    addCaption (inputGainCaption, "IN");
    addCaption (outputGainCaption, "level");
    addCaption (timeCaption, "time");
    addCaption (feedbackCaption, "feedback");
    addCaption (mixCaption, "MIX");
    addCaption (typeCaption, "tape");
    // The two filter captions have no text. The constructor adds the hpfIcon and lpfIcon images as
    // separate children.
    addCaption (wetHpfCaption, {});
    addCaption (wetLpfCaption, {});
    addCaption (toneCaption, "tone");
    addCaption (widthCaption, "width");
    addCaption (driveCaption, "drive");
    addCaption (modCaption, "depth");
    addCaption (duckCaption, "duck");
    addCaption (rateCaption, "rate");
    addCaption (detuneCaption, "detune");
    addCaption (reverbSendCaption, "reverb");
    // The destructor sets this back to null before the slider's look and feel is cleared.
    reverbSendSlider.setCaptionLabel (&reverbSendCaption);
    addCaption (decayCaption, "decay");
    addCaption (dampCaption, "damp");

    mixCaption.setFont (zel::uiFontJost (24.0f));
    // These three captions are white, while addCaption gives the rest a near-black text colour.
    for (auto* caption : { &outputGainCaption, &duckCaption, &tubeMixCaption })
        caption->setColour (juce::Label::textColourId, juce::Colours::white);
}

void ZELAudioProcessorEditor::setUpButtons()
{
    namespace ids = zel::ids;
    // Stored in properties as an int ARGB value so the drawing code can read it back.
    const juce::Colour hover (0xff383838);

    // SYNC
    syncButton.setButtonText ({});
    addAttachedToggle (syncButton, ids::delaySyncOn, syncAttachment);
    syncButton.setBarStyle();
    syncButton.setLightText (false);
    syncButton.getProperties().set ("role", "syncIcon");
    syncButton.getProperties().set ("hoverARGB", (int) hover.getARGB());
    syncButton.getProperties().set ("whiteTextOnHover", true);
    syncButton.setNoteIcon();
    // Read after the attachment has loaded the parameter, so the cached value matches the button's
    // state.
    pendingUi.syncOnValue.store (syncButton.getToggleState());
    refreshSyncDisplay();

    // Style
    addAndMakeVisible (styleButton);
    styleButton.setBarStyle();
    styleButton.setLightText (false);
    styleButton.getProperties().set ("role", "styleIcon");
    styleButton.getProperties().set ("hoverARGB", (int) hover.getARGB());
    styleButton.getProperties().set ("whiteTextOnHover", true);
    tag (styleButton, ids::delayStyle);
    styleButton.onClick = [this]
    {
        // A click does nothing during teardown, while an embedded dialog is open, or with fewer
        // than two output channels.
        if (beingDestroyed || isEmbeddedDialogOpen() || processor.getTotalNumOutputChannels() < 2)
            return;
        flashControl (styleButton, 0.4f);
        // Steps through three choices and wraps around. Example: index 2 gives (2 + 1) % 3 = 0.
        writeChoice (ids::delayStyle, (getChoiceIndex (tree(), ids::delayStyle, 2) + 1) % 3);
        refreshStyleButton();
    };
    refreshStyleButton();

    // Panels and the hitbox.
    for (auto* panel : { &optionsPanel, &infoPanel })
    {
        addChildComponent (*panel);
        panel->setOpaque (false);
    }
    addChildComponent (clickAwayOverlay);
    clickAwayOverlay.onClick = [this]
    {
        // Closes the info panel only when it is showing; a click while it is hidden is ignored.
        if (! beingDestroyed && ! isEmbeddedDialogOpen() && infoPanel.isVisible())
            toggleInfoPanel();
    };

    addAndMakeVisible (infoPanelHitbox);
    infoPanelHitbox.setButtonText ({});
    // All four colours are transparent, so only the hitbox look and feel decides how the hitbox
    // looks.
    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
                     juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        infoPanelHitbox.setColour (id, juce::Colours::transparentBlack);
    infoPanelHitbox.setWantsKeyboardFocus (false);
    hitboxLookAndFeel = std::make_unique<zel::QuenorHitboxLNF>();
    infoPanelHitbox.setLookAndFeel (hitboxLookAndFeel.get());
    infoPanelHitbox.onClick = [this] { toggleInfoPanel(); };

    // Lower-panel buttons.
    for (auto* button : { &reverbPrevButton, &reverbModeButton, &reverbNextButton })
    {
        addAndMakeVisible (*button);
        button->addListener (this);
        button->setLightText (false);
        button->getProperties().set ("whiteTextOnHover", true);
        // All three reverb mode buttons are tagged with the same parameter.
        tag (*button, ids::reverbMode);
    }
    // This button has no attachment; its clicks go only to this editor's listener.
    addAndMakeVisible (clipModeButton);
    clipModeButton.addListener (this);
    clipModeButton.setLightText (false);

    addAttachedToggle (modModeButton, ids::delayModMode, modModeAttachment);
    modModeButton.setLightText (false);
    // As with sync, the cached value is taken after the attachment has set the toggle.
    pendingUi.modModeValue.store (modModeButton.getToggleState());

    addAndMakeVisible (randomiseButton);
    randomiseButton.setLightText (false);
    randomiseButton.onClick = [this]
    {
        flashControl (randomiseButton, 0.4f);
        // Each thread keeps one generator that lives across clicks.
        thread_local juce::Random random;
        processor.randomiseParameters (random);
    };
    addAndMakeVisible (lockButton);
    lockButton.setLightText (false);
    lockButton.setClickingTogglesState (true);
    lockButton.onClick = [this]
    {
        // Skipped when there is no preset manager, but the option buttons are refreshed in both
        // cases.
        if (presetManager != nullptr)
            presetManager->mixLevelLocked.store (lockButton.getToggleState());
        refreshOptionButtons();
    };

    refreshOptionButtons();
    refreshReverbModeButtons();
    refreshModModeButton();

    for (auto* button : { &manualButton, &shortcutsButton })
    {
        infoPanel.addAndMakeVisible (*button);
        button->addListener (this);
        button->setLightText (false);
    }

    addAndMakeVisible (versionLabel);
    versionLabel.setText (juce::String ("ZEL v") + versionText, juce::dontSendNotification);
    versionLabel.setFont (zel::uiFontBold (16.0f));
    versionLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    versionLabel.setJustificationType (juce::Justification::centred);
    versionLabel.setInterceptsMouseClicks (false, false);

    addOptionsSlider (characterAmountSlider, "white", 14.0f);
    // Range 0 to 5 in steps of 0.01, and an Alt double-click returns the slider to 1.0.
    characterAmountSlider.setRange (0.0, 5.0, 0.01);
    characterAmountSlider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
    characterAmountSlider.setValue (processor.getCharacterAmount(), juce::dontSendNotification);
    characterAmountSlider.onValueChange = [this]
    {
        const auto value = characterAmountSlider.getValue();
        // NaN and infinite values are ignored, and the rest are clamped. Example: 5.3 is stored as
        // 5.0.
        if (std::isfinite (value))
            processor.characterAmount.store ((float) juce::jlimit (0.0, 5.0, value));
    };
    for (auto* button : { &characterStageButton, &saturationButton })
    {
        optionsPanel.addAndMakeVisible (*button);
        button->addListener (this);
        button->setWantsKeyboardFocus (false);
    }
    optionsPanel.addAndMakeVisible (characterAmountLabel);
    characterAmountLabel.setText ("v3 amt", juce::dontSendNotification);
    characterAmountLabel.setFont (zel::uiFont (16.0f));
    characterAmountLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    characterAmountLabel.setJustificationType (juce::Justification::centred);
    characterAmountLabel.setInterceptsMouseClicks (false, false);

    // Top bar.
    addTopBarButton (presetPrevButton, false);
    addTopBarButton (presetNextButton, false);
    addTopBarButton (presetDisplayButton, false);
    addTopBarButton (slotAButton, false);
    addTopBarButton (slotBButton, false);
    // Only the lower-panel and bypass buttons toggle on click; the other top-bar buttons act once
    // per click.
    addTopBarButton (lowerPanelButton, true);
    addTopBarButton (bypassButton, true);
    // Exactly one slot button is active, following which state the processor reports as active.
    slotAButton.setActive (processor.isStateAActive());
    slotBButton.setActive (! processor.isStateAActive());
    // The slot index passed to the menu matches the button: 0 for A and 1 for B.
    slotAButton.onRightClick = [this] (const juce::MouseEvent&) { openStateMenu (0, slotAButton); };
    slotBButton.onRightClick = [this] (const juce::MouseEvent&) { openStateMenu (1, slotBButton); };
    lowerPanelButton.onClick = [this]
    {
        // Flips the editor's open flag, then restacks the overlays so they sit correctly over the
        // panel's new state.
        setLowerPanelOpen (! lowerPanelOpenFlag);
        restackOverlays();
    };

    for (auto* button : { &presetDisplayButton, &presetPrevButton, &presetNextButton, &slotAButton, &slotBButton,
                          &lowerPanelButton, &bypassButton })
        button->setBarStyle();
    for (auto* button : { &presetDisplayButton, &presetPrevButton, &presetNextButton, &slotAButton, &slotBButton,
                          &lowerPanelButton, &bypassButton, &syncButton, &styleButton })
    {
        button->setCornerRadius (12.0f);
        button->setOutlined (false);
    }
    // The display is square-cornered and reacts on mouse down, not on release.
    presetDisplayButton.setCornerRadius (0.0f);
    presetDisplayButton.setRoundedCorners (false, false, false, false);
    presetDisplayButton.setLightText (true);
    presetDisplayButton.setJustification (juce::Justification::centred);
    presetDisplayButton.setTriggeredOnMouseDown (true);
    presetDisplayButton.getProperties().set ("isPresetDisplay", true);
    // Prev and A get one set of rounded corners and next and B the mirrored set, so each pair has
    // rounded outer ends and the underlay joins their inner edges.
    presetPrevButton.setRoundedCorners (true, false, true, false);
    presetNextButton.setRoundedCorners (false, true, false, true);
    slotAButton.setRoundedCorners (true, false, true, false);
    slotBButton.setRoundedCorners (false, true, false, true);
    for (auto* button : { &presetPrevButton, &presetNextButton })
    {
        button->setLightText (true);
        button->setWantsKeyboardFocus (false);
    }
    lowerPanelButton.getProperties().set ("symbolOnlyHover", true);

    // The shared panel look.
    for (auto* button :
         { &manualButton, &shortcutsButton, &reverbPrevButton, &reverbModeButton, &reverbNextButton, &clipModeButton,
           &modModeButton, &randomiseButton, &lockButton, &characterStageButton, &saturationButton })
    {
        button->setPanelStyle();
        button->setCornerRadius (12.0f);
        button->setOutlined (false);
    }
    for (auto* button : { &manualButton, &shortcutsButton })
    {
        button->setCustomColours (juce::Colour (0xff2d2d2d), juce::Colours::white);
        button->getProperties().set ("hoverARGB", (int) juce::Colour (0xff4c4c4c).getARGB());
    }
    refreshShortcutsButton();

    // bypassButton was added with addTopBarButton, which makes no attachment, so the attachment is
    // made here when the parameter exists.
    if (tree().getParameter (ids::bypassOn) != nullptr)
        bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            tree(), ids::bypassOn, bypassButton);
    tag (bypassButton, ids::bypassOn);

    // The overlay takes no clicks but can take keyboard focus. It starts hidden; the constructor
    // sets its alpha and visibility from the bypass parameter.
    addChildComponent (bypassOverlay);
    bypassOverlay.setInterceptsMouseClicks (false, false);
    bypassOverlay.setWantsKeyboardFocus (true);
    bypassOverlay.setFillColour (juce::Colours::black);
    bypassOverlay.setCornerRadius (0.0f);
    addChildComponent (presetFlashOverlay);
    presetFlashOverlay.setFillColour (juce::Colours::white);
    presetFlashOverlay.setCornerRadius (0.0f);
    presetFlashOverlay.setRoundedCorners (false, false, false, false);
    // Added after the overlays, so at this point the meter sits above them.
    addAndMakeVisible (meter);
    meter.setOpaque (false);
}

void ZELAudioProcessorEditor::setUpSlotCache()
{
    for (int s = 0; s < 2; ++s)
    {
        const auto i = (size_t) s;
        // Both flags are atomics, filled from the processor for slot 0 and slot 1.
        slotCache.hasBaseline[i].store (processor.slotHasBaseline (s));
        slotCache.dirty[i].store (processor.isSlotDirty (s));
    }
}

//==============================================================================
void ZELAudioProcessorEditor::releaseControlCallbacks()
{
    // Each of these callbacks captures this, so they are cleared before members start to be
    // destroyed.
    infoPanelHitbox.onClick = nullptr;
    characterAmountSlider.onValueChange = nullptr;
    slotAButton.onRightClick = nullptr;
    slotBButton.onRightClick = nullptr;
    lowerPanelButton.onClick = nullptr;
    syncButton.onClick = nullptr;
    styleButton.onClick = nullptr;
    randomiseButton.onClick = nullptr;
    lockButton.onClick = nullptr;
    clickAwayOverlay.onClick = nullptr;
    logo.onClick = nullptr;
    logo.setOpacityProvider ({});

    // This covers every button that the editor registered with addListener.
    for (auto* button :
         { &presetDisplayButton, &presetPrevButton, &presetNextButton, &slotAButton, &slotBButton, &lowerPanelButton,
           &bypassButton, &syncButton, &manualButton, &shortcutsButton, &reverbModeButton, &reverbPrevButton,
           &reverbNextButton, &clipModeButton, &modModeButton, &characterStageButton, &saturationButton })
        button->removeListener (this);
}

void ZELAudioProcessorEditor::releaseAttachments()
{
    // Each attachment listens to both a parameter and a control, so all of them are reset while
    // the knobs and buttons still exist.
    for (auto* attachment :
         { &inputGainAttachment, &outputGainAttachment, &tubeMixAttachment, &spreadAttachment, &timeAttachment })
        attachment->reset();
    noteAttachment.reset();
    for (auto* attachment :
         { &feedbackAttachment, &mixAttachment, &typeAttachment, &wetHpfAttachment, &wetLpfAttachment, &toneAttachment,
           &widthAttachment, &driveAttachment, &modAttachment, &detuneAttachment, &duckAttachment, &rateAttachment,
           &reverbSendAttachment, &decayAttachment, &dampAttachment })
        attachment->reset();
    bypassAttachment.reset();
    syncAttachment.reset();
    modModeAttachment.reset();
}
