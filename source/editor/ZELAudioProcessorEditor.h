#pragma once

#include "processor/ZELAudioProcessor.h"
#include "ui/automation/AaxAutomation.h"
#include "ui/dialogs/DialogParent.h"
#include "ui/lookandfeel/QuenorHitboxLNF.h"
#include "ui/lookandfeel/QunGlobalLNF.h"
#include "ui/lookandfeel/VuntLookAndFeel.h"
#include "ui/lookandfeel/ZelHorizontalSliderLookAndFeel.h"
#include "ui/scaling/JoinedUnderlay.h"
#include "ui/scaling/ScaleAppearance.h"
#include "ui/shortcuts/ShortcutsFlag.h"
#include "ui/widgets/BarButton.h"
#include "ui/widgets/EphemeralOverlay.h"
#include "ui/widgets/InfoPanel.h"
#include "ui/widgets/InteractiveSlider.h"
#include "ui/widgets/LEDBar.h"
#include "ui/widgets/ZelModeBackgroundLayer.h"
#include "ui/widgets/ZelNoteAttachment.h"
#include "ui/widgets/ZelSvgIcon.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

/** The editor's mirror of the processor's two A/B slots. */
struct EditorSlotCache
{
    std::array<juce::String, 2> presetKey { "Factory/Default", "Factory/Default" };
    std::array<std::atomic<bool>, 2> dirty { false, false };
    /** Read by parameterChanged on any thread. */
    std::array<std::atomic<bool>, 2> hasBaseline { false, false };
};

/** Refresh requests written by parameterChanged on any thread and consumed on the message thread;
    every field is atomic because writer and reader run concurrently. */
struct PendingUiFlags
{
    std::atomic<bool> dirtyChanged { false }, bypass { false }, clipMode { false }, reverbMode { false },
        style { false }, sync { false }, modMode { false }, type { false };
    std::atomic<bool> bypassOnValue { false }, syncOnValue { false }, modModeValue { false };
    std::atomic<int> typeValue { 4 };
    /** A tracked change arrived outside the suppression window: the next tick compares the slot's
        dirty mirror again, because the processor's own listener may run after the editor's. */
    std::atomic<bool> dirtyCheck { false };
};

/** One entry of the editor's sorted preset list. */
struct PresetListItem
{
    juce::String key;
    juce::String label;
    bool isFactory = false;
};

/** The preset menu's folders (by category) and the items whose key has no category. */
struct PresetMenuModel
{
    std::map<juce::String, std::vector<PresetListItem>> folders;
    std::vector<PresetListItem> looseItems;
};

/** Shows a QunDialog::ConfirmContent over parent; onResult gets 1 for confirm, 0 for cancel. */
void showConfirmDialog (juce::Component* parent, const juce::String& title, const juce::String& message,
                        const juce::String& okText, const juce::String& cancelText, std::function<void (int)> onResult);

/** Shows a QunDialog::PresetNameContent over parent; onResult gets the code and the entered text. */
void showPresetNameDialog (juce::Component* parent, const juce::String& title, const juce::String& message,
                           const juce::String& initialName, std::function<void (int, const juce::String&)> onResult);

/** The state copied by "Copy state", shared by every editor of the module in this process, so a
    state copied in one instance pastes into another. */
struct StateClipboard
{
    juce::CriticalSection lock;
    juce::MemoryBlock stateBlob;
    juce::String presetKey;
    bool dirty = false;
    bool hasBaseline = false;
    std::vector<float> baseline;
};

/** The process-wide clipboard; created on first use and kept until the module unloads. */
StateClipboard& getStateClipboard();

/** The keyboard commands: consecutive ids from one base; offsets 4, 6, 7 and 8 are unused. */
namespace EditorCommand
{
enum : int
{
    base = 0x5a454c00,
    toggleLowerPanel = base,
    switchActiveSlot = base + 1,
    toggleBypass = base + 2,
    copyActiveSlot = base + 3,
    nextDelayType = base + 5,
    togglePresetMenu = base + 9,
    nextPreset = base + 10,
    previousPreset = base + 11,
    randomise = base + 12,
    count = 13
};
} // namespace EditorCommand

