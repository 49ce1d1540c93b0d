/*
 * Drives the scaling wrapper inside a real desktop window that stands in for a host. The tests
 * check how sizes are asked for, confirmed, refused and saved, and how the size menu opens, fades
 * and closes. Scene first writes any saved setting, then builds the wrapper, then the host window.
 * It stops the timers, so every tick comes from the test and every fade follows ManualFadeClock.
 * Sizes are read through the pending, current and saved percents. The menu state moves from 1 on a
 * click to 2 once the 250 ms fade-in ends, then to 3 on closing and to 0 once faded out.
 */
#include "support/MessageLoop.h"
#include "support/UiTestSupport.h"
#include "ui/scaling/ScalingFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace zel::test;
using qunRescale::Surface;

// Runs the message loop for a while so that posted messages, such as the one ending a modal state,
// are handled.
void pump (int ms = 40)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The host's window: it holds the wrapper and takes whatever size the wrapper asks for, unless told
    to refuse. */
struct HostWindow : juce::Component, private juce::ComponentListener
{
    // Takes the editor's size, listens for its resizes and goes on the desktop at the origin. The
    // final pump lets the window appear before tests ask whether it is showing or how much screen
    // room there is.
    explicit HostWindow (juce::Component& editorToHold)
        : editor (editorToHold)
    {
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
        editor.addComponentListener (this);
        setOpaque (true);
        addToDesktop (0);
        setTopLeftPosition (0, 0);
        setVisible (true);
        pump (100);
    }

    // The editor belongs to WrappedEditor, so here it is only detached, never deleted.
    ~HostWindow() override
    {
        editor.removeComponentListener (this);
        removeChildComponent (&editor);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // While grants is false the window keeps its size, so the wrapper's request looks refused.
        if (wasResized && grants)
            setSize (editor.getWidth(), editor.getHeight());
    }

    /** A press and release of the left button at a point of some component inside the window. */
    void click (juce::Component& target, juce::Point<int> at)
    {
        // The peer takes positions in the window's coordinates, so the point is converted from the
        // target's.
        const auto position = getLocalPoint (&target, at).toFloat();
        // A move with no button, then a press, then a release, all at the same point.
        send (position, {});
        send (position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (position, {});
    }

    // Going through the peer lets the key reach whatever is focused or modal, as a real key press
    // would.
    void press (int keyCode) { getPeer()->handleKeyPress (juce::KeyPress (keyCode)); }

    juce::Component& editor;
    bool grants = true;

private:
    void send (juce::Point<float> position, juce::ModifierKeys mods)
    {
        time += 300; // far enough apart not to make double clicks
        getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                     juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation, time);
    }

    // Event times start from now and only grow, by 300 ms per event.
    juce::int64 time = juce::Time::currentTimeMillis();
};

/** A wrapper shown in a host window on the 1280 x 680 screen, with its timer stopped so that each
    tick is the test's; the fades run on the test's clock. */
struct Scene
{
    // The comma expression writes the saved setting before WrappedEditor is built, so the wrapper
    // reads it during construction. account is declared before wrapped, so it already exists at
    // that point.
    explicit Scene (const char* saved = nullptr, juce::Point<int> contentSize = { 704, 304 })
        : wrapped ((saveFirst (saved), false), contentSize)
    {
        // The surface's timer is stopped again after the window is made, so that no tick runs
        // unless the test calls it.
        surface().stopTimer();
        wrapped.editor->stopTimer();
        host = std::make_unique<HostWindow> (*wrapped.editor);
        surface().stopTimer();
    }

    // The window is destroyed first, while the editor it holds is still alive.
    ~Scene() { host.reset(); }

    Surface& surface() { return wrapped.editor->getSurface(); }
    qunRescale::Editor& editor() { return *wrapped.editor; }

    /** Ticks until the size in effect is settled (twice per confirmation). */
    void settle()
    {
        // A confirmation takes two ticks, so six ticks cover a few chained requests, such as a
        // shrink right after a commit. The loop stops early once nothing is pending.
        for (int i = 0; i < 6 && surface().getPendingPercent() != 0; ++i)
            tick (surface());
        surface().stopTimer();
    }

    void openMenuByClick()
    {
        // (14, 14) lies inside the 28 x 28 button.
        host->click (surface().getResizeButton(), { 14, 14 });
        ASSERT_EQ (surface().getMenuState(), 1);
        // 250 ms is the whole fade-in, after which one tick moves the state from 1 to 2.
        clock.advance (250);
        tick (surface());
        ASSERT_EQ (surface().getMenuState(), 2);
        surface().stopTimer();
    }

