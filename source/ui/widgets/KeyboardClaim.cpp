#include "ui/widgets/KeyboardClaim.h"

#include <algorithm>
#include <vector>

namespace Quenor::ui
{
namespace
{
constexpr int tickMs = 40;
// A window manager maps a new window in its own time: the field's own window asks for the keys
// until it has had them once, for this long at most, so it never takes them from a window the
// user has gone to meanwhile.
constexpr juce::uint32 floatingAskMs = 1000;

std::vector<KeyboardClaim*>& liveClaims()
{
    static std::vector<KeyboardClaim*> claims;
    return claims;
}

juce::uint32 nowMs()
{
    return juce::Time::getMillisecondCounter();
}
} // namespace

/** The borderless top-level window a text field moves into: at the field's place and scale on the
    screen, showing what lies under the field behind it; the field goes back to its place, in its
    place among its siblings, when the window closes. */
class KeyboardClaim::FloatingWindow : public juce::Component
{
public:
    FloatingWindow (juce::Component& fieldToHold, void* ownerWindow)
        : field (&fieldToHold)
        , originalParent (fieldToHold.getParentComponent())
        , originalBounds (fieldToHold.getBounds())
        , createdMs (nowMs())
    {
        if (auto* parent = originalParent.getComponent())
            originalIndex = parent->getIndexOfChildComponent (&fieldToHold);

        const auto screenArea = fieldToHold.getScreenBounds();
        const auto scale = juce::Component::getApproximateScaleFactorForComponent (&fieldToHold);
        auto* top = fieldToHold.getTopLevelComponent();
        backdrop =
            top->createComponentSnapshot (top->getLocalArea (&fieldToHold, fieldToHold.getLocalBounds()), true, scale);

        setLookAndFeel (&fieldToHold.getLookAndFeel());
        setOpaque (true);
        addAndMakeVisible (holder);
        holder.addAndMakeVisible (fieldToHold);
        fieldToHold.setTopLeftPosition (0, 0);
        holder.setSize (fieldToHold.getWidth(), fieldToHold.getHeight());
        holder.setTransform (juce::AffineTransform::scale (scale));

        setBounds (screenArea);
        // No title bar and not temporary: a borderless window that the window manager manages.
        addToDesktop (0);
        if (auto* peer = getPeer())
            Quenor::platform::makeTransientFor (peer->getNativeHandle(), ownerWindow);
        setVisible (true);
        toFront (true);
    }

    ~FloatingWindow() override
    {
        if (auto* f = field.getComponent())
        {
            if (auto* parent = originalParent.getComponent())
            {
                parent->addChildComponent (f, originalIndex);
                f->setBounds (originalBounds);
                f->setVisible (true);
            }
            else
            {
                holder.removeChildComponent (f);
            }
        }

        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.drawImage (backdrop, getLocalBounds().toFloat()); }

    bool isStillAsking() const { return nowMs() - createdMs < floatingAskMs; }

    bool heldKeys = false;

private:
    juce::Component::SafePointer<juce::Component> field;
    juce::Component::SafePointer<juce::Component> originalParent;
    juce::Rectangle<int> originalBounds;
    int originalIndex = -1;
    juce::Component holder;
    juce::Image backdrop;
    juce::uint32 createdMs = 0;
};

KeyboardClaim::KeyboardClaim (juce::Component& targetToKeep, juce::Component& scopeToKeep)
    : target (&targetToKeep)
    , scope (&scopeToKeep)
{
    liveClaims().push_back (this);
    embeddedPeer = targetToKeep.getPeer();
    embeddedWindow = embeddedPeer != nullptr ? embeddedPeer->getNativeHandle() : nullptr;

    if (Quenor::platform::hasWindowSystem() && embeddedWindow != nullptr)
    {
        claimWindowSystem();
        juce::Desktop::getInstance().addFocusChangeListener (this);
        targetToKeep.addMouseListener (this, true);
        startTimer (tickMs);
    }

    // JUCE takes the focus only for a window that has the window system's keys: asked first.
    if (targetToKeep.isShowing())
        targetToKeep.grabKeyboardFocus();
}

KeyboardClaim::~KeyboardClaim()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    if (auto* t = target.getComponent())
        t->removeMouseListener (this);

