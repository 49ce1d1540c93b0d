/*
 * Tests the wrapper on its own, with no host window. It covers where the settings file lives,
 * which saved or asked-for percents are accepted, how the content is scaled and the resize button
 * placed, and how host queries and the host context reach the content. It also covers how the
 * button, the menu rows and JoinedUnderlay paint. Each test makes its own ScopedUserHome, so one
 * case's settings file never reaches another. For the 704 x 304 content, 75, 100, 150 and 200
 * percent give 528 x 228, 704 x 304, 1056 x 456 and 1408 x 608.
 */
#include "support/UiTestSupport.h"
#include "ui/scaling/JoinedUnderlay.h"
#include "ui/scaling/ScalingFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace zel::test;
using qunRescale::Surface;

// scaleSettingsFile must resolve, under the scoped home, to the same path the fixtures write to.
TEST (ScalingWrapper, TheSettingsFileLivesInThePerUserQuenorFolder)
{
    const ScopedUserHome account;
    EXPECT_EQ (Surface::scaleSettingsFile ("ZEL"), scaleSettingsIn (account));
}

// Only 75, 100, 150 and 200 are taken. 120, 0, text, a negative value and a missing file all open
// at 100.
TEST (ScalingWrapper, OpensAtTheSavedSizeAndReadsAnythingElseAs100)
{
    struct Case
    {
        const char* saved; // nullptr = no file
        int width, height;
    };
    const Case cases[] = {
        { "75", 528, 228 }, { "100", 704, 304 }, { "150", 1056, 456 }, { "200", 1408, 608 },  { "120", 704, 304 },
        { "0", 704, 304 },  { "abc", 704, 304 }, { "-150", 704, 304 }, { nullptr, 704, 304 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.saved != nullptr ? c.saved : "no file");
        // A fresh home for each case, made before the editor, so the editor reads only this case's
        // file.
        const ScopedUserHome account;
        if (c.saved != nullptr)
            saveScaleSetting (account, c.saved);

        // With no file this reads empty, and the check below also requires the file to still be
        // absent.
        const auto before = scaleSettingsIn (account).loadFileAsString();
        WrappedEditor wrapped;
        EXPECT_EQ (wrapped.editor->getWidth(), c.width);
        EXPECT_EQ (wrapped.editor->getHeight(), c.height);
        // The surface fills the whole editor at every size.
        EXPECT_EQ (wrapped.surface().getBounds(), wrapped.editor->getLocalBounds());

        // Construction only reads: the file is neither created nor rewritten.
        EXPECT_EQ (scaleSettingsIn (account).existsAsFile(), c.saved != nullptr);
        EXPECT_EQ (scaleSettingsIn (account).loadFileAsString(), before);
    }
}

// setScale with false takes only table sizes and falls back to 100 for any other. The pending
// percent follows the width, for example 528 * 100 / 704 = 75.
TEST (ScalingWrapper, ASizeRequestTruncatesAndStandsInWith100ForStrangeValues)
{
    const ScopedUserHome account;
    WrappedEditor wrapped;
    const struct
    {
        int percent, width, height;
    } cases[] = { { 75, 528, 228 },  { 100, 704, 304 }, { 150, 1056, 456 }, { 200, 1408, 608 },
                  { 120, 704, 304 }, { 0, 704, 304 },   { 300, 704, 304 } };

    for (const auto& c : cases)
    {
        wrapped.surface().setScale (c.percent, false);
        EXPECT_EQ (wrapped.editor->getWidth(), c.width) << c.percent;
        EXPECT_EQ (wrapped.editor->getHeight(), c.height) << c.percent;
        EXPECT_EQ (wrapped.surface().getPendingPercent(), c.width * 100 / 704) << c.percent;
    }

    // An odd content size rounds each side down.
    wrapped.content().setSize (701, 303);
    wrapped.surface().setScale (75, false);
    // 701 * 0.75 = 525.75 and 303 * 0.75 = 227.25, both rounded down.
    EXPECT_EQ (wrapped.editor->getBounds().getWidth(), 525);
    EXPECT_EQ (wrapped.editor->getBounds().getHeight(), 227);
}

