/*
 * Checks showModal end to end: each open builds a BareContent through the factory, the configure
 * callback parks the dialog's finishDialog in finish, and the result callback appends codes to
 * results. The content sits inside an EmbeddedDialogHost that is added to the parent. The fixture
 * drives every host's opening and closing fade by hand with a manual clock followed by tick. The
 * tests cover placement, a single report per dialog, key handling, backdrop hand-over between
 * stacked hosts, and what happens when the parent or the content is missing or goes away.
 */
#include "ui/dialogs/ConfirmContent.h"
#include "ui/dialogs/ShowModal.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Quenor::ui::ModalTransitionHost;
using QunDialog::EmbeddedDialogHost;
using QunDialog::QunModalContent;

/** A parent that records the dialog hosts it hears of, as the editor will. */
struct RecordingParent : juce::Component, QunDialog::DialogParent
{
    // Keeps every host in the order it was announced, so tests can compare the exact sequence of
    // pushes and pops.
    void pushEmbeddedDialog (juce::Component* host) override { pushed.push_back (host); }
    void popEmbeddedDialog (juce::Component* host) override { popped.push_back (host); }

    std::vector<juce::Component*> pushed, popped;
};

/** A content without a size that may refuse a plain Return. */
struct BareContent : QunModalContent
{
    bool acceptsReturnKey() const override { return acceptsReturn; }
    bool acceptsReturn = true;
};

class ModalDialogTest : public ::testing::Test
{
protected:
    // Sized so the default 640 x 384 content centres at (32, -40): (704 - 640) / 2 = 32 and (304 -
    // 384) / 2 = -40.
    ModalDialogTest() { parent.setSize (704, 304); }

    ~ModalDialogTest() override
    {
        // Hosts still open or fading when a test ends.
        while (parent.getNumChildComponents() > 0)
            delete parent.getChildComponent (0);
    }

    /** Opens a bare content; the finishDialog it was configured with lands in finish. */
    BareContent* open (juce::Component& over, bool acceptsReturn = true)
    {
        // Stays null if showModal never calls the factory, so open then returns null.
        BareContent* made = nullptr;
        // Each open overwrites finish with the newest dialog's finisher, so a test that needs an
        // earlier dialog's finisher copies it before opening the next.
        QunDialog::showModal<BareContent> (
            &over,
            [&]
            {
                made = new BareContent();
                made->acceptsReturn = acceptsReturn;
                return made;
            },
            [this] (BareContent*, juce::Component*, std::function<void (int)> finishDialog)
            { finish = std::move (finishDialog); },
            [this] (BareContent*, int code) { results.push_back (code); });
        return made;
    }

    static EmbeddedDialogHost* hostOf (juce::Component* content)
    {
        // The host is the content's direct parent; the cast gives null if the content is not
        // inside an EmbeddedDialogHost.
        return dynamic_cast<EmbeddedDialogHost*> (content->getParentComponent());
    }

    /** Runs a host's fade to its end (the closing one deletes the host). */
    void runFade (ModalTransitionHost* host)
    {
        // The tests treat 250 ms as the whole fade and 125 ms as its midpoint.
        clock.advance (250);
        zel::test::tick (*host);
    }

    zel::test::ManualFadeClock clock;
    RecordingParent parent;
    std::function<void (int)> finish;
    std::vector<int> results;
};

TEST_F (ModalDialogTest, ABareContentIsCentredAsTheDefaultSize)
{
    auto* content = open (parent);
    ASSERT_NE (content, nullptr);
    auto* host = hostOf (content);
    ASSERT_NE (host, nullptr);

    // The host fills the whole parent and the content is centred inside it at the default size.
    EXPECT_EQ (host->getBounds(), parent.getLocalBounds());
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (32, -40, 640, 384));
    EXPECT_EQ (parent.pushed, std::vector<juce::Component*> { host });
    // The host is the parent's last child, so it is above every other child.
    EXPECT_EQ (parent.getChildComponent (parent.getNumChildComponents() - 1), host);
}

