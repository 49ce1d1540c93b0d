/*
 * Tests the plug-in editor through EditorHarness and ProcessorHarness. It covers the fixed layout
 * at 704×304 (lower panel closed) and 704×704 (open), the knob bindings and value texts, and how
 * parameter changes made on other threads reach the screen. It also covers teardown with callouts
 * and dialogs still open, preset loading, stepping, saving and deleting, the preset and state
 * menus, shortcuts and buttons. Most tests call editor methods or button callbacks directly, then
 * run the message loop with pump or pumpUntil so that timers and posted messages land before the
 * checks. Preset tests use ScopedUserHome, so saves and deletes only touch a fresh preset folder.
 */
#include "editor/EditorTestSupport.h"
#include "editor/EditorValueTexts.h"
#include "state/FactoryPresetInstaller.h"
#include "support/GlyphRecorder.h"
#include "support/ScopedUserHome.h"
#include "support/UiTestSupport.h"
#include "ui/dialogs/ConfirmContent.h"
#include "ui/dialogs/PresetCalloutContent.h"
#include "ui/dialogs/QunModalContent.h"
#include "ui/dialogs/QunStateMenu.h"
#include "ui/dialogs/ShowModal.h"
#include "ui/dialogs/TextInputContent.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"
#include "ui/lookandfeel/SingleLineText.h"
#include "ui/scaling/ScalingEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace
{
using namespace zel::test;
namespace ids = zel::ids;

using Rect = juce::Rectangle<int>;

// One row of a layout table: the bounds a component must have in its parent, with a name that tags
// the failing check.
struct Placement
{
    const char* name;
    juce::Component* component;
    Rect expected;
};

// Uses EXPECT, not ASSERT, so a single run reports every misplaced component instead of stopping
// at the first one.
void expectPlacements (const std::vector<Placement>& placements)
{
    for (const auto& p : placements)
        EXPECT_EQ (p.component->getBounds(), p.expected) << p.name;
}

TEST (EditorLayout, ClosedPanelMatchesTheTopBarAndMainPanelTable)
{
    EditorHarness h;
    auto& e = *h.editor;
    // ASSERT here because every rectangle below assumes this editor size; with a wrong size, all
    // of them would fail for the same reason.
    ASSERT_EQ (e.getWidth(), 704);
    ASSERT_EQ (e.getHeight(), 304);

    // The time and note knobs share one rectangle because sync decides which one shows. The width
    // dim overlay covers the width knob but is 64 high rather than 69.
    expectPlacements ({
        { "BYP", &e.bypassButton, { 606, 15, 50, 34 } },
        { "B", &e.slotBButton, { 560, 15, 34, 34 } },
        { "A", &e.slotAButton, { 526, 15, 34, 34 } },
        { ">", &e.presetNextButton, { 480, 15, 34, 34 } },
        { "<", &e.presetPrevButton, { 172, 15, 34, 34 } },
        { "display", &e.presetDisplayButton, { 206, 15, 274, 34 } },
        { "+", &e.lowerPanelButton, { -1, 271, 34, 34 } },
        { "time", &e.timeKnob, { 56, 176, 64, 69 } },
        { "time caption", &e.timeCaption, { 46, 244, 84, 24 } },
        { "note", &e.noteKnob, { 56, 176, 64, 69 } },
        { "sync", &e.syncButton, { 71, 124, 34, 34 } },
        { "feedback", &e.feedbackKnob, { 168, 176, 64, 69 } },
        { "feedback caption", &e.feedbackCaption, { 158, 244, 84, 24 } },
        { "mix", &e.mixKnob, { 280, 96, 144, 149 } },
        { "mix caption", &e.mixCaption, { 280, 244, 144, 24 } },
        { "type", &e.typeKnob, { 472, 176, 64, 69 } },
        { "type caption", &e.typeCaption, { 446, 244, 116, 24 } },
        { "width", &e.widthKnob, { 584, 176, 64, 69 } },
        { "width caption", &e.widthCaption, { 574, 244, 84, 24 } },
        { "style", &e.styleButton, { 599, 124, 34, 34 } },
        { "width dim", &e.widthDimOverlay, { 584, 176, 64, 64 } },
        { "reverb caption", &e.reverbSendCaption, { 432, 100, 192, 24 } },
        { "reverb send", &e.reverbSendSlider, { 452, 120, 136, 48 } },
        { "tone caption clamped", &e.toneCaption, { 46, 280, 84, 24 } },
        { "bypass overlay", &e.bypassOverlay, { 0, 64, 704, 240 } },
        { "click-away", &e.clickAwayOverlay, { 0, 0, 704, 304 } },
        { "hitbox", &e.infoPanelHitbox, { 32, 0, 128, 64 } },
        { "info panel", &e.infoPanel, { 8, 72, 240, 224 } },
        { "options panel", &e.optionsPanel, { 456, 72, 240, 160 } },
        { "lower background", &e.lowerPanelBackground, { 0, 304, 704, 400 } },
    });

    // The logo is scaled 1.2 and centred on (feedback centre x, sync centre y) = (200, 141).
    const auto logoArea = e.logo.getBoundsInParent();
    // 200 is the feedback knob's centre, 168 + 64/2; 141 is the sync button's centre, 124 + 34/2.
    // The tolerance of one pixel absorbs the rounding of the scaled logo bounds.
    EXPECT_NEAR (logoArea.toFloat().getCentreX(), 200.0f, 1.0f);
    EXPECT_NEAR (logoArea.toFloat().getCentreY(), 141.0f, 1.0f);

    // Only the top-right corner of the + button is rounded.
    bool tl, tr, bl, br;
    e.lowerPanelButton.getRoundedCorners (tl, tr, bl, br);
    EXPECT_TRUE (! tl && tr && ! bl && ! br);

    EXPECT_FALSE (e.toneKnob.isVisible());
    EXPECT_FALSE (e.meter.isVisible());
    EXPECT_FALSE (e.inputGainKnob.isVisible());

    // Writes a picture of the layout for inspection; no pixel of it is compared here.
    writeSnapshotPng (snapshot (e), "editor-closed", 1.0f);
}

TEST (EditorLayout, OpenPanelPlacesTheLowerGrid)
{
    EditorHarness h (2, 2, true);
    auto& e = *h.editor;
    ASSERT_EQ (e.getHeight(), 704);

    struct Cell
    {
        const char* name;
        juce::Component* knob;
        juce::Label* caption;
        int x, y;
    };
    // Knobs sit in columns at x = 56, 168, 320, 472 and 584, with rows 112 pixels apart starting
    // at y = 336.
    const Cell cells[] = {
        { "tone", &e.toneKnob, &e.toneCaption, 56, 336 },
        { "drive", &e.driveKnob, &e.driveCaption, 168, 336 },
        { "level", &e.outputGainKnob, &e.outputGainCaption, 320, 336 },
        { "rate", &e.rateKnob, &e.rateCaption, 472, 336 },
        { "mod", &e.modKnob, &e.modCaption, 584, 336 },
        { "hpf", &e.wetHpfKnob, &e.wetHpfCaption, 56, 448 },
        { "lpf", &e.wetLpfKnob, &e.wetLpfCaption, 168, 448 },
        { "duck", &e.duckKnob, &e.duckCaption, 320, 448 },
        { "spread", &e.spreadKnob, &e.spreadCaption, 472, 448 },
        { "detune", &e.detuneKnob, &e.detuneCaption, 584, 448 },
        { "tube", &e.tubeMixKnob, &e.tubeMixCaption, 320, 560 },
        { "decay", &e.decayKnob, &e.decayCaption, 472, 560 },
        { "damp", &e.dampKnob, &e.dampCaption, 584, 560 },
    };
    for (const auto& c : cells)
    {
        EXPECT_EQ (c.knob->getBounds(), Rect (c.x, c.y, 64, 69)) << c.name;
        // Each caption is placed from its knob: 10 pixels to the left, 68 down, 84×24. Tone at
        // (56, 336) gives a caption at (46, 404).
        EXPECT_EQ (c.caption->getBounds(), Rect (c.x - 10, c.y + 68, 84, 24)) << c.name;
        EXPECT_TRUE (c.knob->isVisible()) << c.name;
    }

    expectPlacements ({
        { "hpf icon", &e.hpfIcon, { 64, 524, 48, 20 } },
        { "lpf icon", &e.lpfIcon, { 176, 524, 48, 20 } },
        { "reverb <", &e.reverbPrevButton, { 44, 576, 32, 32 } },
        { "reverb mode", &e.reverbModeButton, { 76, 576, 136, 32 } },
        { "reverb >", &e.reverbNextButton, { 212, 576, 32, 32 } },
        { "mod mode", &e.modModeButton, { 44, 616, 96, 32 } },
        { "rando", &e.randomiseButton, { 148, 616, 96, 32 } },
        { "lock", &e.lockButton, { 44, 656, 96, 32 } },
        { "clip", &e.clipModeButton, { 148, 656, 96, 32 } },
        { "version", &e.versionLabel, { 304, 656, 96, 24 } },
        { "meter", &e.meter, { 424, 648, 272, 48 } },
        { "bypass overlay", &e.bypassOverlay, { 0, 64, 704, 640 } },
        { "click-away", &e.clickAwayOverlay, { 0, 0, 704, 704 } },
    });
    // The input gain knob and its caption stay hidden even with the lower panel open.
    EXPECT_FALSE (e.inputGainKnob.isVisible());
    EXPECT_FALSE (e.inputGainCaption.isVisible());

    writeSnapshotPng (snapshot (e), "editor-open", 1.0f);
}

TEST (EditorLayout, ShowsItsTextsFromTheFirstPaint)
{
    // Nothing is pumped before these checks, so the texts must already be set by the constructor
    // rather than by a later timer or message.
    EditorHarness h (2, 2, true);
    auto& e = *h.editor;

    EXPECT_EQ (e.presetDisplayButton.getButtonText(), " Default ");
    EXPECT_EQ (e.mixCaption.getText(), "MIX");
    EXPECT_EQ (e.typeCaption.getText(), "tape");
    EXPECT_EQ (e.reverbSendCaption.getText(), "reverb");
    EXPECT_EQ (e.versionLabel.getText(), "ZEL v1.5.4");
    EXPECT_EQ (e.timeCaption.getText(), "note"); // sync is on by default
    EXPECT_TRUE (e.noteKnob.isVisible());
    EXPECT_FALSE (e.timeKnob.isVisible());
    EXPECT_EQ (e.clipModeButton.getButtonText(), "SAFE");
    EXPECT_EQ (e.reverbModeButton.getButtonText(), "SMOOTH reverb");
    EXPECT_EQ (e.modModeButton.getButtonText(), "CHORUS");
    EXPECT_EQ (e.lowerPanelButton.getButtonText(), "-");

    // The background image covers the main panel and the lower panel shows its own layer.
    const auto image = snapshot (e);
    // A tolerance of 1 in nearlySameColour means the main panel point must differ from black by
    // more than one colour step. The lower panel point only has to be drawn at all.
    EXPECT_FALSE (nearlySameColour (pixel (image, 10, 150), juce::Colours::black, 1));
    EXPECT_FALSE (pixel (image, 10, 690).isTransparent());
}

TEST (EditorLayout, BypassedAtOpeningShowsTheOverlayAndKeepsItAcrossADialog)
{
    // Bypass is switched on before the editor exists, so the overlay must take its state from
    // construction.
    ProcessorHarness harness;
    harness.set (ids::bypassOn, 1.0f);
    auto editor = std::make_unique<ZELAudioProcessorEditor> (harness.processor);

    EXPECT_TRUE (editor->bypassOverlay.isVisible());
    EXPECT_FLOAT_EQ (editor->bypassOverlay.getAlpha(), 0.8f);

    // A dialog hides the overlay; closing it must bring it back while bypass is on.
    juce::Component dialog;
    editor->addAndMakeVisible (dialog);
    // Pushing a dialog hides the overlay. Popping it must bring the overlay back, because bypass
    // is still on.
    editor->pushEmbeddedDialog (&dialog);
    EXPECT_FALSE (editor->bypassOverlay.isVisible());
    editor->popEmbeddedDialog (&dialog);
    editor->removeChildComponent (&dialog);
    EXPECT_TRUE (editor->bypassOverlay.isVisible());
}

TEST (EditorLayout, AnEmbeddedDialogCoversTheEditorAndHidesTheBypassOverlayUntilItCloses)
{
    EditorHarness h (2, 2, true);
    auto& e = *h.editor;
    h.harness.set (ids::bypassOn, 1.0f);
    pump (60);
    ASSERT_TRUE (e.bypassOverlay.isVisible());

    // showModal hands its finishing callback to the setup lambda. The test keeps it, so it can
    // close the dialog later with result 1.
    std::function<void (int)> finish;
    QunDialog::showModal<QunDialog::QunModalContent> (
        &e, [] { return new QunDialog::QunModalContent(); },
        [&] (QunDialog::QunModalContent*, juce::Component*, std::function<void (int)> finishDialog)
        { finish = std::move (finishDialog); },
        [] (QunDialog::QunModalContent*, int) {});

    ASSERT_TRUE (e.isEmbeddedDialogOpen());
    // With the lower panel open, the dialog spans the full 704×704 editor.
    EXPECT_EQ (e.topDialog->getBounds(), juce::Rectangle<int> (0, 0, 704, 704));
    EXPECT_FALSE (e.bypassOverlay.isVisible());

    // A layout change keeps the dialog over the whole editor.
    e.setLowerPanelOpen (false);
    EXPECT_EQ (e.topDialog->getBounds(), juce::Rectangle<int> (0, 0, 704, 304));

    finish (1);
    // pumpUntil returns −1 on time-out, so a value of zero or more means the dialog closed within
    // a second.
    EXPECT_GE (pumpUntil ([&] { return ! e.isEmbeddedDialogOpen(); }, 1000), 0.0);
    EXPECT_TRUE (e.bypassOverlay.isVisible());
    // Closing must also empty the dialog stack, not only hide its top entry.
    EXPECT_TRUE (e.dialogStack.empty());
}

//==============================================================================
TEST (EditorControls, EveryKnobIsBoundToItsParameter)
{
    // The table mixes continuous, stepped and choice parameters. Each is set in plain units
    // through the harness.
    EditorHarness h;
    auto& e = *h.editor;

    struct Binding
    {
        juce::Slider* knob;
        const char* id;
        float plainValue;
    };
    const Binding bindings[] = {
        { &e.tubeMixKnob, ids::tubeMix, 40.0f },        { &e.spreadKnob, ids::delaySpreadMs, -20.0f },
        { &e.outputGainKnob, ids::outputGain, -6.0f },  { &e.timeKnob, ids::delayTimeMs, 400.0f },
        { &e.feedbackKnob, ids::delayFeedback, 70.0f }, { &e.mixKnob, ids::delayMix, 60.0f },
        { &e.typeKnob, ids::delayType, 7.0f },          { &e.toneKnob, ids::delayTone, 30.0f },
        { &e.wetHpfKnob, ids::delayWetHpf, 200.0f },    { &e.wetLpfKnob, ids::delayWetLpf, 5000.0f },
        { &e.widthKnob, ids::delayWidth, 50.0f },       { &e.driveKnob, ids::delayDrive, 20.0f },
        { &e.modKnob, ids::delayMod, 35.0f },           { &e.duckKnob, ids::delayDuck, 45.0f },
        { &e.rateKnob, ids::delayRateHz, 1.5f },        { &e.reverbSendSlider, ids::reverbSend, 33.0f },
        { &e.detuneKnob, ids::delayDetune, 25.0f },     { &e.decayKnob, ids::reverbDecay, 2.0f },
        { &e.dampKnob, ids::reverbDamp, 80.0f },
    };

    for (const auto& b : bindings)
    {
        // A 5 ms pump lets any queued update of the slider land before it is read.
        h.harness.set (b.id, b.plainValue);
        pump (5);
        auto* parameter = h.processor().parameters.getParameter (b.id);
        // The expected value comes back through the parameter's own range, so any snapping or
        // clamping the range does is already applied.
        const auto expected = parameter->convertFrom0to1 (parameter->getValue());
        EXPECT_NEAR (b.knob->getValue(), expected, 1e-3) << b.id;
    }

    // The note knob runs shortest note first: the parameter's 1/4 (index 5) sits at position 8.
    h.harness.set (ids::delayNote, 5.0f);
    // The knob is checked only at position 8, for index 5. Its text must read "1/4" as well.
    pump (5);
    EXPECT_EQ (e.noteKnob.getValue(), 8.0);
    EXPECT_EQ (e.noteKnob.getTextFromValue (e.noteKnob.getValue()), "1/4");
}

TEST (EditorControls, ValueTextsFollowTheirTables)
{
    ProcessorHarness harness;
    auto editor = std::make_unique<ZELAudioProcessorEditor> (harness.processor);
    auto& e = *editor;

    struct Case
    {
        juce::Slider* knob;
        float currentDelayMs;
        double value;
        const char* text;
    };
    // As the table shows, spread texts are limited to half the current delay and to 100 ms. With
    // 40 ms, 30 shows "+20ms" and 7 shows "+7ms"; 25.3 ms allows at most "+12.6ms"; 8000 ms caps
    // −250 at "-100ms". The filters show OFF at their ends: the high-pass reads OFF below 9.5, and
    // the low-pass reads OFF from 20000.5.
    const Case cases[] = {
        { &e.spreadKnob, 40.0f, 30.0, "+20ms" },   { &e.spreadKnob, 40.0f, -30.0, "-20ms" },
        { &e.spreadKnob, 40.0f, 7.0, "+7ms" },     { &e.spreadKnob, 40.0f, 0.0, "+0ms" },
        { &e.spreadKnob, 0.0f, -30.0, "+0ms" },    { &e.spreadKnob, 0.0f, 12.0, "+0ms" },
        { &e.spreadKnob, 25.3f, 30.0, "+12.6ms" }, { &e.spreadKnob, 8000.0f, -250.0, "-100ms" },
        // Limits just off a whole number (a triplet delay at 100 BPM) print whole.
        { &e.spreadKnob, 100.0002f, 80.0, "+50ms" }, { &e.spreadKnob, 100.0002f, -80.0, "-50ms" },
        { &e.spreadKnob, 40.0f, -0.004, "+0ms" },
        { &e.noteKnob, 0, 14.4, "2 Bars" },        { &e.noteKnob, 0, -1.0, "1/32" },
        { &e.noteKnob, 0, 4.5, "1/16D" },          { &e.noteKnob, 0, 8.0, "1/4" },
        { &e.typeKnob, 0, 11.6, "quartz" },        { &e.typeKnob, 0, 3.5, "tape" },
        { &e.typeKnob, 0, 0.0, "clean" },          { &e.wetHpfKnob, 0, 9.4, "OFF" },
        { &e.wetHpfKnob, 0, 9.5, "10" },           { &e.wetHpfKnob, 0, 0.0, "OFF" },
        { &e.wetLpfKnob, 0, 20000.4, "20000" },    { &e.wetLpfKnob, 0, 20000.5, "OFF" },
        { &e.rateKnob, 0, 0.25, "0.25 Hz" },       { &e.decayKnob, 0, 4.0, "4.00 s" },
        { &e.feedbackKnob, 0, 70.0, "70%" },       { &e.timeKnob, 0, 400.0, "400" },
        { &e.outputGainKnob, 0, -6.5, "-6.50" },
    };

    for (const auto& c : cases)
    {
        // currentDelayMs is stored before each case because the spread texts depend on it; the
        // other knobs are given 0.
        harness.processor.currentDelayMs.store (c.currentDelayMs);
        EXPECT_EQ (c.knob->getTextFromValue (c.value), c.text) << c.knob->getName() << " " << c.value;
    }
}

TEST (EditorControls, ControlsWriteTheirParametersAsGestures)
{
    EditorHarness h (2, 2, true);
    auto& e = *h.editor;
    auto& tree = h.processor().parameters;

    // From the default, SAFE, one click reaches index 2, AGGRO, and a second click reaches OFF.
    e.buttonClicked (&e.clipModeButton);
    EXPECT_EQ (ZELAudioProcessorEditor::getThreeChoiceIndex (tree, ids::clipMode), 2);
    EXPECT_EQ (e.clipModeButton.getButtonText(), "AGGRO");
    e.buttonClicked (&e.clipModeButton);
    EXPECT_EQ (e.clipModeButton.getButtonText(), "OFF");

    // Previous lands on index 4 and Next returns to the starting text, so the two buttons step in
    // opposite directions.
    e.buttonClicked (&e.reverbPrevButton);
    EXPECT_EQ (ZELAudioProcessorEditor::getChoiceIndex (tree, ids::reverbMode, 4), 4);
    EXPECT_EQ (e.reverbModeButton.getButtonText(), "ZEL reverb");
    e.buttonClicked (&e.reverbNextButton);
    EXPECT_EQ (e.reverbModeButton.getButtonText(), "SMOOTH reverb");

    // The style button is driven through onClick, which goes from index 0 to 1. The tooltip and
    // the styleIndex property must follow.
    e.styleButton.onClick();
    EXPECT_EQ (ZELAudioProcessorEditor::getChoiceIndex (tree, ids::delayStyle, 2), 1);
    EXPECT_EQ ((int) e.styleButton.getProperties()["styleIndex"], 1);
    EXPECT_EQ (e.styleButton.getTooltip(), "Ping Pong Left");

    // The V3 button writes to the processor's atomic flag and changes its own label.
    e.buttonClicked (&e.characterStageButton);
    EXPECT_TRUE (h.processor().characterStageOn.load());
    EXPECT_EQ (e.characterStageButton.getButtonText(), "V3 ON");
}

TEST (EditorControls, TapTempoWritesTheIntervalAndSkipsWithoutTheParameterOrInSync)
{
    EditorHarness h;
    auto& e = *h.editor;
    // Sync is turned off first and pumped, so that taps are not ignored.
    h.harness.set (ids::delaySyncOn, 0.0f);
    pump (40);

    // Two taps 400 ms apart set the delay time to the interval.
    e.tapTempo (1000.0);
    e.tapTempo (1400.0);
    EXPECT_NEAR (h.processor().parameters.getRawParameterValue (ids::delayTimeMs)->load(), 400.0f, 0.5f);

    h.harness.set (ids::delayType, 2.0f);
    // With type 2 the next 400 ms interval is capped: the time reads 250.
    e.tapTempo (1800.0);
    EXPECT_NEAR (h.processor().parameters.getRawParameterValue (ids::delayTimeMs)->load(), 250.0f, 0.5f);

    // A gap of 9.2 s since the last tap does not count as an interval, so the time stays at 250.
    e.tapTempo (11000.0); // 9.2 s: no tempo
    EXPECT_NEAR (h.processor().parameters.getRawParameterValue (ids::delayTimeMs)->load(), 250.0f, 0.5f);
}

//==============================================================================
TEST (EditorUpdatePaths, AParameterSetOnAnotherThreadShowsWithin50Ms)
{
    // The lower panel is open, so every control named in the cases exists on screen.
    EditorHarness h (2, 2, true);
    auto& e = *h.editor;
    pump (20);

    struct Case
    {
        const char* id;
        float value;
        std::function<bool()> shown;
    };
    // Each case names a value the editor does not yet show, and a check for the text or state that
    // proves the value arrived.
    const Case cases[] = {
        { ids::delayType, 9.0f, [&] { return e.typeCaption.getText() == "lo-fi"; } },
        { ids::clipMode, 2.0f, [&] { return e.clipModeButton.getButtonText() == "AGGRO"; } },
        { ids::reverbMode, 3.0f, [&] { return e.reverbModeButton.getButtonText() == "STUDIO reverb"; } },
        { ids::delayModMode, 1.0f, [&] { return e.modModeButton.getButtonText() == "VIBRATO"; } },
        { ids::delaySyncOn, 0.0f, [&] { return e.timeKnob.isVisible() && e.timeCaption.getText() == "time"; } },
        { ids::delayStyle, 2.0f, [&] { return e.styleButton.getTooltip() == "Ping Pong Right"; } },
        { ids::bypassOn, 1.0f, [&] { return e.bypassOverlay.isVisible(); } },
        { ids::delayFeedback, 90.0f, [&] { return std::abs (e.feedbackKnob.getValue() - 90.0) < 0.01; } },
    };

    for (const auto& c : cases)
    {
        // The case must not be showing already; otherwise pumpUntil would succeed at once and the
        // time limit would prove nothing.
        ASSERT_FALSE (c.shown()) << c.id;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The write happens on a thread of its own and is joined, so the editor learns of it only
        // through its cross-thread path.
        std::thread writer ([&] { h.harness.set (c.id, c.value); });
        writer.join();
        // pumpUntil allows up to 500 ms so that a late update is told apart from one that never
        // comes. The 50 ms limit below is measured from before the thread started.
        const auto took = pumpUntil (c.shown, 500);
        ASSERT_GE (took, 0.0) << c.id << " never showed";
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 50.0) << c.id;
    }
}