// At 150% the content keeps its 704 x 304 bounds and is drawn through a 1.5 scale. The button is
// placed in content coordinates and scaled the same way, sitting 8 pixels from the right edge and
// 6 above the bottom limit.
TEST (ScalingWrapper, ScalesTheContentFromTheCornerAndPinsTheButtonAboveTheBottomLimit)
{
    const ScopedUserHome account;
    saveScaleSetting (account, "150");
    WrappedEditor wrapped;
    auto& button = wrapped.surface().getResizeButton();

    EXPECT_EQ (wrapped.content().getBounds(), juce::Rectangle<int> (0, 0, 704, 304));
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (668, 270, 28, 28));
    EXPECT_TRUE (wrapped.content().getTransform() == juce::AffineTransform::scale (1.5f));
    EXPECT_TRUE (button.getTransform() == juce::AffineTransform::scale (1.5f));
    // Index 1 puts the button after the content, so it paints on top.
    EXPECT_EQ (wrapped.surface().getIndexOfChildComponent (&button), 1) << "above the content";
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    EXPECT_EQ (button.getTooltip(), "Interface size");

    // A wider window than the content's aspect leaves a strip on the right, at the height's scale.
    wrapped.editor->setSize (1200, 456);
    EXPECT_TRUE (wrapped.content().getTransform() == juce::AffineTransform::scale (1.5f));

    // The content grows (its lower panel opens): the saved choice is asked for at the new size,
    // and the button stays above the bottom limit.
    wrapped.content().setSize (704, 704);
    EXPECT_EQ (wrapped.editor->getWidth(), 1056);
    EXPECT_EQ (wrapped.editor->getHeight(), 1056);
    // The button stays 270 down, because getAppearance caps the bottom limit at 304 whatever the
    // content's height.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (668, 270, 28, 28));

    auto snapshotImage = snapshot (*wrapped.editor, 0.5f);
    writeSnapshotPng (snapshotImage, "ScalingWrapper-150-grown", 0.5f);
}

// PlainContent gives no appearance, so the button follows the content's own bottom: 704 - 34 = 670
// once it grows.
TEST (ScalingWrapper, ContentWithoutAnAppearanceGetsItsButtonAgainstTheBottomEdge)
{
    const ScopedUserHome account;
    WrappedEditor wrapped (true);
    auto& button = wrapped.surface().getResizeButton();
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (668, 270, 28, 28));
    wrapped.content().setSize (704, 704);
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (668, 670, 28, 28));
}

// A user choice of 75 survives the content growing: 704 x 704 becomes 528 x 528, with 75 still
// pending.
TEST (ScalingWrapper, AUserChoiceInFlightSurvivesAContentResize)
{
    const ScopedUserHome account;
    WrappedEditor wrapped;
    wrapped.surface().setScale (75, true);
    wrapped.content().setSize (704, 704);
    EXPECT_EQ (wrapped.editor->getWidth(), 528);
    EXPECT_EQ (wrapped.editor->getHeight(), 528);
    EXPECT_EQ (wrapped.surface().getPendingPercent(), 75);

    // A resize to the same size is no change at all.
    wrapped.surface().setScale (150, false);
    wrapped.content().setSize (704, 704);
    EXPECT_EQ (wrapped.editor->getWidth(), 1056);
}

// A host context that offers no menus; it only checks that the same pointer is passed on.
struct CountingContext : juce::AudioProcessorEditorHostContext
{
    std::unique_ptr<juce::HostProvidedContextMenu>
    getContextMenuForParameter (const juce::AudioProcessorParameter*) const override
    {
        return {};
    }
};