    std::vector<juce::String> rowTexts()
    {
        std::vector<juce::String> texts;
        for (auto& row : surface().getMenu()->rows)
            texts.push_back (row->getButtonText());
        return texts;
    }

    ScopedUserHome account;
    ManualFadeClock clock;
    WrappedEditor wrapped;
    std::unique_ptr<HostWindow> host;

private:
    void saveFirst (const char* saved)
    {
        if (saved != nullptr)
            saveScaleSetting (account, saved);
    }
};

// The test's room is 1248 x 608. At 200% the content is 1408 x 608, too wide for that, so the
// wrapper opens at 1408 and then shrinks to 150% (1056 x 456), while the saved 200 stays as it is.
TEST (ScalingWindow, ASaved200ShrinksOnceTo150OnThisScreenAndTheFileKeeps200)
{
    Scene scene ("200");
    ASSERT_TRUE (scene.surface().isShowing());
    EXPECT_FALSE (scene.surface().fitsOnScreen (200)) << "room 1248 x 608";
    EXPECT_TRUE (scene.surface().fitsOnScreen (150));
    EXPECT_EQ (scene.editor().getBounds().getWidth(), 1408) << "off screen every size fitted";

    // The first two ticks commit 200 as current and, on the same tick, ask for 150 instead.
    tick (scene.surface(), 2);
    EXPECT_EQ (scene.surface().getCurrentPercent(), 200);
    EXPECT_EQ (scene.surface().getPendingPercent(), 150) << "shrunk on the commit's tick";
    EXPECT_EQ (scene.editor().getWidth(), 1056);
    EXPECT_EQ (scene.editor().getHeight(), 456);

    // Two more ticks confirm 150. The file still says 200, because the shrink was not a user
    // choice.
    tick (scene.surface(), 2);
    EXPECT_EQ (scene.surface().getCurrentPercent(), 150);
    EXPECT_EQ (scene.surface().getPendingPercent(), 0);
    EXPECT_EQ (scene.surface().getSavedPercent(), 200);
    EXPECT_EQ (savedScaleSetting (scene.account), "200");

    tick (scene.surface(), 3);
    EXPECT_EQ (scene.editor().getWidth(), 1056) << "it shrinks once";
}

// A size becomes current only when two ticks in a row find it. setScale with true marks a user
// choice, which is written only once it is in effect.
TEST (ScalingWindow, ASizeIsConfirmedOnTheSecondMatchingTickAndOnlyAChoiceIsSaved)
{
    Scene scene;
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getPendingPercent(), 100);
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getCurrentPercent(), 100);
    EXPECT_FALSE (scene.account.home().getChildFile (".config/Quenor/Rescale-ZEL.settings").exists())
        << "the start-up size is not saved";

    // 75% of 704 x 304 is 528 x 228.
    scene.surface().setScale (75, true);
    EXPECT_EQ (scene.editor().getWidth(), 528);
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getCurrentPercent(), 100);
    EXPECT_EQ (savedScaleSetting (scene.account), "");
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getCurrentPercent(), 75);
    EXPECT_EQ (scene.surface().getSavedPercent(), 75);
    EXPECT_EQ (savedScaleSetting (scene.account), "75");

    // The host changing the size on its own is taken as the size in effect, unsaved.
    scene.editor().setSize (1056, 456);
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getCurrentPercent(), 150);
    EXPECT_EQ (savedScaleSetting (scene.account), "75");
}

// With the host refusing, a request stays pending through 1499 ms and is dropped at 1500 ms. The
// wrapper then asks for the current 100 again and leaves the file untouched.
TEST (ScalingWindow, ARefusedSizeIsDroppedAfter1500MsAndTheLastSizeAskedForAgain)
{
    Scene scene ("100");
    scene.settle();
    scene.host->grants = false;

    scene.surface().setScale (150, true);
    EXPECT_EQ (scene.editor().getWidth(), 1056);
    scene.clock.advance (1499);
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getPendingPercent(), 150);

    scene.clock.advance (1);
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getPendingPercent(), 0);
    EXPECT_EQ (scene.surface().getCurrentPercent(), 100);
    EXPECT_EQ (scene.editor().getWidth(), 704);
    EXPECT_EQ (scene.editor().getHeight(), 304);
    EXPECT_EQ (savedScaleSetting (scene.account), "100");
}