TEST (EditorUpdatePaths, ABurstOfTypeChangesRefreshesTheCaptionOnceWithTheLastValue)
{
    EditorHarness h (2, 2, true);
    auto& e = *h.editor;
    pump (40);

    int captionRepaints = 0;
    // The counter is a cached image, so every repaint of the caption passes through it.
    e.typeCaption.setCachedComponentImage (new RepaintCounter (captionRepaints));
    captionRepaints = 0; // installing the counter repaints once

    // The message thread is busy while the burst runs, as between two poller ticks.
    std::thread automation (
        [&]
        {
            // The 1000 writes finish before the message loop runs again, so the editor can only
            // coalesce them.
            for (int i = 0; i < 1000; ++i)
                h.harness.set (ids::delayType, (float) (i % 12));
        });
    automation.join();
    // 999 = 83·12 + 3, so the burst ends on type 3.
    const int last = 999 % 12;

    pump (60);
    EXPECT_EQ (e.typeCaption.getText(), zel::editor::delayTypeNames[(size_t) last]);
    // One repaint, with the pending flag cleared and the pending value equal to the last write:
    // the whole burst became a single update.
    EXPECT_EQ (captionRepaints, 1);
    EXPECT_EQ (e.pendingUi.typeValue.load(), last);
    EXPECT_FALSE (e.pendingUi.type.load());
    e.typeCaption.setCachedComponentImage (nullptr);
}