TEST_F (ModalDialogTest, OnlyTheFirstFinishReportsAndTheHostGoesAfterItsFade)
{
    auto* content = open (parent);
    // The SafePointer turns null when the host deletes itself, which is how the end of the fade is
    // observed.
    juce::Component::SafePointer<juce::Component> host (hostOf (content));
    runFade (hostOf (content));
    EXPECT_EQ (content->getAlpha(), 1.0f);

    // A copy of the finisher, the original called a second time, and a different code must all be
    // ignored after the first call.
    auto copy = finish;
    finish (1);
    copy (0);
    finish (0);
    EXPECT_EQ (results, std::vector<int> { 1 });

    // The content is disabled at once; keys during the fade are swallowed and report nothing.
    EXPECT_FALSE (content->isEnabled());
    EXPECT_TRUE (hostOf (content)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (hostOf (content)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (hostOf (content)->keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (results, std::vector<int> { 1 });

    // Halfway through the closing fade the content is at about half alpha and the host still
    // exists.
    clock.advance (125);
    zel::test::tick (*hostOf (content));
    EXPECT_NEAR (content->getAlpha(), 0.5f, 0.01f);
    EXPECT_NE (host.getComponent(), nullptr);

    runFade (hostOf (content));
    EXPECT_EQ (host.getComponent(), nullptr);
    EXPECT_EQ (parent.getNumChildComponents(), 0);
    EXPECT_EQ (parent.popped.size(), 1u);
}

TEST_F (ModalDialogTest, EscapeCancelsAndReturnConfirmsOnlyWhereTheContentAcceptsIt)
{
    struct Case
    {
        juce::KeyPress key;
        bool acceptsReturn;
        bool handled;
        std::vector<int> results;
    };

    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    // Escape always cancels with 0. A plain Return confirms with 1 only when the content accepts
    // it. Ctrl+Return confirms even when the content refuses a plain Return. Space is passed on
    // unhandled.
    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::escapeKey), true, true, { 0 } },
        { juce::KeyPress (juce::KeyPress::escapeKey), false, true, { 0 } },
        { juce::KeyPress (juce::KeyPress::returnKey), true, true, { 1 } },
        { juce::KeyPress (juce::KeyPress::returnKey), false, false, {} },
        { juce::KeyPress (juce::KeyPress::returnKey, ctrl, 0), false, true, { 1 } },
        { juce::KeyPress (juce::KeyPress::spaceKey), true, false, {} },
    };

    for (const auto& c : cases)
    {
        results.clear();
        auto* content = open (parent, c.acceptsReturn);
        auto* host = hostOf (content);
        EXPECT_EQ (host->keyPressed (c.key), c.handled) << c.key.getTextDescription();
        EXPECT_EQ (results, c.results) << c.key.getTextDescription();
        // Closes whatever the key left open; runFade then deletes the host so the next case starts
        // with an empty parent.
        finish (0);
        runFade (host);
    }
}

TEST_F (ModalDialogTest, BackdropIsBlackAtAlpha140WhenFullyOpen)
{
    auto* content = open (parent);
    auto* host = hostOf (content);
    // Hiding the content leaves only the backdrop in the snapshots; at open the dim level is 0, so
    // the pixel is clear.
    content->setVisible (false);

    const auto dimmed = zel::test::snapshot (*host);
    EXPECT_EQ (zel::test::pixel (dimmed, 5, 5).getAlpha(), 0);

    clock.advance (125);
    zel::test::tick (*host);
    EXPECT_NEAR (host->getDim(), 0.5f, 1e-5f);

    runFade (host);
    const auto full = zel::test::snapshot (*host);
    EXPECT_EQ (zel::test::pixel (full, 5, 5).getAlpha(), 140);
    EXPECT_EQ (zel::test::pixel (full, 5, 5).getRed(), 0);
}

TEST_F (ModalDialogTest, SecondDialogContinuesTheBackdropAndHandsItBack)
{
    auto* first = open (parent);
    auto* firstHost = hostOf (first);
    runFade (firstHost);
    // Saved now, because opening the second dialog replaces finish.
    auto finishFirst = finish;

    auto* second = open (parent);
    auto* secondHost = hostOf (second);
    // Only the topmost host draws the backdrop.
    EXPECT_FALSE (firstHost->drawsTheBackdrop());
    EXPECT_TRUE (secondHost->drawsTheBackdrop());
    // Starts from the level shown, not from zero.
    EXPECT_EQ (secondHost->getDim(), 1.0f);

    runFade (secondHost);
    // 100 ms into the second dialog's closing fade, the backdrop has passed back to the first host
    // at full level while the second's own level has dropped below 1.
    finish (1);
    clock.advance (100);
    zel::test::tick (*secondHost);
    const auto levelAtHandOver = secondHost->getDim();
    EXPECT_TRUE (firstHost->drawsTheBackdrop());
    EXPECT_FALSE (secondHost->drawsTheBackdrop());
    EXPECT_EQ (firstHost->getDim(), 1.0f);
    EXPECT_LT (levelAtHandOver, 1.0f);

    runFade (secondHost);
    // The second host deletes itself when its fade ends; the first remains until finishFirst and
    // the fixture's destructor deal with it.
    EXPECT_EQ (parent.getNumChildComponents(), 1);
    finishFirst (0);
}