// Parameter queries go to the content's override, which returns 7, or give -1 when the content is
// no editor. The host context reaches the content only on the editor's next tick.
TEST (ScalingWrapper, HostQueriesAndTheHostContextReachTheContent)
{
    const ScopedUserHome account;
    WrappedEditor wrapped;
    auto& content = dynamic_cast<juce::AudioProcessorEditor&> (wrapped.content());
    juce::Component anyControl;
    EXPECT_EQ (wrapped.editor->getControlParameterIndex (anyControl), 7);

    CountingContext context;
    wrapped.editor->setHostContext (&context);
    EXPECT_EQ (content.getHostContext(), nullptr);
    tick (*wrapped.editor);
    EXPECT_EQ (content.getHostContext(), &context);

    WrappedEditor plain (true);
    EXPECT_EQ (plain.editor->getControlParameterIndex (anyControl), -1);
    tick (*plain.editor); // nothing to pass the context to
}

// The editor-like content gets a dark icon and the plain content a translucent white one. Opening
// the menu fades both to their lit colours over 250 ms.
TEST (ResizeButton, IconColoursFollowTheBlendAndTheHover)
{
    const ScopedUserHome account;
    ManualFadeClock clock;
    WrappedEditor dark, light (true);

    // The diagonal of the top-left bracket, at 4x, lies under (38, 38).
    const auto iconColour = [] (Surface::ResizeButton& button) { return pixel (snapshot (button, 4.0f), 38, 38); };

    auto& darkButton = dark.surface().getResizeButton();
    auto& lightButton = light.surface().getResizeButton();
    EXPECT_TRUE (nearlySameColour (iconColour (darkButton), juce::Colour (0xff161616), 3));
    EXPECT_TRUE (nearlySameColour (iconColour (lightButton), juce::Colour (0xb8ffffff), 3));
    writeSnapshotPng (snapshot (darkButton, 4.0f), "ResizeButton-dark-idle", 4.0f);

    // The menu opening lights the icon over 250 ms, linearly.
    darkButton.setMenuOpen (true);
    lightButton.setMenuOpen (true);
    clock.advance (125);
    // The hover value follows the clock without a tick; the tick at 250 ms lets the timer stop.
    EXPECT_NEAR (darkButton.getHoverValue(), 0.5f, 0.01f);
    clock.advance (125);
    tick (darkButton);
    EXPECT_FALSE (darkButton.isTimerRunning());
    EXPECT_TRUE (nearlySameColour (iconColour (darkButton), juce::Colour (0xffd366ac), 3));
    EXPECT_TRUE (nearlySameColour (iconColour (lightButton), juce::Colour (0xffffffff), 3));
    writeSnapshotPng (snapshot (darkButton, 4.0f), "ResizeButton-dark-hot", 4.0f);
}

// A mouse event whose source component and event component are both c, so mouseEnter and mouseExit
// can be called directly.
juce::MouseEvent hoverEvent (juce::Component& c)
{
    return { juce::Desktop::getInstance().getMainMouseSource(),
             {},
             {},
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &c,
             &c,
             juce::Time(),
             {},
             juce::Time(),
             0,
             false };
}

/** The four-row menu as the Surface builds it, 100 % current. */
struct FourRowMenu
{
    // Percents come from scaleTable. The flags mark 100 as current and mark the first and last
    // rows, which get rounded ends.
    FourRowMenu()
    {
        menu.setSize (80, 136);
        for (int i = 0; i < 4; ++i)
        {
            const int p = Surface::scaleTable[(size_t) i];
            menu.rows.push_back (std::make_unique<Surface::Row> (p, p == 100, i == 0, i == 3, zel::uiFont (18.0f)));
            menu.rows.back()->setBounds (0, 4 + 32 * i, 80, 32);
            menu.addAndMakeVisible (*menu.rows.back());
        }
    }

    Surface::Menu menu;
};