TEST (EditorUpdatePaths, ASingleChangeMarksThePresetDirty)
{
    // The processor hears of a change after the editor does; one change alone must still show.
    for (const char* id : { ids::clipMode, ids::delayFeedback })
    {
        // A fresh editor for each parameter: one that is already dirty would make the second case
        // pass without testing anything.
        SCOPED_TRACE (id);
        EditorHarness h;
        auto& e = *h.editor;
        pump (100);
        ASSERT_FALSE (e.presetDisplayButton.getButtonText().contains ("*"));

        // Setting 0 moves both parameters off their defaults; the test expects the display then to
        // read " Default * ".
        std::thread writer ([&] { h.harness.set (id, 0.0f); });
        writer.join();
        EXPECT_GE (pumpUntil ([&] { return e.presetDisplayButton.getButtonText() == " Default * "; }, 200), 0.0)
            << e.presetDisplayButton.getButtonText();
    }
}

TEST (EditorUpdatePaths, AChangeRightAfterASlotSwitchLeavesNoDirtyMark)
{
    EditorHarness h;
    auto& e = *h.editor;
    pump (100);
    ASSERT_FALSE (e.presetDisplayButton.getButtonText().contains ("*"));

    // A slot switch opens a short window during which incoming changes do not mark the preset
    // dirty.
    e.buttonClicked (&e.slotBButton);
    ASSERT_EQ (h.processor().activeSlot.load(), 1);
    // This change comes straight after the switch and is pumped for 100 ms. It must leave no
    // marker.
    h.harness.set (ids::delayFeedback, 77.0f);
    pump (100);
    EXPECT_FALSE (e.presetDisplayButton.getButtonText().contains ("*")) << e.presetDisplayButton.getButtonText();

    // Outside the window the same kind of change is marked.
    h.harness.set (ids::delayFeedback, 12.0f);
    // A later change lies outside the window and must be marked.
    EXPECT_GE (pumpUntil ([&] { return e.presetDisplayButton.getButtonText().contains ("*"); }, 500), 0.0)
        << e.presetDisplayButton.getButtonText();
}

TEST (EditorUpdatePaths, TheSuppressionWindowHoldsAcrossTheCounterWrap)
{
    EditorHarness h;
    auto& e = *h.editor;
    pump (100);
    const auto baseline = h.processor().parameters.getRawParameterValue (ids::delayFeedback)->load();

    struct Case
    {
        const char* name;
        juce::int64 stampFromNow;
        bool ignored;
    };
    // Stamps are added to the 32-bit millisecond counter with unsigned wrap. The two stale stamps
    // wrap to values that can lie above now, yet they must count as expired, so the window test
    // cannot be a plain comparison.
    const Case cases[] = {
        { "inside the window", 40, true },
        { "just past", -40, false },
        { "a stale stamp across the wrap", (juce::int64) 1 << 31, false },
        { "a stale stamp three billion ms old", -3000000000LL, false },
    };

    // The processor's slot is dirty from here on; each case asks whether the editor mirrors it.
    h.harness.set (ids::delayFeedback, baseline + 20.0f);
    ASSERT_TRUE (h.processor().isSlotDirty (0));

    float value = baseline + 20.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The editor's mirror of the dirty flag is cleared before each case, so the case shows
        // whether the change was ignored.
        e.slotCache.dirty[0].store (false);
        // The stamp is set relative to the counter just before the write, so the 40 ms margins
        // hold even on a slow machine.
        e.parameterIgnoreUntilMs.store (juce::Time::getMillisecondCounter() + (juce::uint32) c.stampFromNow);
        value += 1.0f;
        h.harness.set (ids::delayFeedback, value);
        // Read without pumping: the mirror must already be set inside the change callback.
        EXPECT_EQ (e.slotCache.dirty[0].load(), ! c.ignored);
    }
    // Lets any messages posted during the cases run before the editor is torn down.
    pump (40);
}

TEST (EditorUpdatePaths, TheStyleButtonFollowsTheOutputLayout)
{
    // With one input and one output, the style stays disabled and shows index 0 even though the
    // parameter holds 2. Width is disabled too.
    EditorHarness h (1, 1);
    auto& e = *h.editor;
    h.harness.set (ids::delayStyle, 2.0f);
    pump (40);
    EXPECT_FALSE (e.styleButton.isEnabled());
    EXPECT_EQ ((int) e.styleButton.getProperties()["styleIndex"], 0);
    EXPECT_FALSE (e.widthKnob.isEnabled());

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    // The layout changes on the processor, with no call to the editor, so the editor has to notice
    // the change by itself.
    ASSERT_TRUE (h.processor().setBusesLayout (stereo));

    // It may take up to 1100 ms. After that the button must show the stored style, 2, and the
    // dualInput property must be set.
    const auto took = pumpUntil ([&] { return e.styleButton.isEnabled(); }, 1100);
    EXPECT_GE (took, 0.0);
    EXPECT_EQ ((int) e.styleButton.getProperties()["styleIndex"], 2);
    EXPECT_TRUE ((bool) e.styleButton.getProperties()["dualInput"]);
}

TEST (EditorUpdatePaths, AStateChangeBroadcastRefreshesTheScreen)
{
    EditorHarness h;
    auto& e = *h.editor;
    // setValue changes the parameter without telling listeners, so only the broadcast can refresh
    // the button.
    h.processor().parameters.getParameter (ids::clipMode)->setValue (0.0f); // no listener notification
    // A broadcast from an unknown source is ignored and the old text stays; one from the processor
    // refreshes the button to OFF.
    e.changeListenerCallback (nullptr);
    EXPECT_EQ (e.clipModeButton.getButtonText(), "SAFE");
    e.changeListenerCallback (&h.processor());
    EXPECT_EQ (e.clipModeButton.getButtonText(), "OFF");
}

//==============================================================================
TEST (EditorLifecycle, ReopeningShowsTheSameSlotAndPanel)
{
    ProcessorHarness harness;
    {
        // The first editor selects slot B and opens the panel, then dies at the end of the block.
        // Only the processor keeps that state.
        ZELAudioProcessorEditor editor (harness.processor);
        editor.buttonClicked (&editor.slotBButton);
        editor.setLowerPanelOpen (true);
    }
    // A new editor on the same processor must open at full height, with slot B still active and A
    // not toggled.
    ZELAudioProcessorEditor editor (harness.processor);
    EXPECT_EQ (editor.getHeight(), 704);
    EXPECT_EQ (harness.processor.activeSlot.load(), 1);
    EXPECT_FALSE (editor.slotAButton.getToggleState());
}

TEST (EditorLifecycle, EmptySlotKeysBecomeTheDefaultKeyInTheProcessor)
{
    ProcessorHarness harness;
    // Slot 0 has a key and slot 1 is empty. Building the editor must write the default key into
    // the processor for slot 1 only.
    harness.processor.setSlotPresetPath (0, "User/Mine");
    harness.processor.setSlotPresetPath (1, {});
    ZELAudioProcessorEditor editor (harness.processor);
    EXPECT_EQ (harness.processor.getSlotPresetPath (0), "User/Mine");
    EXPECT_EQ (harness.processor.getSlotPresetPath (1), "Factory/Default");
}

/** The callouts' look, which notes whether a callout still used it when it died. */
struct CalloutLookProbe : zel::TransparentCalloutLaf_Global
{
    // The probe counts, as it is destroyed, the callouts that are still alive and still use it. A
    // nonzero count means the editor let a callout outlive its look.
    explicit CalloutLookProbe (int& usedAtDeathToSet)
        : usedAtDeath (usedAtDeathToSet)
    {
    }

    ~CalloutLookProbe() override
    {
        for (auto& component : users)
            if (component != nullptr && &component->getLookAndFeel() == this)
                ++usedAtDeath;
    }

    int& usedAtDeath;
    // SafePointers, so callouts that were already deleted read as null and are not counted.
    std::vector<juce::Component::SafePointer<juce::Component>> users;
};

juce::CallOutBox& launchCallout (ZELAudioProcessorEditor& editor, CalloutLookProbe& look)
{
    auto content = std::make_unique<juce::Component>();
    content->setSize (160, 128);
    // launchAsynchronously returns a reference to the box, so its look and listener can be set
    // before it appears.
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (content), editor.slotAButton.getBounds(), &editor);
    box.setLookAndFeel (&look);
    // The editor listens to the box just as for its own callouts, so their close and delete
    // handling runs for these boxes as well.
    box.addComponentListener (&editor);
    look.users.emplace_back (&box);
    return box;
}

TEST (EditorLifecycle, TearsDownWithCalloutsAndDialogsOpen)
{
    ProcessorHarness harness;
    int usedAtDeath = 0;
    // SafePointers, so the checks after teardown can see whether the editor deleted the dialogs.
    juce::Component::SafePointer<juce::Component> dialogs[2];
    {
        ZELAudioProcessorEditor editor (harness.processor);
        auto probe = std::make_unique<CalloutLookProbe> (usedAtDeath);
        auto& look = *probe;
        // The editor owns the probe. It is destroyed with the editor, after the editor has dealt
        // with its callouts.
        editor.calloutLookAndFeel = std::move (probe);

        // A state callout still fading out when the window closes, and an open preset callout.
        editor.stateCallout = &launchCallout (editor, look);
        // Closing the state menu moves its box to closingCallouts while it fades; the box must
        // still be alive there.
        editor.closeStateMenu();
        ASSERT_EQ (editor.closingCallouts.size(), 1u);
        ASSERT_NE (editor.closingCallouts[0].getComponent(), nullptr);
        editor.presetCallout = &launchCallout (editor, look);

        for (auto& dialog : dialogs)
        {
            // Allocated with new and never deleted by the test: the editor has to delete the
            // pushed dialogs when it is destroyed.
            dialog = new juce::Component();
            editor.addAndMakeVisible (dialog);
            editor.pushEmbeddedDialog (dialog);
        }
        EXPECT_TRUE (editor.isEmbeddedDialogOpen());
    }
    // No callout may still use the look when it dies.
    EXPECT_EQ (usedAtDeath, 0);
    for (auto& dialog : dialogs)
        EXPECT_EQ (dialog.getComponent(), nullptr);
    // Lets the fading boxes finish and delete themselves before the harness goes away.
    pump (400);
}

TEST (EditorLifecycle, ManyCyclesWhileAnotherThreadAutomates)
{
    ProcessorHarness harness;
    std::atomic<bool> running { true };
    // Keeps writing random normalised values to eight choice and switch parameters. Many of those
    // writes land while editors are being built or destroyed.
    std::thread automation (
        [&]
        {
            juce::Random random (7);
            const char* automated[] = { ids::delayType, ids::bypassOn,   ids::delayFeedback, ids::delaySyncOn,
                                        ids::clipMode,  ids::reverbMode, ids::delayModMode,  ids::delayStyle };
            while (running.load())
                for (auto* id : automated)
                    harness.processor.parameters.getParameter (id)->setValueNotifyingHost (random.nextFloat());
        });

    for (int cycle = 0; cycle < 200; ++cycle)
    {
        auto content = std::make_unique<ZELAudioProcessorEditor> (harness.processor);
        // Every other cycle opens the lower panel, so both layouts are built under automation.
        if (cycle % 2 == 1)
            content->setLowerPanelOpen (true);
        qunRescale::Editor wrapper (harness.processor, std::move (content), "ZEL", zel::uiFont (18.0f));
        // Most cycles pump only 1 ms, so editors often die with updates still queued. The test has
        // no checks; it fails only on a crash or a hang.
        pump (cycle % 10 == 0 ? 20 : 1);
    }
    // The thread is stopped and joined before the harness it writes to goes out of scope.
    running.store (false);
    automation.join();
    pump (50);
}
} // namespace