TEST_F (ModalDialogTest, ADialogOpenedFromAResultTakesTheBackdropWithoutAGap)
{
    auto* first = open (parent);
    runFade (hostOf (first));
    auto* firstHost = hostOf (first);

    // The closing dialog keeps drawing while nobody else does.
    finish (1);
    EXPECT_TRUE (firstHost->drawsTheBackdrop());
    // 50 ms into the closing fade the level is still above 0.8, so a dialog opened now has a
    // visible level to carry on from.
    clock.advance (50);
    zel::test::tick (*firstHost);
    const auto shown = firstHost->getDim();
    EXPECT_GT (shown, 0.8f);

    auto* second = open (parent);
    EXPECT_FALSE (firstHost->drawsTheBackdrop());
    EXPECT_TRUE (hostOf (second)->drawsTheBackdrop());
    // The new host starts at exactly the closing host's current level, so the backdrop never drops
    // to zero between the two dialogs.
    EXPECT_EQ (hostOf (second)->getDim(), shown);
    finish (0);
}

TEST_F (ModalDialogTest, NothingIsShownOrReportedWithoutAParentOrAContent)
{
    bool called = false;
    // Three calls that must do nothing: a null parent, an empty factory, and a factory that
    // returns null. None of them may run either callback or add a child.
    QunDialog::showModal<BareContent> (
        nullptr, [] { return new BareContent(); }, {}, [&] (BareContent*, int) { called = true; });
    QunDialog::showModal<BareContent> (&parent, {}, {}, [&] (BareContent*, int) { called = true; });
    QunDialog::showModal<BareContent> (
        &parent, [] { return nullptr; },
        [&] (BareContent*, juce::Component*, std::function<void (int)>) { called = true; },
        [&] (BareContent*, int) { called = true; });
    EXPECT_FALSE (called);
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST_F (ModalDialogTest, AParentThatGoesAwayLeavesNoResultAndNoLeak)
{
    // A plain Component owner is not a DialogParent, so it hears no pushes or pops.
    auto owner = std::make_unique<juce::Component>();
    owner->setSize (300, 200);
    auto* content = open (*owner);
    juce::Component::SafePointer<juce::Component> host (hostOf (content));

    // Gone before finishing: nothing happens (the host is no longer anyone's child to remove).
    owner.reset();
    finish (1);
    EXPECT_TRUE (results.empty());
    // The orphaned host is not deleted by finish, so the test deletes it itself.
    delete host.getComponent();

    // Gone during the closing fade: the host still deletes itself.
    owner = std::make_unique<juce::Component>();
    content = open (*owner);
    host = hostOf (content);
    finish (1);
    EXPECT_EQ (results, std::vector<int> { 1 });
    // The owner is destroyed mid-fade, and runFade must still leave the host deleted.
    owner.reset();
    runFade (dynamic_cast<ModalTransitionHost*> (host.getComponent()));
    EXPECT_EQ (host.getComponent(), nullptr);
}

TEST_F (ModalDialogTest, AnotherParentHearsNothingAndBehavesTheSame)
{
    // A parent that is not a DialogParent gets the same layout, result and clean-up, and the
    // recording parent hears nothing.
    juce::Component plain;
    plain.setSize (704, 304);
    auto* content = open (plain);
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (32, -40, 640, 384));
    finish (1);
    runFade (hostOf (content));
    EXPECT_EQ (plain.getNumChildComponents(), 0);
    EXPECT_EQ (results, std::vector<int> { 1 });
    EXPECT_TRUE (parent.pushed.empty());
}
} // namespace