// detectPercent reads the host window's size. A size within one pixel of 150% on each side counts
// as 150, while two pixels off on either side gives 0.
TEST (ScalingWindow, DetectionAllowsTheHostOnePixelEachWay)
{
    Scene scene;
    scene.settle();
    scene.host->grants = false;
    scene.editor().setSize (1056, 456);

    const struct
    {
        int w, h, expected;
    } cases[] = { { 1056, 456, 150 }, { 1057, 455, 150 }, { 1055, 457, 150 }, { 1058, 456, 0 }, { 1056, 458, 0 } };

    for (const auto& c : cases)
    {
        scene.host->setSize (c.w, c.h);
        EXPECT_EQ (scene.surface().detectPercent(), c.expected) << c.w << " x " << c.h;
    }

    scene.host->setSize (1056, 456);
    // The editor's own size gets no such slack: one pixel off and nothing is detected.
    scene.editor().setSize (1057, 456);
    EXPECT_EQ (scene.surface().detectPercent(), 0) << "the wrapper itself must match exactly";
}

// At 100% the menu offers only 75, 100 and 150, because 200% does not fit the room. It fades in
// linearly over 250 ms, and the timer runs every 16 ms during the fade and every 200 ms after it.
TEST (SizeMenu, OffersOnlyTheSizesThatFitAndFadesIn)
{
    Scene scene;
    scene.settle();
    scene.host->click (scene.surface().getResizeButton(), { 14, 14 });

    auto* box = scene.surface().getMenuBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (scene.surface().getMenuState(), 1);
    EXPECT_EQ (scene.rowTexts(), (std::vector<juce::String> { "75%", "100%", "150%" }));
    // 104 = 3 rows of 32 plus 4 pixels above and below, since row i sits at 4 + 32 i.
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (584, 192, 80, 104));
    for (auto& row : scene.surface().getMenu()->rows)
    {
        EXPECT_EQ (row->isCurrentSize(), row->getPercent() == 100);
        EXPECT_TRUE (row->isEnabled());
    }

    scene.clock.advance (125);
    tick (scene.surface());
    // Half of 250 ms gives an alpha of 0.5, checked to within one 8-bit step.
    EXPECT_NEAR (box->getAlpha(), 0.5f, 1.0f / 255.0f) << "linear";
    EXPECT_EQ (scene.surface().getTimerInterval(), 16);
    scene.clock.advance (125);
    tick (scene.surface());
    EXPECT_EQ (box->getAlpha(), 1.0f);
    EXPECT_EQ (scene.surface().getMenuState(), 2);
    EXPECT_EQ (scene.surface().getTimerInterval(), 200);
    scene.surface().stopTimer();

    const auto image = snapshot (*scene.host);
    writeSnapshotPng (image, "SizeMenu-window", 1.0f);
    // The 100% row is the second, at y 36. Its accent bar is sampled 10 pixels in and 16 down, at
    // the row's middle.
    const auto barCentre = scene.host->getLocalPoint (box, juce::Point<int> (10, 36 + 16));
    EXPECT_TRUE (nearlySameColour (pixel (image, barCentre.x, barCentre.y), juce::Colour (0xffd366ac), 3))
        << "the accent bar on 100%";
}

// A 600 x 250 content at 200% is 1200 x 500, which fits 1248 x 608, so a fourth row appears and
// the box grows to 4 x 32 + 8 = 136 high.
TEST (SizeMenu, FourSizesFitForASmallerContent)
{
    Scene scene (nullptr, { 600, 250 });
    scene.settle();
    scene.openMenuByClick();

    EXPECT_EQ (scene.rowTexts(), (std::vector<juce::String> { "75%", "100%", "150%", "200%" }));
    EXPECT_EQ (scene.surface().getMenu()->getBounds(), juce::Rectangle<int> (0, 0, 80, 136));
    EXPECT_EQ (scene.surface().getMenuBox()->getBounds(), juce::Rectangle<int> (480, 106, 80, 136));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (scene.surface().getMenu()->rows[(size_t) i]->getY(), 4 + 32 * i);
}

// A key the menu does not handle returns false, so it can reach other components. Escape starts
// the fade-out and hands the end of the modal state to a posted message.
TEST (SizeMenu, EscapeClosesItWithAFadeAndOtherKeysPassOn)
{
    Scene scene;
    scene.settle();
    scene.openMenuByClick();
    auto* box = scene.surface().getMenuBox();

    // Calling keyPressed directly returns whether the menu used the key, without going through the
    // window.
    EXPECT_FALSE (box->keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (scene.surface().getMenuState(), 2);

    scene.host->press (juce::KeyPress::escapeKey);
    EXPECT_EQ (scene.surface().getMenuState(), 3);
    EXPECT_FALSE (scene.surface().getResizeButton().isMenuOpen());
    EXPECT_TRUE (runMessageLoopUntil ([box] { return ! box->isCurrentlyModal (false); }, patientMs))
        << "the posted message ended the modal state";

    scene.clock.advance (125);
    tick (scene.surface());
    EXPECT_NEAR (box->getAlpha(), 0.5f, 1.0f / 255.0f);
    scene.clock.advance (125);
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getMenuState(), 0);
    EXPECT_EQ (scene.surface().getMenuBox(), nullptr);
}