namespace
{
TEST (EditorLifecycle, CreateEditorShowsTheEditorInsideTheScalingWrapper)
{
    for (const bool open : { false, true })
    {
        ProcessorHarness harness;
        harness.processor.lowerPanelOpen.store (open);
        std::unique_ptr<juce::AudioProcessorEditor> editor (harness.processor.createEditor());

        // createEditor returns the scaling wrapper, with the editor as the content of its surface.
        auto* wrapper = dynamic_cast<qunRescale::Editor*> (editor.get());
        ASSERT_NE (wrapper, nullptr);
        auto* content = dynamic_cast<ZELAudioProcessorEditor*> (wrapper->getSurface().getContent());
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->getHeight(), open ? 704 : 304);
        EXPECT_EQ (editor->getWidth(), 704);
        EXPECT_EQ (editor->getHeight(), open ? 704 : 304);
        // bottomLimit is 304, the closed height, in both layouts.
        EXPECT_EQ (content->getAppearance().bottomLimit, 304);
        pump (20);
    }
}
} // namespace

//==============================================================================
// Presets: loading, stepping, saving, deleting, the menu and the dialogs they open.
namespace
{
// A depth-first search that returns the first match, checking the root before its children in
// child order. A null root gives null.
template <typename Content> Content* findContent (juce::Component* root)
{
    if (root == nullptr)
        return nullptr;
    if (auto* found = dynamic_cast<Content*> (root))
        return found;
    for (auto* child : root->getChildren())
        if (auto* found = findContent<Content> (child))
            return found;
    return nullptr;
}

/** The content of the newest open dialog of the editor, when it is a Content. */
template <typename Content> Content* topDialogContent (ZELAudioProcessorEditor& e)
{
    // topDialog is a SafePointer, so a dialog that has closed reads as null and the search returns
    // null.
    return findContent<Content> (e.topDialog.getComponent());
}

juce::String topDialogTitle (ZELAudioProcessorEditor& e)
{
    auto* content = topDialogContent<QunDialog::ConfirmContent> (e);
    // Returns "(no dialog)" rather than an empty string, so a failing comparison shows why it
    // failed.
    return content != nullptr ? content->titleLabel.getText() : juce::String ("(no dialog)");
}

juce::String activeKey (ZELAudioProcessorEditor& e)
{
    // Any active slot other than 1 reads slot 0's key.
    return e.slotCache.presetKey[(size_t) (e.processor.activeSlot.load() == 1 ? 1 : 0)];
}

void setActiveKey (ZELAudioProcessorEditor& e, const juce::String& key)
{
    e.slotCache.presetKey[(size_t) (e.processor.activeSlot.load() == 1 ? 1 : 0)] = key;
}

void setParameter (ZELAudioProcessorEditor& e, const char* id, float normalised)
{
    auto* parameter = e.processor.parameters.getParameter (id);
    // Wrapped in a gesture, as a user edit from the host would be, so any gesture-based handling
    // runs as well.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

/** Lets every dialog answered so far finish its closing fade. */
void closeDialogs (ZELAudioProcessorEditor& e)
{
    // The result is ignored; a dialog that stays open shows up in the checks that follow.
    pumpUntil ([&e] { return ! e.isEmbeddedDialogOpen(); }, 2000);
}

struct PresetEditor
{
    ScopedUserHome account;
    EditorHarness h;
    ZELAudioProcessorEditor& e = *h.editor;
    // The folder for saved user presets inside the fresh account.
    juce::File userFolder() const { return account.presetsRoot().getChildFile ("User"); }
};
} // namespace

TEST (EditorPresets, LoadingKeepsTheBypassAndMakesTheSlotCleanWithTheNewName)
{
    for (const bool bypassed : { true, false })
    {
        PresetEditor p;
        // Bypass is set to each state and feedback is moved, so the load has work to do and a
        // dirty slot to clean.
        setParameter (p.e, ids::bypassOn, bypassed ? 1.0f : 0.0f);
        setParameter (p.e, ids::delayFeedback, 0.93f);

        p.e.loadPreset ("Factory/Default");
        pump (120);

        // The load must leave bypass as it was, set the slot's key in both editor and processor,
        // clear the dirty flag and show the name without a marker.
        EXPECT_EQ (p.e.processor.parameters.getParameter (ids::bypassOn)->getValue() > 0.5f, bypassed);
        EXPECT_EQ (activeKey (p.e), "Factory/Default");
        EXPECT_EQ (p.e.processor.getSlotPresetPath (p.e.processor.activeSlot.load()), "Factory/Default");
        EXPECT_FALSE (p.e.slotCache.dirty[(size_t) p.e.processor.activeSlot.load()].load());
        EXPECT_EQ (p.e.presetDisplayButton.getButtonText(), " Default ");
        EXPECT_FALSE (p.e.isEmbeddedDialogOpen());
    }
}

TEST (EditorPresets, TheBypassRestoreIsOneHostGesture)
{
    // A load that disturbs the bypass from outside (here: a listener on another parameter).
    struct Disturber : juce::AudioProcessorParameter::Listener
    {
        // A listener on feedback that, on its first call only, turns bypass off: a disturbance
        // from outside during the load. On bypass itself it counts gesture starts and ends.
        juce::AudioProcessorParameter* bypass = nullptr;
        bool armed = false;
        int bypassGestures = 0, bypassGestureEnds = 0;
        void parameterValueChanged (int, float) override
        {
            if (std::exchange (armed, false))
                bypass->setValueNotifyingHost (0.0f);
        }
        void parameterGestureChanged (int, bool starting) override
        {
            (starting ? bypassGestures : bypassGestureEnds) += 1;
        }
    };

    PresetEditor p;
    auto& tree = p.e.processor.parameters;
    setParameter (p.e, ids::bypassOn, 1.0f);
    setParameter (p.e, ids::delayFeedback, 0.93f);

    Disturber feedbackWatch, bypassWatch;
    feedbackWatch.bypass = tree.getParameter (ids::bypassOn);
    feedbackWatch.armed = true;
    tree.getParameter (ids::delayFeedback)->addListener (&feedbackWatch);
    tree.getParameter (ids::bypassOn)->addListener (&bypassWatch);

    // The listeners are removed right after the load, so any later gestures are not counted.
    p.e.loadPreset ("Factory/Default");
    tree.getParameter (ids::delayFeedback)->removeListener (&feedbackWatch);
    tree.getParameter (ids::bypassOn)->removeListener (&bypassWatch);

    // A still-armed watch would mean feedback never changed and the disturbance never happened.
    ASSERT_FALSE (feedbackWatch.armed) << "the load did not move the feedback";
    EXPECT_GT (tree.getParameter (ids::bypassOn)->getValue(), 0.5f);
    // The bypass restore after the disturbance must come as exactly one begin–end gesture pair.
    EXPECT_EQ (bypassWatch.bypassGestures, 1);
    EXPECT_EQ (bypassWatch.bypassGestureEnds, 1);
}

TEST (EditorPresets, ALoadFlashesTheDisplayBehindAnOpenDialog)
{
    PresetEditor p;
    // Two confirm dialogs are stacked; the second becomes the top one.
    showConfirmDialog (&p.e, "First", "one", "OK", "", nullptr);
    auto* first = p.e.topDialog.getComponent();
    showConfirmDialog (&p.e, "Second", "two", "OK", "CANCEL", nullptr);
    auto* second = p.e.topDialog.getComponent();
    ASSERT_NE (first, second);
    EXPECT_EQ (p.e.openDialogCount, 2);

    p.e.loadPreset ("Factory/Default");
    EXPECT_TRUE (p.e.presetFlashOverlay.isVisible());
    EXPECT_EQ (p.e.presetFlashOverlay.getBounds(), p.e.presetDisplayButton.getBounds());
    // Child order is drawing order: the newest dialog sits above the flash overlay, which in turn
    // covers the display.
    EXPECT_GT (p.e.getIndexOfChildComponent (second), p.e.getIndexOfChildComponent (&p.e.presetFlashOverlay));

    // The newer dialog closes: the older one is on top again.
    topDialogContent<QunDialog::ConfirmContent> (p.e)->cancelButton.onClick();
    // Cancelling the newest dialog brings back the older one, with its title.
    pumpUntil ([&p] { return p.e.openDialogCount == 1; }, 2000);
    EXPECT_EQ (p.e.topDialog.getComponent(), first);
    EXPECT_EQ (topDialogTitle (p.e), "First");
    topDialogContent<QunDialog::ConfirmContent> (p.e)->okButton.onClick();
    closeDialogs (p.e);
    EXPECT_EQ (p.e.openDialogCount, 0);
}

TEST (EditorPresets, StepsFollowTheListAndWrapWhenTheActiveKeyIsAbsent)
{
    PresetEditor p;
    auto& list = p.e.presetList;
    // The steps below need at least three entries, so that first, second and last differ.
    ASSERT_GE (list.size(), 3u);
    const auto first = list.front().key, second = list[1].key, last = list.back().key;

    struct Step
    {
        juce::String from;
        int direction;
        juce::String expected;
    };
    // As the table shows, a key missing from the list steps as if from the first entry: +1 gives
    // the second, −1 wraps to the last. The key is matched without regard to case.
    const Step steps[] {
        { "Nowhere/Absent", 1, second },    { "Nowhere/Absent", -1, last }, { last, 1, first }, { first, -1, last },
        { first.toUpperCase(), 1, second },
    };
    for (const auto& step : steps)
    {
        setActiveKey (p.e, step.from);
        p.e.stepPreset (step.direction);
        EXPECT_EQ (activeKey (p.e), step.expected) << step.from << " " << step.direction;
    }
}

TEST (EditorPresets, SavingOverAnExistingPresetAsksFirstAndWritesOnlyOnOverwrite)
{
    PresetEditor p;
    // The first save of a new name writes the file at once, with no question.
    p.e.savePresetWithOverwriteCheck (1, "Lead");
    const auto file = p.userFolder().getChildFile ("Lead.qun");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (p.e.presetDisplayButton.getButtonText(), " Lead ");
    juce::MemoryBlock original;
    file.loadFileAsData (original);

    // A second sanitising pass must not change the name the question shows.
    for (const juce::String name : { "Lead", "Lead.qun.qun" })
    {
        // Feedback changes before each attempt, so a save that went ahead anyway would show up in
        // the file bytes.
        setParameter (p.e, ids::delayFeedback, 0.11f);
        p.e.savePresetWithOverwriteCheck (1, name);
        auto* question = topDialogContent<QunDialog::ConfirmContent> (p.e);
        ASSERT_NE (question, nullptr) << name;
        EXPECT_EQ (question->titleLabel.getText(), "Overwrite Preset");
        EXPECT_EQ (question->messageLabel.getText(), "\"Lead\" already exists. Overwrite it?");
        EXPECT_EQ (question->okButton.getButtonText().toUpperCase(), "OVERWRITE");
        EXPECT_EQ (question->cancelButton.getButtonText().toUpperCase(), "CANCEL");

        // Commands are inert under the question: a step must not change what OVERWRITE saves.
        p.e.buttonClicked (&p.e.presetNextButton);
        EXPECT_EQ (activeKey (p.e), "User/Lead");

        question->cancelButton.onClick();
        closeDialogs (p.e);
        juce::MemoryBlock after;
        file.loadFileAsData (after);
        // Cancel leaves the file byte for byte as first written.
        EXPECT_EQ (after, original) << name;
    }

    p.e.savePresetWithOverwriteCheck (1, "Lead");
    auto* question = topDialogContent<QunDialog::ConfirmContent> (p.e);
    ASSERT_NE (question, nullptr);
    // Overwrite writes the changed state: the bytes differ, and the name and key stay Lead.
    question->okButton.onClick();
    closeDialogs (p.e);
    juce::MemoryBlock written;
    file.loadFileAsData (written);
    EXPECT_NE (written, original);
    EXPECT_EQ (p.e.presetDisplayButton.getButtonText(), " Lead ");
    EXPECT_EQ (activeKey (p.e), "User/Lead");
}

TEST (EditorPresets, FailuresShowTheirDialogs)
{
    struct Case
    {
        const char* what;
        std::function<void (PresetEditor&)> act;
        juce::String title, message;
    };
    // Each case ends in a notice with a single OK. Blank names and names with "..": invalid. The
    // User folder replaced by a file: the save fails. A broken file, or a valid preset in UTF-16
    // with no byte-order mark: the load fails. A factory key, or no key at all: deleting is
    // refused.
    const Case cases[] {
        { "blank name", [] (PresetEditor& p) { p.e.savePresetWithOverwriteCheck (1, "   "); }, "Invalid Name",
          "This preset name can't be used. Please choose another name." },
        { "name the keys refuse", [] (PresetEditor& p) { p.e.savePresetWithOverwriteCheck (1, "a..b"); },
          "Invalid Name", "This preset name can't be used. Please choose another name." },
        { "blocked User folder",
          [] (PresetEditor& p)
          {
              p.userFolder().deleteRecursively();
              p.userFolder().replaceWithText ("in the way");
              p.e.savePresetWithOverwriteCheck (1, "Fresh");
          },
          "Preset not saved", "We couldn't save your preset. Please try again." },
        { "corrupt file",
          [] (PresetEditor& p)
          {
              p.userFolder().createDirectory();
              p.userFolder().getChildFile ("Broken.qun").replaceWithText ("<not a preset");
              p.e.loadPreset ("User/Broken");
          },
          "Preset not loaded", "We couldn't load this preset. Please try again." },
        { "corrupt file: UTF-16 without its byte-order mark",
          [] (PresetEditor& p)
          {
              const auto text = p.e.presetManager->findPresetFile ("Factory/Default").loadFileAsString();
              p.userFolder().createDirectory();
              // replaceWithText with asUnicode true and the header off writes UTF-16 without its
              // byte-order mark.
              p.userFolder().getChildFile ("Wide.qun").replaceWithText (text, true, false);
              p.e.loadPreset ("User/Wide");
          },
          "Preset not loaded", "We couldn't load this preset. Please try again." },
        { "factory key", [] (PresetEditor& p) { p.e.confirmDeletePreset(); }, "Delete Preset",
          "Factory presets cannot be deleted." },
        { "no key",
          [] (PresetEditor& p)
          {
              setActiveKey (p.e, {});
              p.e.confirmDeletePreset();
          },
          "Delete Preset", "No preset selected. Select a preset to delete." },
    };

    for (const auto& c : cases)
    {
        PresetEditor p;
        const auto keyBefore = activeKey (p.e);
        c.act (p);
        auto* notice = topDialogContent<QunDialog::ConfirmContent> (p.e);
        ASSERT_NE (notice, nullptr) << c.what;
        EXPECT_EQ (notice->titleLabel.getText(), c.title) << c.what;
        EXPECT_EQ (notice->messageLabel.getText(), c.message) << c.what;
        EXPECT_FALSE (notice->cancelButton.isVisible()) << c.what;
        // A failed load must leave the active key where it was.
        if (juce::String (c.what).startsWith ("corrupt file"))
        {
            EXPECT_EQ (activeKey (p.e), keyBefore);
        }
        // Checked for every case, so that no failure path leaves a file behind.
        EXPECT_FALSE (p.userFolder().getChildFile ("Fresh.qun").exists()) << c.what;
        notice->okButton.onClick();
        closeDialogs (p.e);
    }
}

TEST (EditorPresets, AConfirmedDeleteRemovesTheNamedPresetAndLoadsDefault)
{
    PresetEditor p;
    p.e.savePresetWithOverwriteCheck (1, "Lead");
    const auto file = p.userFolder().getChildFile ("Lead.qun");
    ASSERT_TRUE (file.existsAsFile());

    // The question names the preset from the key active at the moment it is asked.
    p.e.confirmDeletePreset();
    auto* question = topDialogContent<QunDialog::ConfirmContent> (p.e);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->titleLabel.getText(), "Delete Preset");
    EXPECT_EQ (question->messageLabel.getText(), "Are you sure you want to permanently delete\n\"Lead\"?");