    auto& claims = liveClaims();
    claims.erase (std::remove (claims.begin(), claims.end(), this), claims.end());

    // A field in a window of its own goes back to its place first.
    floating.reset();

    if (! claimedWindowSystem)
        return;

    // The keys go back once JUCE has finished its own focus moves of the closing (a removed field
    // hands its focus to its parent, which takes the window system's focus again), and only when no
    // other claim of this window (a dialog opened over this one) holds them by then.
    auto* embedded = embeddedWindow;
    const auto giveBackTo = returnTo;

    juce::MessageManager::callAsync (
        [embeddedPeerNow = embeddedPeer, embedded, giveBackTo]
        {
            const bool embeddedStillThere =
                juce::ComponentPeer::isValidPeer (embeddedPeerNow) && embeddedPeerNow->getNativeHandle() == embedded;
            const auto& live = liveClaims();
            const bool otherClaimHere =
                std::any_of (live.begin(), live.end(),
                             [embedded] (const KeyboardClaim* other) { return other->embeddedWindow == embedded; });

            if (embeddedStillThere && ! otherClaimHere)
                Quenor::platform::returnKeyboardInput (giveBackTo, embedded);
        });
}

bool KeyboardClaim::isNewestInItsWindow() const
{
    const auto& claims = liveClaims();
    for (auto it = claims.rbegin(); it != claims.rend(); ++it)
        if ((*it)->embeddedWindow == embeddedWindow)
            return *it == this;
    return false;
}

bool KeyboardClaim::canAct() const
{
    const auto* t = target.getComponent();
    return t != nullptr && scope != nullptr && t->isShowing() && t->isEnabled() && isNewestInItsWindow();
}

void* KeyboardClaim::activeWindow() const
{
    if (floating != nullptr)
        if (auto* peer = floating->getPeer())
            return peer->getNativeHandle();

    return embeddedWindow;
}

void KeyboardClaim::claimWindowSystem()
{
    const auto previous = Quenor::platform::claimKeyboardInput (activeWindow());

    if (! claimedWindowSystem)
    {
        returnTo = previous;
        claimedWindowSystem = true;
    }

    lastClaimMs = nowMs();
    refusalChecked = false;
}

void KeyboardClaim::keepFocusOnTarget()
{
    if (! canAct() || ! Quenor::platform::hasKeyboardInput (activeWindow()))
        return;

    auto* t = target.getComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused == t || t->isParentOf (focused))
        return;

    if (focused != nullptr && focused != scope.getComponent() && scope->isParentOf (focused))
        return;

    t->grabKeyboardFocus();
}

void KeyboardClaim::moveIntoOwnWindow()
{
    auto* t = target.getComponent();
    floating = std::make_unique<FloatingWindow> (*t, embeddedWindow);
    claimWindowSystem();
    t->grabKeyboardFocus();
}

void KeyboardClaim::globalFocusChanged (juce::Component*)
{
    keepFocusOnTarget();
}

void KeyboardClaim::mouseDown (const juce::MouseEvent&)
{
    // The window manager has just passed the focus through the host's window: ask again.
    if (canAct())
        claimWindowSystem();
}

void KeyboardClaim::timerCallback()
{
    if (! canAct())
        return;

    const auto elapsed = nowMs() - lastClaimMs;

    if (Quenor::platform::hasKeyboardInput (activeWindow()))
    {
        if (floating != nullptr)
            floating->heldKeys = true;
        if (elapsed >= (juce::uint32) refusalCheckMs)
            refusalChecked = true;
        keepFocusOnTarget();
        return;
    }

    if (floating != nullptr)
    {
        if (! floating->heldKeys && floating->isStillAsking())
            claimWindowSystem();
        return;
    }

    if (refusalChecked || elapsed < (juce::uint32) refusalCheckMs)
        return;

    refusalChecked = true;

    // The host's own window has kept the keys since the claim: a text field takes a window of its
    // own. Keys that went to another program entirely mean the user has gone there.
    if (dynamic_cast<juce::TextEditor*> (target.getComponent()) != nullptr
        && Quenor::platform::hostHasKeyboardInput (embeddedWindow))
        moveIntoOwnWindow();
}
} // namespace Quenor::ui