TEST (SizeMenuRows, HoverFadesLinearlyWithRoundedEndsAndTheCurrentSizeHasAnAccentBar)
{
    ManualFadeClock clock;
    FourRowMenu four;
    auto& rows = four.menu.rows;
    writeSnapshotPng (snapshot (four.menu, 2.0f), "SizeMenu", 2.0f);

    for (auto& row : rows)
    {
        row->mouseEnter (hoverEvent (*row));
        clock.advance (125);
        tick (*row);
        EXPECT_NEAR (row->getHover(), 0.5f, 0.01f) << "linear";
        clock.advance (125);
        tick (*row);
        EXPECT_EQ (row->getHover(), 1.0f);
        EXPECT_FALSE (row->isTimerRunning());
    }

    // A corner counts as painted when its pixel alpha is above 200; a rounded corner leaves it
    // clear.
    const auto corners = [] (Surface::Row& row)
    {
        const auto image = snapshot (row);
        const int bottom = row.getHeight() - 1;
        return std::make_pair (pixel (image, 0, 0).getAlpha() > 200, pixel (image, 0, bottom).getAlpha() > 200);
    };
    EXPECT_EQ (corners (*rows[0]), std::make_pair (false, true)) << "round top";
    EXPECT_EQ (corners (*rows[1]), std::make_pair (true, true)) << "square";
    EXPECT_EQ (corners (*rows[2]), std::make_pair (true, true)) << "square";
    EXPECT_EQ (corners (*rows[3]), std::make_pair (true, false)) << "round bottom";

    const auto current = snapshot (*rows[1]);
    EXPECT_TRUE (nearlySameColour (pixel (current, 10, 16), juce::Colour (0xffd366ac), 3)) << "accent bar";
    // Rows are still hovered from the loop, so the hover fill shows, and the accent bar is
    // measured against it.
    EXPECT_TRUE (nearlySameColour (pixel (current, 30, 2), juce::Colour (0xff4c4c4c), 1)) << "hover fill";
    EXPECT_TRUE (nearlySameColour (pixel (snapshot (*rows[2]), 10, 16), juce::Colour (0xff4c4c4c), 1)) << "no bar";
    writeSnapshotPng (snapshot (four.menu, 2.0f), "SizeMenu-hovered", 2.0f);

    // Leaving fades the hover to 0 over 250 ms, after which no fill is left.
    rows[0]->mouseExit (hoverEvent (*rows[0]));
    clock.advance (250);
    tick (*rows[0]);
    EXPECT_EQ (rows[0]->getHover(), 0.0f);
    EXPECT_EQ (pixel (snapshot (*rows[0]), 30, 2).getAlpha(), 0);
}

// A seam is painted only where one partner's right edge meets the other's left with the same top
// and height. a and b join and show at x 49 and 50. b and c differ in height by a pixel, and d and
// e are a pixel apart, so neither pair shows.
TEST (JoinedUnderlay, PaintsASeamOnlyWherePartnersLineUp)
{
    juce::Component parent;
    parent.setSize (200, 60);
    juce::Component a, b, c, d, e;
    a.setBounds (10, 10, 40, 24);
    b.setBounds (50, 10, 40, 24);
    c.setBounds (90, 10, 40, 25); // one pixel taller than b
    d.setBounds (140, 10, 20, 24);
    e.setBounds (161, 10, 20, 24); // a gap of one pixel

    qunRescale::JoinedUnderlay underlay;
    underlay.setBounds (parent.getLocalBounds());
    underlay.setJoins ({ &a, &b }, { &b, &c }, { &d, &e }, juce::Colour (0xff383838));

    bool self = true, children = true;
    // The underlay takes no clicks, neither for itself nor for children.
    underlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    const auto image = snapshot (underlay);
    for (const int x : { 49, 50 })
        EXPECT_EQ (pixel (image, x, 20), juce::Colour (0xff383838)) << x;
    EXPECT_EQ (pixel (image, 48, 20).getAlpha(), 0);
    EXPECT_EQ (pixel (image, 51, 20).getAlpha(), 0);
    EXPECT_EQ (pixel (image, 49, 9).getAlpha(), 0);
    EXPECT_EQ (pixel (image, 49, 34).getAlpha(), 0);
    for (const int x : { 89, 90, 159, 160, 161 })
        EXPECT_EQ (pixel (image, x, 20).getAlpha(), 0) << x;

    // A pair with a null partner paints nothing.
    underlay.setJoins ({ &a, nullptr }, {}, {}, juce::Colour (0xff383838));
    EXPECT_EQ (pixel (snapshot (underlay), 49, 20).getAlpha(), 0);
}
} // namespace