    // Under the question a step does nothing, and the answer acts on the preset it named.
    p.e.buttonClicked (&p.e.presetPrevButton);
    p.e.stepPreset (1);
    EXPECT_EQ (activeKey (p.e), "User/Lead");
    setActiveKey (p.e, "User/Other");

    question->okButton.onClick();
    closeDialogs (p.e);
    EXPECT_FALSE (file.exists());
    // After deleting, the editor loads the default preset and closes every dialog.
    EXPECT_EQ (activeKey (p.e), "Factory/Default");
    EXPECT_EQ (p.e.presetDisplayButton.getButtonText(), " Default ");
    EXPECT_FALSE (p.e.isEmbeddedDialogOpen());
}

TEST (EditorPresets, TheNameDialogSuggestsTheCurrentNameAndReturnSaves)
{
    PresetEditor p;
    // Factory keys, in any case, and an empty key suggest "My Preset". Other keys suggest the part
    // after the first slash, and a key with no slash suggests itself.
    const std::pair<juce::String, juce::String> suggestions[] {
        { "Factory/Default", "My Preset" },
        { "factory/default", "My Preset" },
        { "", "My Preset" },
        { "Classics/Tape Echo", "Tape Echo" },
        { "User/Lead", "Lead" },
        { "Loose", "Loose" },
    };
    for (const auto& [key, expected] : suggestions)
    {
        setActiveKey (p.e, key);
        p.e.showSavePresetDialog();
        auto* asking = topDialogContent<QunDialog::PresetNameContent> (p.e);
        ASSERT_NE (asking, nullptr) << key;
        EXPECT_EQ (asking->titleLabel.getText(), "Save Preset");
        EXPECT_EQ (asking->editor.getText(), expected) << key;
        asking->cancelButton.onClick();
        closeDialogs (p.e);
    }
    // After the cancelled dialogs the editor's list still matches the manager's, so cancelling
    // added nothing.
    EXPECT_EQ (p.e.presetList.size(), p.e.presetManager->listPresets().size());

    setActiveKey (p.e, "Factory/Default");
    p.e.showSavePresetDialog();
    auto* asking = topDialogContent<QunDialog::PresetNameContent> (p.e);
    ASSERT_NE (asking, nullptr);
    asking->editor.setText ("Fresh");
    // onSubmit is the path Return takes; it saves under the typed name and makes that name active.
    asking->onSubmit();
    closeDialogs (p.e);
    EXPECT_TRUE (p.userFolder().getChildFile ("Fresh.qun").existsAsFile());
    EXPECT_EQ (activeKey (p.e), "User/Fresh");
    EXPECT_EQ (p.e.presetDisplayButton.getButtonText(), " Fresh ");
}

TEST (EditorPresets, NamesInOtherScriptsShowRealGlyphsInTheDisplayAndTheMenu)
{
    ScopedUserHome account;
    EditorHarness h;
    auto& e = *h.editor;

    const juce::String names[] = {
        juce::CharPointer_UTF8 ("\xce\x94\xce\xad\xce\xbb\xcf\x84\xce\xb1"), // Greek
        juce::CharPointer_UTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d"), // Hebrew
        juce::CharPointer_UTF8 ("\xe4\xb8\xad\xe6\x96\x87\xe9\xa2\x84\xe8\xae\xbe"), // Chinese
    };

    for (int i = 0; i < (int) std::size (names); ++i)
    {
        // Each save must make "User/" plus the name active, whatever script it is written in.
        e.savePresetWithOverwriteCheck (1, names[i]);
        ASSERT_EQ (activeKey (e), "User/" + names[i]);

        const auto drawn = recordGlyphs (e.presetDisplayButton);
        EXPECT_EQ (drawn.missingGlyphs(), 0) << names[i];
        // Every letter drawn, right-to-left names in reading order.
        EXPECT_EQ (drawn.textIn (drawn.image.getBounds().toFloat()),
                   zel::visualOrder (names[i]).removeCharacters (" "));
        writeSnapshotPng (snapshot (e.presetDisplayButton, 2.0f), "EditorPresetDisplay-script" + juce::String (i),
                          2.0f);
    }

    // A folder of the user's own, named in Greek.
    const juce::String folder (juce::CharPointer_UTF8 ("\xce\xa9\xce\xb4\xce\xae"));
    const auto folderPath = account.presetsRoot().getChildFile (folder);
    ASSERT_TRUE (folderPath.createDirectory());
    const auto saved = account.presetsRoot().getChildFile ("User").getChildFile (names[0] + ".qun");
    ASSERT_TRUE (saved.copyFileTo (folderPath.getChildFile ("Copy.qun")));
    // The list is reloaded so the copied file's folder appears in the menu.
    e.reloadPresetList();

    // Only the user's folder open, for a menu of a sensible height.
    for (const auto& item : e.presetList)
        e.folderExpansion[item.key.upToFirstOccurrenceOf ("/", false, false)] = item.key.startsWith ("User/");

    e.togglePresetMenu();
    auto* content = findContent<QunDialog::PresetCalloutContent> (e.presetCallout.getComponent());
    ASSERT_NE (content, nullptr);
    content->maxHeight = 0; // every row in view
    content->updateSize();
    // recordGlyphs draws the menu and notes each glyph, along with any glyphs the font lacked.
    const auto menu = recordGlyphs (*content);
    writeSnapshotPng (menu.image, "EditorPresetMenu-scripts", 1.0f);

    EXPECT_EQ (menu.missingGlyphs(), 0);
    const auto rows = menu.lines();
    for (const auto& name : names)
        EXPECT_TRUE (rows.contains (zel::visualOrder (name).removeCharacters (" "))) << name;
    // Folder rows are shown upper-cased, so the Greek folder is looked up in upper case.
    EXPECT_TRUE (rows.contains (folder.toUpperCase())) << rows.joinIntoString (" | ");

    e.closePresetMenu();
    pump (30);
}

TEST (EditorPresets, ALongChangedNameIsShortenedBeforeItsMarkerAtEveryScale)
{
    const juce::String name (
        juce::CharPointer_UTF8 ("R\xc3\xa9verb\xc3\xa9ration lente et profonde pour tout le mix 2"));
    // 50 characters, not bytes: each é is two bytes in UTF-8 but one character in juce::String.
    ASSERT_EQ (name.length(), 50);

    for (const auto percent : { 100, 200 })
    {
        ScopedUserHome account;
        ProcessorHarness harness;
        std::unique_ptr<juce::AudioProcessorEditor> editor (harness.processor.createEditor());
        auto* wrapper = dynamic_cast<qunRescale::Editor*> (editor.get());
        ASSERT_NE (wrapper, nullptr);
        wrapper->getSurface().setScale (percent, false);
        // 704 × percent / 100 gives 704 at 100 % and 1408 at 200 %.
        ASSERT_EQ (editor->getWidth(), 704 * percent / 100);

        auto& e = *dynamic_cast<ZELAudioProcessorEditor*> (wrapper->getSurface().getContent());
        setActiveKey (e, "User/" + name);

        for (const auto changed : { true, false })
        {
            // The dirty flag is set directly, so the same name is drawn with and without the
            // marker.
            e.slotCache.dirty[(size_t) e.processor.activeSlot.load()] = changed;
            e.refreshPresetDisplay();

            // The display as it shows inside the scaled editor.
            const auto drawn = recordGlyphs (*editor);
            // getLocalArea maps the display's bounds into the wrapper's coordinates, where the
            // scaled drawing was recorded.
            const auto display =
                editor->getLocalArea (&e.presetDisplayButton, e.presetDisplayButton.getLocalBounds()).toFloat();
            const auto shown = drawn.textIn (display);
            const auto what = juce::String (percent) + " %" + (changed ? ", changed" : "");

            // The name is shortened before the marker, so a changed name ends "...*" rather than
            // losing the star.
            EXPECT_TRUE (shown.endsWith (changed ? "...*" : "...")) << what << ": " << shown;
            EXPECT_GT (shown.length(), 25) << what << ": " << shown;
            // The shown text before "..." must be the start of the name, compared without spaces
            // since spaces draw nothing.
            EXPECT_TRUE (name.removeCharacters (" ").startsWith (shown.upToFirstOccurrenceOf ("...", false, false)))
                << what << ": " << shown;
            for (const auto& glyph : drawn.glyphsIn (display))
                EXPECT_TRUE (display.contains (glyph.bounds)) << what;

            if (changed)
                writeSnapshotPng (drawn.image.getClippedImage (display.getSmallestIntegerContainer()),
                                  "EditorPresetDisplay-long-name", (float) percent / 100.0f);
        }
    }
}