// A click on the button while the menu is open only closes it. After pump the state is still 3,
// which shows that the release did not reopen it.
TEST (SizeMenu, AClickOutsideOrOnTheButtonClosesItAndDoesNotReopenIt)
{
    Scene scene;
    scene.settle();

    scene.openMenuByClick();
    scene.host->click (*scene.host, { 100, 100 });
    EXPECT_EQ (scene.surface().getMenuState(), 3);
    pump();
    scene.clock.advance (250);
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getMenuState(), 0);

    scene.openMenuByClick();
    scene.host->click (scene.surface().getResizeButton(), { 14, 14 });
    EXPECT_EQ (scene.surface().getMenuState(), 3);
    pump();
    EXPECT_EQ (scene.surface().getMenuState(), 3) << "the release on the button did not click it";
}

// A row click asks for its size at once and starts the fade-out. The choice is saved only after
// two ticks confirm it.
TEST (SizeMenu, ARowClickClosesTheMenuAndTheChoiceIsSavedOnceInEffect)
{
    Scene scene;
    scene.settle();
    scene.openMenuByClick();

    auto& row = *scene.surface().getMenu()->rows[0];
    ASSERT_EQ (row.getPercent(), 75);
    scene.host->click (row, { 40, 16 });
    EXPECT_EQ (scene.surface().getMenuState(), 3);
    EXPECT_EQ (scene.surface().getPendingPercent(), 75);
    EXPECT_EQ (scene.editor().getWidth(), 528);
    pump();

    scene.clock.advance (250);
    tick (scene.surface(), 2);
    EXPECT_EQ (scene.surface().getMenuState(), 0);
    EXPECT_EQ (scene.surface().getCurrentPercent(), 75);
    EXPECT_EQ (savedScaleSetting (scene.account), "75");
}

// Rows ignore clicks once closing, and a reopen during the fade-out reuses the same menu. Opening
// is refused while a size is pending or another component is modal.
TEST (SizeMenu, RowClicksWhileFadingOutAndOpeningsWhilePendingDoNothing)
{
    Scene scene;
    scene.settle();
    scene.openMenuByClick();
    auto& rows = scene.surface().getMenu()->rows;

    scene.surface().closeMenu();
    rows[0]->onClick();
    EXPECT_EQ (scene.surface().getPendingPercent(), 0);

    // Reopened within the fade-out: the same rows come back, fading in from where the alpha is.
    auto* menu = scene.surface().getMenu();
    scene.clock.advance (100);
    tick (scene.surface());
    scene.surface().openMenu();
    EXPECT_EQ (scene.surface().getMenuState(), 1);
    EXPECT_EQ (scene.surface().getMenu(), menu);
    EXPECT_TRUE (scene.surface().getMenuBox()->isCurrentlyModal (false));
    scene.surface().dismissMenu();

    scene.surface().setScale (150, true);
    scene.surface().openMenu();
    EXPECT_EQ (scene.surface().getMenuState(), 0) << "a request is pending";
    scene.settle();

    juce::Component other;
    // A plain component made modal, to check that the menu will not open over it.
    other.enterModalState (false);
    scene.surface().openMenu();
    EXPECT_EQ (scene.surface().getMenuState(), 0) << "something else is modal";
    other.exitModalState (0);
}

// A content resize removes the menu at once. At 704 x 704 neither 150% (1056) nor 100% (704) fits
// the 608-pixel height, so 75% gives 528 x 528.
TEST (SizeMenu, GoesAtOnceWhenTheContentResizesOrTheWindowHides)
{
    Scene scene ("150");
    scene.settle();
    scene.openMenuByClick();
    scene.wrapped.content().setSize (704, 704);
    EXPECT_EQ (scene.surface().getMenuState(), 0);
    EXPECT_EQ (scene.surface().getMenuBox(), nullptr);
    EXPECT_EQ (scene.editor().getWidth(), 704 * 75 / 100) << "1056 x 1056 would not fit; 75 is the floor";
    EXPECT_EQ (scene.editor().getHeight(), 528);

    scene.wrapped.content().setSize (704, 304);
    scene.settle();
    scene.openMenuByClick();
    // Once the window is hidden, the next tick closes the menu.
    scene.host->setVisible (false);
    tick (scene.surface());
    EXPECT_EQ (scene.surface().getMenuState(), 0);
}
} // namespace