/** True when the focused component is, or sits inside, a text editor. */
bool isTextEditorFocused();

class InfoKeyListener;

/** The plug-in's window content, shown inside the scaling wrapper. It binds every knob and button
    to its parameter and follows the processor through its 16 ms poller (parameter changes from any
    thread), the processor's change broadcast (state loads) and a 1000 ms timer (bus layout).
    Message thread only, except parameterChanged, which may run on any thread and only sets atomics. */
class ZELAudioProcessorEditor : public qunAaxAutomation::Editor,
                                public qunRescale::AppearanceProvider,
                                public juce::Button::Listener,
                                public juce::ChangeListener,
                                public juce::ComponentListener,
                                public juce::AudioProcessorValueTreeState::Listener,
                                public juce::AsyncUpdater,
                                public juce::Timer,
                                public QunDialog::DialogParent
{
public:
    explicit ZELAudioProcessorEditor (ZELAudioProcessor& processorToEdit);
    ~ZELAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

    qunRescale::Appearance getAppearance() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;
    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    void pushEmbeddedDialog (juce::Component* host) override;
    void popEmbeddedDialog (juce::Component* host) override;

    // Update paths.
    void suppressParameterReactions (int ms);
    void syncSlotFromProcessor (int slot);
    void ensureSlotBaseline (int slot);
    void refreshTypeCaption();
    void refreshSyncDisplay();
    void refreshModModeButton();
    void refreshStyleButton();

    // Panels, modes and tap tempo.
    void setLowerPanelOpen (bool open);
    void toggleInfoPanel();
    void finishInfoPanelClose();
    void restackOverlays();
    void syncBypassOverlay();
    void refreshOptionButtons();
    void refreshClipButton();
    void refreshReverbModeButtons();
    void refreshModeColour (bool animate);
    void applyModeColour (juce::Colour colour);
    void applyLowerPanelTextColour (float progress);
    void refreshWidthDim();
    void tapTempo (double nowMs);
    float logoPulseLevel();

    // Presets, menus and commands.
    void reloadPresetList();
    void refreshPresetDisplay();
    /** Both close at once on the message thread; from any other thread they post the close to it. */
    void closePresetMenu();
    void closeStateMenu();
    void togglePresetMenu();
    void openPresetMenu();
    PresetMenuModel buildPresetMenuModel() const;
    bool isPresetMenuReopenBlocked() const;
    void blockPresetMenuReopen();
    void stepPreset (int direction);

    // Preset load, save and delete.
    void loadPreset (const juce::String& key);
    void showSavePresetDialog();
    void savePresetWithOverwriteCheck (int code, const juce::String& name);
    void savePresetAs (const juce::String& name);
    void confirmDeletePreset();
    /** key is the preset named in the question, so a slot switch meanwhile cannot redirect it. */
    void deleteCurrentPreset (int code, const juce::String& key);
    void openStateMenu (int slot, juce::Component& slotButton);
    bool copySlotToClipboard (int slot);
    bool pasteClipboardToSlot (int slot);
    /** 0 or 1 flashes that slot's button twice; above 1 the inactive slot's. */
    void flashSlotButton (int slot);
    void refreshShortcutsButton();
    void flashControl (juce::Component& target, float alpha);

    static juce::String pickDefaultPresetKey (const std::vector<PresetListItem>& list);
    static bool isFactoryPresetKey (const juce::String& key);
    static bool splitPresetKey (const juce::String& key, juce::String& category, juce::String& name);

    /** Current index of a parameter clamped to 0..maxIndex; maxIndex when the tree lacks it. */
    static int getChoiceIndex (juce::AudioProcessorValueTreeState& tree, const juce::String& id, int maxIndex);
    /** The same with maxIndex 2, but 0 for a missing id. */
    static int getThreeChoiceIndex (juce::AudioProcessorValueTreeState& tree, const juce::String& id);

    bool isEmbeddedDialogOpen() const noexcept { return openDialogCount > 0 && topDialog.getComponent() != nullptr; }
    bool isLowerPanelOpen() const noexcept { return lowerPanelOpenFlag; }

private:
    friend class InfoKeyListener;

    struct ButtonColours
    {
        juce::Colour fill, text, hover;
    };
    static ButtonColours accentToggleColours (bool on);
    static ButtonColours warmToggleColours (bool on);
    static ButtonColours modeButtonColours (int index);
    static void applyButtonColours (zel::BarButton& button, ButtonColours colours);

    // Setup recipes of the constructor.
    void addKnob (zel::InteractiveSlider& slider, const juce::String& knobType, float overlayFontSize);
    void addOptionsSlider (zel::InteractiveSlider& slider, const juce::String& knobType, float overlayFontSize);
    static void setPercentDisplay (zel::InteractiveSlider& slider);
    static void setPlainTwoDecimals (zel::InteractiveSlider& slider);
    static void setDisplay (zel::InteractiveSlider& slider, int decimals, const juce::String& suffix, bool integer,
                            bool percent);
    void addCaption (juce::Label& label, const juce::String& text);
    void addTopBarButton (zel::BarButton& button, bool clickingToggles);
    void addAttachedToggle (zel::BarButton& button, const juce::String& parameterId,
                            std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment);
    void attachSlider (zel::InteractiveSlider& slider, const juce::String& parameterId,
                       std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment);
    void tag (juce::Component& control, const juce::String& parameterId);
    void setUpKnobs();
    void setUpCaptions();
    void setUpButtons();
    void setUpSlotCache();

    // Teardown.
    void releaseControlCallbacks();
    void releaseAttachments();
    void closeAllCallouts();

    /** True on the message thread; elsewhere posts close to it, unless this editor is going. */
    bool isMessageThreadElsePost (void (ZELAudioProcessorEditor::*close)());
    void coverWithTopDialog();
    void clearPresetBarHoverLock();
    void refreshPresetBarHover();
    void writeChoice (const juce::String& id, int index);
    void selectSlotFromButton (int slot);
    bool clipboardBlobFits (const juce::MemoryBlock& blob);
    void placeKnob (juce::Component& knob, juce::Label& caption, int x, int y);

    juce::AudioProcessorValueTreeState& tree() noexcept { return processor.parameters; }
    float parameterValue (const juce::String& id, float fallback) const;

    void editorPollerCallback() { handleAsyncUpdate(); }

public:
    Quenor::rt::MessageThreadPoller editorPoller { [this] { editorPollerCallback(); } };
    EditorSlotCache slotCache;
    std::atomic<juce::uint32> parameterIgnoreUntilMs { 0 };
    ZELAudioProcessor& processor;
    zel::VuntLookAndFeel editorLookAndFeel;
    juce::Image backgroundImage;
    std::array<juce::Colour, 12> modePalette {};
    zel::ZelModeBackgroundLayer lowerPanelBackground;
    int lowerPanelTextType = -1;
    float lowerPanelTextMix = 0.0f;
    float lowerPanelTextMixFrom = 0.0f;
    float lowerPanelTextMixTo = 0.0f;
    std::unique_ptr<zel::ZelHorizontalSliderLookAndFeel> sliderLookAndFeel;
    zel::ZelSvgIcon hpfIcon { 5 }, lpfIcon { 5 };
    zel::ZelSvgIcon logo { 0 };
    double lastTapMs = -1.0;
    juce::int64 lastTapLoadGeneration = 0;
    std::atomic<bool> tapResetRequested { false };
    bool lowerPanelOpenFlag = false;
    zel::PresetManager* presetManager = nullptr;
    std::vector<PresetListItem> presetList;
    bool presetListLoaded = false;
    std::map<juce::String, bool> folderExpansion;
    PendingUiFlags pendingUi;
    int openDialogCount = 0;
    juce::Component::SafePointer<juce::Component> topDialog;
    std::vector<juce::Component::SafePointer<juce::Component>> dialogStack;

    zel::InteractiveSlider tubeMixKnob, spreadKnob, inputGainKnob, outputGainKnob, timeKnob, feedbackKnob, mixKnob,
        typeKnob, toneKnob, noteKnob, wetHpfKnob, wetLpfKnob, widthKnob, driveKnob, modKnob, duckKnob, rateKnob,
        reverbSendSlider, detuneKnob, decayKnob, dampKnob;

    juce::Component::SafePointer<juce::CallOutBox> presetCallout, stateCallout;
    /** Callouts that were told to fade out and are not yet dismissed: the destructor finishes them
        so none outlives the look-and-feel it borrows. */
    std::vector<juce::Component::SafePointer<juce::CallOutBox>> closingCallouts;
    juce::uint32 presetMenuReopenAllowedAtMs = 0;
    std::unique_ptr<InfoKeyListener> keyListener;
    std::unique_ptr<zel::TransparentCalloutLaf_Global> calloutLookAndFeel;
    std::unique_ptr<zel::QuenorHitboxLNF> hitboxLookAndFeel;
    /** Atomic: a menu close from another thread reads it. */
    std::atomic<bool> beingDestroyed { false };
    /** Made here so that another thread only copies it: making a safe pointer is not thread-safe. */
    const juce::Component::SafePointer<ZELAudioProcessorEditor> selfForPostedCloses { this };

    zel::BarButton presetDisplayButton, presetPrevButton, presetNextButton, slotAButton, slotBButton, lowerPanelButton,
        bypassButton, syncButton, styleButton;

    zel::InfoPanel infoPanel;
    zel::InfoPanelToggleHitbox infoPanelHitbox { {} };
    zel::ClickAwayOverlay clickAwayOverlay;
    zel::InfoPanel optionsPanel;

    zel::BarButton manualButton, shortcutsButton, reverbModeButton, clipModeButton, randomiseButton, lockButton,
        reverbPrevButton, reverbNextButton, modModeButton, characterStageButton, saturationButton;

    zel::InteractiveSlider characterAmountSlider;
    juce::Label characterAmountLabel;
    qunUiShortcuts::Subscription shortcutsSubscription;

    using SliderAttachmentPtr = std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>;
    SliderAttachmentPtr inputGainAttachment, outputGainAttachment, tubeMixAttachment, spreadAttachment, timeAttachment;
    std::unique_ptr<zel::ZelNoteAttachment> noteAttachment;
    SliderAttachmentPtr feedbackAttachment, mixAttachment, typeAttachment, toneAttachment, wetHpfAttachment,
        wetLpfAttachment, widthAttachment, driveAttachment, modAttachment, duckAttachment, rateAttachment,
        reverbSendAttachment, detuneAttachment, decayAttachment, dampAttachment;

    juce::Label tubeMixCaption, spreadCaption, inputGainCaption, outputGainCaption, timeCaption, feedbackCaption,
        mixCaption, typeCaption, toneCaption, wetHpfCaption, wetLpfCaption, widthCaption, driveCaption, modCaption,
        duckCaption, rateCaption, detuneCaption, reverbSendCaption, decayCaption, dampCaption;

    using ButtonAttachmentPtr = std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>;
    ButtonAttachmentPtr bypassAttachment, syncAttachment, modModeAttachment;

    zel::EphemeralOverlay bypassOverlay, presetFlashOverlay, flashCard, widthDimOverlay;
    bool bypassOverlayShown = false;
    zel::LEDBar meter;
    juce::Label versionLabel;
    juce::ComponentAnimator animator;
    bool optionsPanelVisible = false;
    qunRescale::JoinedUnderlay topBarUnderlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZELAudioProcessorEditor)
};

/** The editor's keyboard shortcuts; holds the editor weakly, so it answers false once the editor
    has gone. */
class InfoKeyListener : public juce::KeyListener
{
public:
    explicit InfoKeyListener (ZELAudioProcessorEditor& editorToServe);
    ~InfoKeyListener() override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

private:
    juce::Component::SafePointer<ZELAudioProcessorEditor> editor;
    JUCE_DECLARE_NON_COPYABLE (InfoKeyListener)
};