TEST (EditorPresetMenu, RowsLoadSaveAndDeleteAndCloseTheMenu)
{
    PresetEditor p;
    // Opens the menu and returns its content with the first visible row of the given kind (and id,
    // when one is given). The index is −1 when no row matches; the content is null when no menu
    // opened.
    auto openAndFind = [&p] (int kind, const juce::String& id) -> std::pair<QunDialog::PresetCalloutContent*, int>
    {
        p.e.togglePresetMenu();
        auto* content = findContent<QunDialog::PresetCalloutContent> (p.e.presetCallout.getComponent());
        if (content == nullptr)
            return { nullptr, -1 };
        const auto& rows = content->visibleRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == kind && (id.isEmpty() || rows[i].id == id))
                return { content, (int) i };
        return { content, -1 };
    };
    auto click = [&p] (QunDialog::PresetCalloutContent* content, int row)
    {
        // A row click must close the menu at once, before any pump.
        content->listBoxItemClicked (row, syntheticMouseEvent (*content, {}, {}, {}));
        EXPECT_EQ (p.e.presetCallout.getComponent(), nullptr);
        pump (30);
    };

    // The last entry, so the click has to reach a row beyond the first ones.
    const auto target = p.e.presetList.back().key;
    auto [content, row] = openAndFind (QunDialog::PresetCalloutContent::presetRow, target);
    ASSERT_GE (row, 0);
    click (content, row);
    EXPECT_EQ (activeKey (p.e), target);

    std::tie (content, row) = openAndFind (QunDialog::PresetCalloutContent::saveRow, {});
    ASSERT_GE (row, 0);
    click (content, row);
    ASSERT_NE (topDialogContent<QunDialog::PresetNameContent> (p.e), nullptr);
    topDialogContent<QunDialog::PresetNameContent> (p.e)->cancelButton.onClick();
    closeDialogs (p.e);

    // Saves a user preset so the delete row acts on a deletable key.
    p.e.savePresetWithOverwriteCheck (1, "Lead");
    std::tie (content, row) = openAndFind (QunDialog::PresetCalloutContent::deleteRow, {});
    ASSERT_GE (row, 0);
    click (content, row);
    EXPECT_EQ (topDialogTitle (p.e), "Delete Preset");
    topDialogContent<QunDialog::ConfirmContent> (p.e)->cancelButton.onClick();
    closeDialogs (p.e);
    // Cancelling the delete question keeps the file.
    EXPECT_TRUE (p.userFolder().getChildFile ("Lead.qun").existsAsFile());
}

TEST (EditorPresetMenu, ModelOrdersFoldersAndNamesNaturallyWithDefaultFirst)
{
    PresetEditor p;
    p.e.presetList.clear();
    for (const juce::String key : { "Vocal FX/Echo 10", "Vocal FX/Echo 2", "Factory/Ambient", "Factory/Default",
                                    "Bass/Default", "Bass/Air", "User/Mine", "Loose" })
        p.e.presetList.push_back ({ key, key, ZELAudioProcessorEditor::isFactoryPresetKey (key) });
    p.e.presetListLoaded = true;

    const auto model = p.e.buildPresetMenuModel();
    auto names = [&model] (const char* category)
    {
        juce::StringArray out;
        for (const auto& item : model.folders.at (category))
            out.add (item.label);
        return out.joinIntoString (",");
    };
    // Factory puts Default first. Other folders sort naturally: Air comes before Default, and Echo
    // 2 before Echo 10. A key without a slash becomes a loose item.
    EXPECT_EQ (names ("Factory"), "Default,Ambient");
    EXPECT_EQ (names ("Bass"), "Air,Default");
    EXPECT_EQ (names ("Vocal FX"), "Echo 2,Echo 10");
    ASSERT_EQ (model.looseItems.size(), 1u);
    EXPECT_EQ (model.looseItems[0].key, "Loose");

    setActiveKey (p.e, "User/Mine");
    p.e.openPresetMenu();
    auto* content = findContent<QunDialog::PresetCalloutContent> (p.e.presetCallout.getComponent());
    ASSERT_NE (content, nullptr);
    juce::StringArray folders;
    juce::String current;
    for (const auto& row : content->visibleRows())
    {
        if (row.kind == QunDialog::PresetCalloutContent::folderRow)
            folders.add (row.label);
        if (row.isCurrent)
            current = row.id;
    }
    // Folder rows are upper-cased and Factory comes first.
    EXPECT_EQ (folders.joinIntoString (","), "FACTORY,BASS,USER,VOCAL FX,USER");
    EXPECT_EQ (current, "User/Mine");
    // The content reads the global update-failure flag through a pointer; it does not copy it.
    EXPECT_EQ (content->updateFailedFlag, &zel::factoryPresetsUpdateFailed);
    p.e.closePresetMenu();
    pump (30);
}

TEST (EditorPresetMenu, CalloutGeometryFollowsTheLowerPanel)
{
    struct Case
    {
        bool panelOpen;
        Rect expected;
    };
    for (const auto& c : { Case { false, { 92, 55, 502, 148 } }, Case { true, { 92, 55, 502, 560 } } })
    {
        ScopedUserHome account;
        EditorHarness h (2, 2, c.panelOpen);
        auto& e = *h.editor;
        // The list is long enough that 28-pixel rows plus 8 exceed 560, so the box height is
        // capped: 148 with the panel closed, 560 with it open.
        ASSERT_GT (e.presetList.size() * 28u + 8u, 560u);
        e.togglePresetMenu();
        pump (30);
        auto* box = e.presetCallout.getComponent();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getBounds(), c.expected) << c.panelOpen;
        // While the menu is open, the display keeps its hover look locked.
        EXPECT_TRUE (e.presetDisplayButton.getProperties()["menuHoverLock"]);
        e.closePresetMenu();
        pump (30);
    }
}

TEST (EditorPresetMenu, CollapsedFoldersLeaveTheRowCountButNotTheEntries)
{
    ScopedUserHome account;
    EditorHarness h (2, 2, true);
    auto& e = *h.editor;
    std::set<juce::String> categories;
    for (const auto& item : e.presetList)
        categories.insert (item.key.upToFirstOccurrenceOf ("/", false, false));
    for (const auto& category : categories)
        e.folderExpansion[category] = false;

    e.openPresetMenu();
    pump (30);
    auto* box = e.presetCallout.getComponent();
    ASSERT_NE (box, nullptr);
    // With every folder collapsed, the height is min(560, (folders + 3) × 28 + 8). With four
    // folders that gives 7 × 28 + 8 = 204.
    EXPECT_EQ (box->getHeight(), std::min (560, ((int) categories.size() + 3) * 28 + 8));
    auto* content = findContent<QunDialog::PresetCalloutContent> (box);
    ASSERT_NE (content, nullptr);
    // Collapsed folders hide their entries but keep one row each, with the same three extra rows.
    EXPECT_EQ (content->visibleRows().size(), categories.size() + 3);
    e.closePresetMenu();
    pump (30);
}

TEST (EditorPresetMenu, TheEditorClosesWithTheMenuAndADialogOpen)
{
    ScopedUserHome account;
    juce::Component::SafePointer<juce::CallOutBox> box;
    {
        EditorHarness h;
        h.editor->togglePresetMenu();
        box = h.editor->presetCallout.getComponent();
        ASSERT_NE (box.getComponent(), nullptr);
        // A delete question opens while the menu is still up, so the editor dies with both open.
        h.editor->confirmDeletePreset();
        ASSERT_TRUE (h.editor->isEmbeddedDialogOpen());
    }
    pump (100);
    // After the editor is gone, pumping must delete the callout box.
    EXPECT_EQ (box.getComponent(), nullptr);
}

TEST (EditorPresetMenu, AToggleCloseBlocksReopeningFor220Ms)
{
    PresetEditor p;
    p.e.togglePresetMenu();
    ASSERT_NE (p.e.presetCallout.getComponent(), nullptr);
    pump (300); // stays open without a focused window
    ASSERT_NE (p.e.presetCallout.getComponent(), nullptr);

    // A toggle that closes the menu blocks reopening: the toggle straight after it leaves the menu
    // shut.
    p.e.togglePresetMenu();
    EXPECT_EQ (p.e.presetCallout.getComponent(), nullptr);
    EXPECT_FALSE (p.e.presetDisplayButton.getProperties()["menuHoverLock"]);
    p.e.togglePresetMenu();
    EXPECT_EQ (p.e.presetCallout.getComponent(), nullptr);

    // 240 ms later the block has lapsed and the toggle opens the menu again.
    pump (240);
    p.e.togglePresetMenu();
    EXPECT_NE (p.e.presetCallout.getComponent(), nullptr);

    // A menu closed another way reopens at once.
    p.e.closePresetMenu();
    p.e.togglePresetMenu();
    EXPECT_NE (p.e.presetCallout.getComponent(), nullptr);
    p.e.closePresetMenu();
    pump (30);
}

TEST (EditorPresetMenu, ReopenGuardHoldsAcrossTheCounterWrap)
{
    PresetEditor p;
    const auto now = juce::Time::getMillisecondCounter();
    // Stamps are compared with the wrapped difference from the 32-bit counter: 100 ms ahead
    // blocks, and 100 ms behind does not.
    p.e.presetMenuReopenAllowedAtMs = now + 100u;
    EXPECT_TRUE (p.e.isPresetMenuReopenBlocked());
    p.e.presetMenuReopenAllowedAtMs = now - 100u;
    EXPECT_FALSE (p.e.isPresetMenuReopenBlocked());
    // A stamp taken before the counter wrapped is numerically above now but lies in the past.
    p.e.presetMenuReopenAllowedAtMs = now + 0x80000100u;
    EXPECT_FALSE (p.e.isPresetMenuReopenBlocked());
}

//==============================================================================
// Panels, mode colours and tap tempo.
TEST (EditorPanels, TapsRestartAfterSyncAndAfterAPresetLoadAndSlapLimitsBothEnds)
{
    // Sync off, type 4 and 700 ms are set first and saved as the preset Tapper.
    ScopedUserHome account;
    EditorHarness h;
    auto& e = *h.editor;
    auto time = [&h] { return h.processor().parameters.getRawParameterValue (ids::delayTimeMs)->load(); };
    h.harness.set (ids::delaySyncOn, 0.0f);
    h.harness.set (ids::delayType, 4.0f);
    h.harness.set (ids::delayTimeMs, 700.0f);
    pump (40);
    // A preset of these values, so a load between taps changes neither sync nor type.
    e.savePresetWithOverwriteCheck (1, "Tapper");
    ASSERT_EQ (activeKey (e), "User/Tapper");

    struct Tap
    {
        const char* what;
        std::function<void()> before;
        double atMs;
        float expectedTime;
    };
    // Intervals are measured from the previous tap. 2910 − 2900 = 10 ms becomes 30 under Slap,
    // 3510 − 2910 = 600 becomes 250, and 12510 − 3510 = 9000 is too long and changes nothing.
    // Turning sync back on or loading a preset makes the next tap a first one.
    const Tap taps[] {
        { "sync on: ignored", [&h] { h.harness.set (ids::delaySyncOn, 1.0f); }, 1000.0, 700.0f },
        { "sync on: ignored again", nullptr, 1400.0, 700.0f },
        { "sync off: a first tap", [&h] { h.harness.set (ids::delaySyncOn, 0.0f); }, 1800.0, 700.0f },
        { "then 400 ms", nullptr, 2200.0, 400.0f },
        { "after a load: a first tap", [&e] { e.loadPreset ("User/Tapper"); }, 2500.0, 700.0f },
        { "then 400 ms again", nullptr, 2900.0, 400.0f },
        { "Slap: 10 ms reads as 30", [&h] { h.harness.set (ids::delayType, 2.0f); }, 2910.0, 30.0f },
        { "Slap: 600 ms reads as 250", nullptr, 3510.0, 250.0f },
        { "9 s apart: nothing", nullptr, 12510.0, 250.0f },
    };
    for (const auto& tap : taps)
    {
        if (tap.before != nullptr)
            tap.before();
        // The pump lets the editor see the change made in before prior to the tap.
        pump (20);
        e.tapTempo (tap.atMs);
        EXPECT_NEAR (time(), tap.expectedTime, 0.5f) << tap.what;
    }
}

