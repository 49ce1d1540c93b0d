/*
 * Places every child at fixed editor coordinates built from a 16-pixel grid, and paints only the
 * 304-high main panel. The top bar is chained right to left from the editor width. The main-panel
 * knobs share one row, and the thirteen lower-panel knobs come from a table. refreshWidthDim runs
 * last, against the final bounds.
 */
#include "editor/ZELAudioProcessorEditor.h"

// Layout and painting: every child sits at an absolute place in the editor's own 704-wide
// coordinates; the scaling wrapper scales the whole editor.

namespace
{
constexpr int gridUnit = 16;
constexpr int mainPanelHeight = 304;
constexpr int knobWidth = 64;
constexpr int knobHeight = 69;

// Converts grid units to rounded pixels, e.g. grid (2.125) = 34.
int grid (double multiplier)
{
    return juce::roundToInt (multiplier * gridUnit);
}
} // namespace

void ZELAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (g.getClipBounds().isEmpty())
        return;

    if (! backgroundImage.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }

    // Stretches the image over the main panel only; the lower panel background child paints the
    // area below it.
    g.drawImage (backgroundImage, juce::Rectangle<float> (0.0f, 0.0f, 704.0f, (float) mainPanelHeight),
                 juce::RectanglePlacement::stretchToFit);
}

void ZELAudioProcessorEditor::placeKnob (juce::Component& knob, juce::Label& caption, int x, int y)
{
    knob.setBounds (x, y, knobWidth, knobHeight);
    // The 84-wide caption starts 10 px left of the knob, which centres it under the 64-wide knob.
    // It sits 68 px down, but is clamped so it ends at the bottom edge, e.g. at height 304 a knob
    // at y 336 gets its caption at 280.
    caption.setBounds (x - 10, std::min (getHeight() - 24, y + 68), 84, 24);
}

void ZELAudioProcessorEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    topBarUnderlay.setBounds (0, 0, w, h);
    topBarUnderlay.repaint();
    lowerPanelBackground.setBounds (0, mainPanelHeight, 704, 400);
    lowerPanelBackground.toBack();

    // The top bar, right to left.
    const int barY = grid (0.9375);
    const int barH = grid (2.125);
    // With w = 704 the chain gives bypass at x 606, slot B at 560, slot A at 526 and preset next
    // at 480, so the preset display spans from x 206 to 480.
    bypassButton.setBounds (w - 50 - 48, barY, grid (3.125), barH);
    slotBButton.setBounds (bypassButton.getX() - barH - 12, barY, barH, barH);
    slotAButton.setBounds (slotBButton.getX() - barH, barY, barH, barH);
    presetNextButton.setBounds (slotAButton.getX() - barH - 12, barY, barH, barH);
    presetPrevButton.setBounds (grid (10.75), barY, barH, barH);
    const int displayX = grid (12.875);
    presetDisplayButton.setBounds (displayX, barY, presetNextButton.getX() - displayX, barH);

    // grid (-0.0625) is -1, so the button starts one pixel off the left edge.
    lowerPanelButton.setBounds (grid (-0.0625), grid (16.9375), barH, barH);
    lowerPanelButton.setRoundedCorners (false, true, false, false);
    lowerPanelButton.repaint();

    // The main panel.
    const int knobRowY = grid (11.25) - 4;
    placeKnob (timeKnob, timeCaption, grid (3.5), knobRowY);
    // The note knob occupies exactly the time knob's rectangle.
    noteKnob.setBounds (timeKnob.getBounds());
    // x 71 = 56 + (64 - 34) / 2, which centres the sync button over the time knob.
    syncButton.setBounds (grid (4.4375), grid (7.75), barH, barH);
    placeKnob (feedbackKnob, feedbackCaption, grid (10.5), knobRowY);

    // Scaled by 1.2, the logo is 115.2 by 38.4. Subtracting half of each size centres it on the
    // feedback knob's centre and the sync button's middle, e.g. x 168 + 32 - 57.6 = 142.4.
    const auto logoTranslationX = (float) feedbackKnob.getX() + 32.0f - 57.6f;
    const auto logoTranslationY = (float) syncButton.getY() + (float) syncButton.getHeight() / 2.0f - 19.2f;
    logo.setBounds (0, 0, 96, 32);
    logo.setTransform (juce::AffineTransform::scale (1.2f).translated (logoTranslationX, logoTranslationY));

    mixKnob.setBounds (grid (17.5), grid (6.25) - 4, 144, 144 + grid (0.3125));
    mixCaption.setBounds (mixKnob.getX(), std::min (h - 24, mixKnob.getY() + 144 + 4), 144, 24);

    placeKnob (typeKnob, typeCaption, grid (29.5), knobRowY);
    // Widened to 116 px and still centred, since (116 - 64) / 2 = 26.
    typeCaption.setBounds (typeKnob.getX() - 26, typeCaption.getY(), 116, 24);
    placeKnob (widthKnob, widthCaption, grid (36.5), knobRowY);
    styleButton.setBounds (widthKnob.getX() + (knobWidth - barH) / 2, syncButton.getY(), barH, barH);

    // Covers the top 64 px of the width knob as a circle whose radius is half the knob's width.
    widthDimOverlay.setBounds (widthKnob.getX(), widthKnob.getY(), widthKnob.getWidth(), 64);
    widthDimOverlay.setCornerRadius ((float) widthKnob.getWidth() / 2.0f);
    widthDimOverlay.repaint();
    if (widthDimOverlay.isVisible())
        widthDimOverlay.toFront (false);

    reverbSendCaption.setBounds (grid (26.5) + 8, grid (6.25), 192, 24);
    reverbSendSlider.setBounds (typeKnob.getX() - grid (3.25) + 32, grid (7.5),
                                widthKnob.getX() + grid (1.5) - typeKnob.getX(), 48);

    // The lower panel's knob grid.
    struct GridCell
    {
        juce::Component* knob;
        juce::Label* caption;
        int x, y;
    };
    const GridCell cells[] = {
        { &toneKnob, &toneCaption, 56, 336 },
        { &driveKnob, &driveCaption, 168, 336 },
        { &outputGainKnob, &outputGainCaption, 320, 336 },
        { &rateKnob, &rateCaption, 472, 336 },
        { &modKnob, &modCaption, 584, 336 },
        { &wetHpfKnob, &wetHpfCaption, 56, 448 },
        { &wetLpfKnob, &wetLpfCaption, 168, 448 },
        { &duckKnob, &duckCaption, 320, 448 },
        { &spreadKnob, &spreadCaption, 472, 448 },
        { &detuneKnob, &detuneCaption, 584, 448 },
        { &tubeMixKnob, &tubeMixCaption, 320, 560 },
        { &decayKnob, &decayCaption, 472, 560 },
        { &dampKnob, &dampCaption, 584, 560 },
    };
    for (const auto& cell : cells)
        placeKnob (*cell.knob, *cell.caption, cell.x, cell.y);

    hpfIcon.setBounds (grid (3.5) + 8, 524, 48, 20);
    lpfIcon.setBounds (grid (10.5) + 8, 524, 48, 20);

    reverbPrevButton.setBounds (44, 576, 32, 32);
    reverbModeButton.setBounds (76, 576, 136, 32);
    reverbNextButton.setBounds (212, 576, 32, 32);
    // Only the outer ends of the 44-to-244 strip are rounded, so the three buttons read as one
    // control.
    reverbPrevButton.setRoundedCorners (true, false, true, false);
    reverbModeButton.setRoundedCorners (false, false, false, false);
    reverbNextButton.setRoundedCorners (false, true, false, true);
    for (auto* button : { &reverbPrevButton, &reverbModeButton, &reverbNextButton })
        button->repaint();

    modModeButton.setBounds (44, 616, 96, 32);
    randomiseButton.setBounds (148, 616, 96, 32);
    lockButton.setBounds (44, 656, 96, 32);
    clipModeButton.setBounds (148, 656, 96, 32);
    versionLabel.setBounds (304, 656, 96, 24);
    meter.setBounds (424, 648, 272, 48);
    // Parked at the origin; setLowerPanelOpen always hides these two.
    inputGainKnob.setBounds (0, 0, 64, 64);
    inputGainCaption.setBounds (0, 0, 84, 24);

    // Info panel and the hidden options panel.
    infoPanelHitbox.setBounds (32, 0, 128, 64);
    infoPanel.setBounds (8, 72, 240, 224);
    manualButton.setBounds (56, 140, 128, 32);
    shortcutsButton.setBounds (56, 180, 128, 32);
    optionsPanel.setBounds (w - 248, 72, 240, 160);
    characterStageButton.setBounds (56, 24, 128, 32);
    saturationButton.setBounds (56, 64, 128, 32);
    characterAmountSlider.setBounds (16, 112, 64, 64);
    characterAmountLabel.setBounds (16, 184, 64, 16);

    // Full-size layers and an open dialog.
    bypassOverlay.setBounds (0, 64, w, h > 64 ? h - 64 : 0);
    // The bypass overlay leaves the top 64 px uncovered, and its height is clamped to zero for
    // shorter editors.
    clickAwayOverlay.setBounds (0, 0, w, h);
    if (isEmbeddedDialogOpen())
    {
        // An open dialog fills the editor and is raised above everything laid out here.
        if (auto* top = topDialog.getComponent())
        {
            top->setBounds (0, 0, w, h);
            top->toFront (true);
        }
    }

    refreshWidthDim();
}