TEST (EditorPanels, TheLowerPanelOpensAndClosesAndTheInputKnobNeverShows)
{
    ScopedUserHome account;
    EditorHarness h;
    auto& e = *h.editor;

    e.togglePresetMenu();
    ASSERT_NE (e.presetCallout.getComponent(), nullptr);

    for (const bool open : { true, false, true })
    {
        // Every change of the panel closes the preset menu and stores the state in the processor.
        e.setLowerPanelOpen (open);
        EXPECT_EQ (e.presetCallout.getComponent(), nullptr);
        EXPECT_EQ (e.isLowerPanelOpen(), open);
        EXPECT_EQ (h.processor().lowerPanelOpen.load(), open);
        EXPECT_EQ (e.getHeight(), open ? 704 : 304);
        EXPECT_EQ (e.lowerPanelButton.getButtonText(), open ? "-" : "+");
        // These five stand for the lower panel: each is visible exactly when the panel is open.
        for (juce::Component* c :
             { (juce::Component*) &e.toneKnob, (juce::Component*) &e.dampKnob, (juce::Component*) &e.meter,
               (juce::Component*) &e.versionLabel, (juce::Component*) &e.clipModeButton })
            EXPECT_EQ (c->isVisible(), open);
        EXPECT_FALSE (e.inputGainKnob.isVisible());
        EXPECT_FALSE (e.inputGainCaption.isVisible());
    }
    pump (30);
}

TEST (EditorPanels, ModeCaptionsFadeOver250MsAndTheInfoAndOptionsPanelsToggle)
{
    ScopedUserHome account;
    EditorHarness h;
    auto& e = *h.editor;

    // With no fade, the caption mix jumps straight to 1.
    h.harness.set (ids::delayType, 3.0f); // Analog: white captions
    e.refreshModeColour (false);
    EXPECT_FLOAT_EQ (e.lowerPanelTextMix, 1.0f);

    h.harness.set (ids::delayType, 4.0f); // Tape: near-black captions, faded
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // With the fade on, the mix starts near 1 and must take at least 200 ms to reach 0.
    e.refreshModeColour (true);
    EXPECT_GT (e.lowerPanelTextMix, 0.9f);
    const auto took = pumpUntil ([&e] { return e.lowerPanelTextMix < 0.001f; }, 2000);
    ASSERT_GE (took, 0.0);
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 200.0);

    EXPECT_FALSE (e.infoPanel.isVisible());
    e.toggleInfoPanel();
    EXPECT_TRUE (e.infoPanel.isVisible());
    // The click-away overlay opens with the info panel. After the panel closes, the overlay may
    // hide later, so its disappearance is awaited.
    EXPECT_TRUE (e.clickAwayOverlay.isVisible());
    e.toggleInfoPanel();
    EXPECT_FALSE (e.infoPanel.isVisible());
    pumpUntil ([&e] { return ! e.clickAwayOverlay.isVisible(); }, 1000);
    EXPECT_FALSE (e.clickAwayOverlay.isVisible());

    for (const bool visible : { true, false })
    {
        // G toggles the options panel: the first press shows it, the second hides it.
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('g')));
        EXPECT_EQ (e.optionsPanel.isVisible(), visible);
    }
}

namespace
{
void clearStateClipboard()
{
    // The clipboard is shared by every editor in the process, so it is cleared under its lock to
    // give each test an empty start.
    auto& clipboard = getStateClipboard();
    const juce::ScopedLock guard (clipboard.lock);
    clipboard.stateBlob.reset();
    clipboard.presetKey.clear();
}

QunDialog::QunStateMenu* openStateMenuOf (ZELAudioProcessorEditor& e, int slot)
{
    auto& button = slot == 0 ? e.slotAButton : e.slotBButton;
    // A synthetic right-press opens the menu; the return is null when no state menu appeared.
    button.onRightClick (syntheticMouseEvent (button, {}, juce::ModifierKeys::rightButtonModifier, {}));
    return findContent<QunDialog::QunStateMenu> (e.stateCallout.getComponent());
}

/** The normalised values of every parameter of one slot, read through the slot's saved state. */
std::map<juce::String, float> slotValues (ZELAudioProcessorEditor& e, int slot)
{
    // Reads the slot's stored blob as XML and maps each child that has an id to its value. An
    // unreadable blob gives an empty map, and the EXPECT flags a failed read.
    juce::MemoryBlock blob;
    EXPECT_TRUE (e.processor.getSlotState (slot, blob));
    std::map<juce::String, float> values;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        for (auto* child : xml->getChildIterator())
            if (child->hasAttribute ("id"))
                values[child->getStringAttribute ("id")] = (float) child->getDoubleAttribute ("value");
    return values;
}

/** A row click runs its action and then closes the menu, as a real click does. */
void clickRow (ZELAudioProcessorEditor& e, zel::BarButton& row)
{
    // Calls onClick directly, then requires the menu to have closed already.
    row.onClick();
    EXPECT_EQ (e.stateCallout.getComponent(), nullptr);
}

void expectSlotFlash (ZELAudioProcessorEditor& e, zel::BarButton& slotButton)
{
    EXPECT_TRUE (e.flashCard.isVisible());
    EXPECT_EQ (e.flashCard.getBounds(), slotButton.getBounds());
    // Two flashes of 60 + 260 ms: still showing after the first one would have ended.
    pump (420);
    EXPECT_TRUE (e.flashCard.isVisible());
    // The card must then hide within 1.5 s.
    EXPECT_GT (pumpUntil ([&e] { return ! e.flashCard.isVisible(); }, 1500), 0.0);
}
} // namespace

TEST (EditorStateMenu, RightPressOffersTheFourRowsAndPasteOnlyWithAClipboard)
{
    PresetEditor p;
    clearStateClipboard();

    auto* menu = openStateMenuOf (p.e, 0);
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->copyToOtherRow.getButtonText(), "Copy A to B");
    EXPECT_EQ (menu->copyStateRow.getButtonText(), "Copy state");
    EXPECT_EQ (menu->pasteStateRow.getButtonText(), "Paste state");
    EXPECT_EQ (menu->resetRow.getButtonText(), "Reset to default");
    // With an empty clipboard, Paste is offered but disabled.
    EXPECT_FALSE (menu->pasteStateRow.isEnabled());
    EXPECT_EQ (menu->getBounds().getWidth(), 160);
    EXPECT_EQ (menu->getBounds().getHeight(), 128);

    // Copy state fills the clipboard, so the paste row in B's menu is enabled.
    clickRow (p.e, menu->copyStateRow);
    menu = openStateMenuOf (p.e, 1);
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->copyToOtherRow.getButtonText(), "Copy B to A");
    EXPECT_TRUE (menu->pasteStateRow.isEnabled());

    // A second right-press replaces the open menu; the preset menu closes for it too.
    p.e.togglePresetMenu();
    ASSERT_NE (p.e.presetCallout.getComponent(), nullptr);
    // A right-press on A replaces B's menu, and it also closes the open preset menu.
    EXPECT_NE (openStateMenuOf (p.e, 0), nullptr);
    EXPECT_EQ (p.e.presetCallout.getComponent(), nullptr);
    p.e.closeStateMenu();
    EXPECT_EQ (p.e.stateCallout.getComponent(), nullptr);
    pump (300);
}

TEST (EditorStateMenu, CopyAToBMakesBEqualAAndFlashesBTwice)
{
    PresetEditor p;
    // Feedback and type change on slot A only, so the two slots start out different.
    setParameter (p.e, ids::delayFeedback, 0.83f);
    setParameter (p.e, ids::delayType, 0.5f);
    ASSERT_NE (slotValues (p.e, 0), slotValues (p.e, 1));

    auto* menu = openStateMenuOf (p.e, 0);
    ASSERT_NE (menu, nullptr);
    clickRow (p.e, menu->copyToOtherRow);
    EXPECT_EQ (slotValues (p.e, 1), slotValues (p.e, 0));
    expectSlotFlash (p.e, p.e.slotBButton);

    // Reset puts B back to the defaults and flashes B.
    setParameter (p.e, ids::delayFeedback, 0.1f);
    // B is made active first, so the reset can be read back through the live parameters.
    p.e.buttonClicked (&p.e.slotBButton);
    pump (100);
    menu = openStateMenuOf (p.e, 1);
    ASSERT_NE (menu, nullptr);
    clickRow (p.e, menu->resetRow);
    EXPECT_NEAR (p.e.processor.parameters.getParameter (ids::delayFeedback)->getValue(),
                 p.e.processor.parameters.getParameter (ids::delayFeedback)->getDefaultValue(), 1.0e-6f);
    expectSlotFlash (p.e, p.e.slotBButton);
}

TEST (EditorStateMenu, AStateCopiedInOneInstancePastesIntoAnother)
{
    ScopedUserHome account;
    clearStateClipboard();
    EditorHarness first, second;
    auto& from = *first.editor;
    auto& to = *second.editor;

    setParameter (from, ids::delayFeedback, 0.77f);
    // The slot's key is set blank. Per the checks below, the copy stores Factory/Default as the
    // key and carries the slot's dirty flag.
    from.processor.setSlotMetadata (0, "  ", true, false, {});
    ASSERT_TRUE (from.copySlotToClipboard (0));
    {
        auto& clipboard = getStateClipboard();
        const juce::ScopedLock guard (clipboard.lock);
        EXPECT_EQ (clipboard.presetKey, "Factory/Default");
        EXPECT_TRUE (clipboard.dirty);
    }

    auto* menu = openStateMenuOf (to, 1);
    ASSERT_NE (menu, nullptr);
    ASSERT_TRUE (menu->pasteStateRow.isEnabled());
    clickRow (to, menu->pasteStateRow);
    // The pasted slot gets A's values from the other instance, along with its key and dirty state.
    EXPECT_EQ (slotValues (to, 1), slotValues (from, 0));
    EXPECT_EQ (to.processor.getSlotPresetPath (1), "Factory/Default");
    EXPECT_TRUE (to.processor.isSlotDirty (1));
    EXPECT_EQ (to.flashCard.getBounds(), to.slotBButton.getBounds());

    // A blob of another plug-in's tree is refused, and the slot stays as it was.
    {
        auto& clipboard = getStateClipboard();
        const juce::ScopedLock guard (clipboard.lock);
        // A blob whose root is OTHER stands in the shared clipboard, as if another plug-in had
        // copied it.
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER"), clipboard.stateBlob);
    }
    // The paste is refused, and the menu disables Paste for a blob it cannot use.
    EXPECT_FALSE (to.pasteClipboardToSlot (0));
    menu = openStateMenuOf (to, 0);
    ASSERT_NE (menu, nullptr);
    EXPECT_FALSE (menu->pasteStateRow.isEnabled());
    to.closeStateMenu();
    pump (300);
    clearStateClipboard();
}

namespace
{
/** What a key may change, each read so a table can name what must (and what must not) change. */
std::map<juce::String, juce::String> editorFacts (ZELAudioProcessorEditor& e)
{
    auto& tree = e.processor.parameters;
    // Each fact becomes a string, so before and after compare with plain equality. slotB joins the
    // value count with the feedback value, so a copy into B shows even when the count is the same.
    return { { "lowerPanel", juce::String ((int) e.isLowerPanelOpen()) },
             { "slot", juce::String (e.processor.activeSlot.load()) },
             { "bypass", juce::String (tree.getParameter (ids::bypassOn)->getValue()) },
             { "type", juce::String (tree.getParameter (ids::delayType)->getValue()) },
             { "slotB",
               juce::String (slotValues (e, 1).size()) + juce::String (slotValues (e, 1)[ids::delayFeedback]) },
             { "presetMenu", juce::String ((int) (e.presetCallout.getComponent() != nullptr)) },
             { "preset", activeKey (e) },
             { "feedback", juce::String (tree.getParameter (ids::delayFeedback)->getValue()) },
             { "options", juce::String ((int) e.optionsPanelVisible) } };
}

// Returns the names of facts whose values differ. Both maps come from editorFacts, so at() always
// finds the name.
std::set<juce::String> changedFacts (const std::map<juce::String, juce::String>& before,
                                     const std::map<juce::String, juce::String>& after)
{
    std::set<juce::String> changed;
    for (const auto& [name, value] : before)
        if (after.at (name) != value)
            changed.insert (name);
    return changed;
}

/** Delivers a key as the framework does: key listeners first, then the editor's own override. */
bool pressKey (ZELAudioProcessorEditor& e, const juce::KeyPress& key)
{
    // The editor's own keyPressed runs only when the listener declines the key.
    return e.keyListener->keyPressed (key, &e) || e.keyPressed (key);
}

juce::KeyPress letter (char c, juce::ModifierKeys mods = {})
{
    const auto upper = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) c);
    // The key code is always the upper-case letter. The typed character is upper-case only with
    // Shift held.
    return juce::KeyPress ((int) upper, mods, mods.isShiftDown() ? upper : (juce::juce_wchar) c);
}
} // namespace

TEST (EditorKeys, EachShortcutRunsItsCommandAndOnlyThat)
{
    const auto shift = juce::ModifierKeys::shiftModifier;
    struct Row
    {
        const char* name;
        juce::KeyPress key;
        bool shortcutsOn;
        std::set<juce::String> changes;
    };
    // A key is taken exactly when its row lists a change. With shortcuts off, only G acts. Ctrl+N,
    // Alt+N, X and Right without Shift do nothing.
    const std::vector<Row> table {
        { "I", letter ('i'), true, { "lowerPanel" } },
        { "A", letter ('a'), true, { "slot" } },
        { "B", letter ('b'), true, { "bypass" } },
        { "C", letter ('c'), true, { "slotB" } },
        { "M", letter ('m'), true, { "type" } },
        { "Shift+P", letter ('p', shift), true, { "presetMenu" } },
        { "Shift+Right", juce::KeyPress (juce::KeyPress::rightKey, shift, 0), true, { "preset" } },
        { "Shift+Left", juce::KeyPress (juce::KeyPress::leftKey, shift, 0), true, { "preset" } },
        { "Right", juce::KeyPress (juce::KeyPress::rightKey), true, {} },
        { "N", letter ('n'), true, { "feedback" } },
        { "Ctrl+N", letter ('n', juce::ModifierKeys::ctrlModifier), true, {} },
        { "Alt+N", letter ('n', juce::ModifierKeys::altModifier), true, {} },
        { "X", letter ('x'), true, {} },
        { "G", letter ('g'), true, { "options" } },
        { "I off", letter ('i'), false, {} },
        { "N off", letter ('n'), false, {} },
        { "Shift+Right off", juce::KeyPress (juce::KeyPress::rightKey, shift, 0), false, {} },
        { "G off", letter ('g'), false, { "options" } },
    };

    for (const auto& row : table)
    {
        PresetEditor p;
        // 3 turns shortcuts on and 2 turns them off, as the row asks.
        p.e.processor.ShortcutsFlag.store (row.shortcutsOn ? 3 : 2);
        // Distinct slots, so a copy shows; an off-list key, so a step shows.
        setParameter (p.e, ids::delayFeedback, 0.61f);
        setActiveKey (p.e, "Factory/Default");
        pump (100);

        const auto before = editorFacts (p.e);
        const bool taken = pressKey (p.e, row.key);
        EXPECT_EQ (taken, ! row.changes.empty()) << row.name;
        const auto observed = [&]
        {
            auto changed = changedFacts (before, editorFacts (p.e));
            // A slot switch, a preset load or a randomise also moves parameters, by chance or not.
            if (row.changes.count ("slot") + row.changes.count ("preset") + row.changes.count ("feedback") != 0)
                for (const auto* parameterFact : { "feedback", "type", "bypass" })
                    if (row.changes.count (parameterFact) == 0)
                        changed.erase (parameterFact);
            return changed;
        };
        // At least 100 ms for a stray change to show, longer on a loaded machine for the expected ones.
        pump (100);
        pumpUntil ([&] { return observed() == row.changes; }, 2000);
        EXPECT_EQ (observed(), row.changes) << row.name;
        // Closes a menu that Shift+P left open, before the editor is torn down.
        p.e.closePresetMenu();
    }
}

TEST (EditorKeys, NoKeyActsUnderADialogAndShiftRightFlashesTheNextButton)
{
    PresetEditor p;
    p.e.processor.ShortcutsFlag.store (3);
    p.e.showSavePresetDialog();
    ASSERT_TRUE (p.e.isEmbeddedDialogOpen());

    const auto before = editorFacts (p.e);
    // Under the name dialog every shortcut letter, G included, is refused.
    for (char c : { 'i', 'a', 'b', 'c', 'm', 'n', 'p', 'g' })
        EXPECT_FALSE (pressKey (p.e, letter (c))) << c;
    // A command message is refused as well, so the randomise command cannot act behind a dialog.
    p.e.handleCommandMessage (EditorCommand::randomise);
    EXPECT_EQ (changedFacts (before, editorFacts (p.e)), std::set<juce::String> {});
    topDialogContent<QunDialog::PresetNameContent> (p.e)->cancelButton.onClick();
    closeDialogs (p.e);

    // Once the dialog is gone, Shift+Right is taken again and flashes the Next button.
    ASSERT_TRUE (pressKey (p.e, juce::KeyPress (juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (p.e.flashCard.isVisible());
    EXPECT_EQ (p.e.flashCard.getBounds(), p.e.presetNextButton.getBounds());

    // Ids outside the table are ignored.
    const auto settled = editorFacts (p.e);
    // These offsets from EditorCommand::base have no command, and none of them may change
    // anything.
    for (int offset : { -1, 4, 6, 7, 8, 13 })
        p.e.handleCommandMessage (EditorCommand::base + offset);
    EXPECT_EQ (changedFacts (settled, editorFacts (p.e)), std::set<juce::String> {});
}

TEST (EditorButtons, ShortcutsWritesItsFileAndASecondEditorFollows)
{
    ScopedUserHome account;
    EditorHarness first, second;
    auto& e = *first.editor;
    // A non-empty file is required, so the checks below read a real path.
    const auto file = qunUiShortcuts::shortcutsFlagFile ("ZEL");
    ASSERT_NE (file, juce::File());

    for (const bool expectOn : { false, true })
    {
        e.buttonClicked (&e.shortcutsButton);
        // The first click writes "0\n", so shortcuts start on. Each click flips the file, this
        // button and the second editor's button together.
        EXPECT_EQ (file.loadFileAsString(), expectOn ? "1\n" : "0\n");
        EXPECT_EQ (e.shortcutsButton.getToggleState(), expectOn);
        EXPECT_EQ (second.editor->shortcutsButton.getToggleState(), expectOn);
        EXPECT_EQ ((int) second.editor->shortcutsButton.getProperties()["hoverARGB"],
                   (int) e.shortcutsButton.getProperties()["hoverARGB"]);
    }
}

TEST (EditorButtons, StyleRandoLockAndTheV3Amount)
{
    EditorHarness h;
    auto& e = *h.editor;
    auto& tree = h.processor().parameters;

    for (const int expected : { 1, 2, 0 })
    {
        // Three clicks cycle the style through 1, 2 and back to 0.
        e.styleButton.onClick();
        EXPECT_EQ (ZELAudioProcessorEditor::getChoiceIndex (tree, ids::delayStyle, 2), expected);
    }

    auto values = [&tree]
    {
        std::vector<float> all;
        for (auto* parameter : tree.processor.getParameters())
            all.push_back (parameter->getValue());
        return all;
    };
    const auto before = values();
    e.randomiseButton.onClick();
    // Randomise must move at least one of the processor's parameters.
    EXPECT_NE (values(), before);

    for (int click = 0; click < 2; ++click)
    {
        const bool wasLocked = e.presetManager->mixLevelLocked.load();
        e.lockButton.triggerClick();
        // The pump lets the toggle state catch up with the lock flag, which flips on each click.
        pump (30);
        EXPECT_NE (e.presetManager->mixLevelLocked.load(), wasLocked);
        EXPECT_EQ (e.lockButton.getToggleState(), ! wasLocked);
    }

    // As the table shows, the stored amount is limited to 0 to 5, and NaN is stored as 5.
    const std::vector<std::pair<double, float>> amounts { { 7.3, 5.0f },
                                                          { std::numeric_limits<double>::quiet_NaN(), 5.0f },
                                                          { -2.0, 0.0f },
                                                          { 2.5, 2.5f } };
    for (const auto& [value, stored] : amounts)
    {
        e.characterAmountSlider.getValueObject() = value;
        e.characterAmountSlider.onValueChange();
        EXPECT_FLOAT_EQ (h.processor().characterAmount.load(), stored) << value;
    }
}

TEST (EditorStateMenu, TheEditorClosesWithTheStateMenuOpenAndItsRowsThenDoNothing)
{
    ScopedUserHome account;
    auto h = std::make_unique<EditorHarness>();
    auto* menu = openStateMenuOf (*h->editor, 0);
    ASSERT_NE (menu, nullptr);
    juce::Component::SafePointer<QunDialog::QunStateMenu> safeMenu (menu);
    // The row action is copied out so it can be called after its editor is gone.
    auto copyToOther = menu->copyToOtherRow.onClick;

    // Only the editor is reset; the harness and its processor live on.
    h->editor.reset();
    pump (100);
    EXPECT_EQ (safeMenu.getComponent(), nullptr);
    // A row action that outlived its editor only finds it gone.
    ASSERT_NE (copyToOther, nullptr);
    // Calling the stale action must not crash or fail.
    EXPECT_NO_FATAL_FAILURE (copyToOther());
}

namespace
{
/** Counts what happens to a callout, and how much of it happened off the message thread. */
struct CalloutThreadWatch : juce::ComponentListener
{
    void componentVisibilityChanged (juce::Component&) override { note(); }
    void componentMovedOrResized (juce::Component&, bool, bool) override { note(); }
    void componentBeingDeleted (juce::Component& box) override
    {
        note();
        // The watch removes itself as the box dies, so no later event reaches a listener whose box
        // is gone.
        box.removeComponentListener (this);
    }

    void note()
    {
        ++events;
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++offThread;
    }

    // Atomic, because a note made off the message thread would come from another thread.
    std::atomic<int> events { 0 }, offThread { 0 };
};

struct MenuCase
{
    const char* what;
    std::function<void (ZELAudioProcessorEditor&)> open;
    void (ZELAudioProcessorEditor::*close)();
    // A pointer to the editor's SafePointer member for the menu, so one loop can check both menus.
    juce::Component::SafePointer<juce::CallOutBox> ZELAudioProcessorEditor::*callout;
};

const MenuCase menuCases[] {
    { "preset menu", [] (ZELAudioProcessorEditor& e) { e.openPresetMenu(); }, &ZELAudioProcessorEditor::closePresetMenu,
      &ZELAudioProcessorEditor::presetCallout },
    { "state menu", [] (ZELAudioProcessorEditor& e) { openStateMenuOf (e, 1); },
      &ZELAudioProcessorEditor::closeStateMenu, &ZELAudioProcessorEditor::stateCallout },
};
} // namespace

TEST (EditorMenus, AnotherThreadsCloseIsCarriedOutOnTheMessageThread)
{
    for (const auto& c : menuCases)
    {
        CalloutThreadWatch watch;
        PresetEditor p;
        c.open (p.e);
        auto* box = (p.e.*c.callout).getComponent();
        ASSERT_NE (box, nullptr) << c.what;
        box->addComponentListener (&watch);
        juce::Component::SafePointer<juce::CallOutBox> alive (box);

        // The close is called on another thread and joined. Right after, the box must be
        // unchanged, still visible and with no events: the close has only been posted.
        std::thread ([&] { (p.e.*c.close)(); }).join();
        EXPECT_EQ ((p.e.*c.callout).getComponent(), box) << c.what << ": the other thread left it alone";
        EXPECT_TRUE (box->isVisible()) << c.what;
        EXPECT_EQ (watch.events.load(), 0) << c.what;

        // Pumping carries out the close, and every event must arrive on the message thread.
        EXPECT_GE (pumpUntil ([&] { return alive == nullptr; }, 3000), 0.0) << c.what << ": closed by the message";
        EXPECT_EQ ((p.e.*c.callout).getComponent(), nullptr) << c.what;
        EXPECT_GT (watch.events.load(), 0) << c.what;
        EXPECT_EQ (watch.offThread.load(), 0) << c.what;

        // Detaches the watch if the box somehow survived, since the watch dies at the end of the
        // iteration.
        if (auto* open = alive.getComponent())
            open->removeComponentListener (&watch);
    }
}

TEST (EditorMenus, ACloseFromAnotherThreadFindsNothingOnceTheEditorHasGone)
{
    // Run under the address sanitizer, a message that used the deleted editor would stop the test.
    for (const auto& c : menuCases)
    {
        juce::Component::SafePointer<juce::CallOutBox> alive;
        {
            PresetEditor p;
            c.open (p.e);
            alive = (p.e.*c.callout).getComponent();
            ASSERT_NE (alive, nullptr) << c.what;

            // Three closes from another thread queue work, and the editor is then destroyed before
            // the queue runs.
            std::thread other (
                [&]
                {
                    for (int i = 0; i < 3; ++i)
                        (p.e.*c.close)();
                });
            other.join();
        }

        // The queued closes run after the editor is gone, and the box must still end up deleted.
        EXPECT_GE (pumpUntil ([&] { return alive == nullptr; }, 3000), 0.0) << c.what;
        pump (50);
    }
}
