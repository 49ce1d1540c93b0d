#include "ui/widgets/KeyboardClaim.h"

#include <algorithm>
#include <vector>

namespace Quenor::ui
{
namespace
{
constexpr int tickMs = 40;
// The field's own window asks for the keys until it has had them once, for this long at most from
// its first request that could be made (a window manager maps a new window in its own time), so it
// never takes them from a window the user has gone to meanwhile.
constexpr juce::uint32 floatingAskMs = 1000;
// How long a host has to act on the keys given back before its answer is looked at.
constexpr int hostAnswerMs = 150;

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

    void noteAsked (juce::uint32 now)
    {
        if (! asked)
            firstAskMs = now;
        asked = true;
    }

    bool isStillAsking (juce::uint32 now) const { return ! asked || now - firstAskMs < floatingAskMs; }

    bool heldKeys = false;

private:
    juce::Component::SafePointer<juce::Component> field;
    juce::Component::SafePointer<juce::Component> originalParent;
    juce::Rectangle<int> originalBounds;
    int originalIndex = -1;
    juce::Component holder;
    juce::Image backdrop;
    bool asked = false;
    juce::uint32 firstAskMs = 0;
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
            if (! mayGiveBackKeys (embeddedPeerNow, embedded))
                return;

            Quenor::platform::returnKeyboardInput (giveBackTo, embedded);

            // A host that hands the keys straight back to its embedded window when asked to take
            // them (an XEmbed host that holds it as focused) gets them on its top-level instead.
            juce::Timer::callAfterDelay (hostAnswerMs,
                                         [embeddedPeerNow, embedded, giveBackTo]
                                         {
                                             if (mayGiveBackKeys (embeddedPeerNow, embedded))
                                                 Quenor::platform::returnKeyboardInput (
                                                     giveBackTo, embedded,
                                                     Quenor::platform::KeyboardReturnStyle::topLevelOnly);
                                         });
        });
}

bool KeyboardClaim::mayGiveBackKeys (juce::ComponentPeer* peer, void* window)
{
    const auto& live = liveClaims();
    return juce::ComponentPeer::isValidPeer (peer) && peer->getNativeHandle() == window
        && std::none_of (live.begin(), live.end(),
                         [window] (const KeyboardClaim* other) { return other->embeddedWindow == window; });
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
    auto* window = activeWindow();
    const auto now = nowMs();
    windowSystemAsked = Quenor::platform::canTakeKeyboardInput (window);
    const auto previous = Quenor::platform::claimKeyboardInput (window);

    if (! claimedWindowSystem)
    {
        returnTo = previous;
        claimedWindowSystem = true;
    }

    if (floating != nullptr && windowSystemAsked)
        floating->noteAsked (now);

    refusal.restart (now);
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

    const auto now = nowMs();
    const bool windowHasKeys = Quenor::platform::hasKeyboardInput (activeWindow());

    if (windowHasKeys)
        keepFocusOnTarget();

    if (floating != nullptr)
    {
        if (windowHasKeys)
            floating->heldKeys = true;
        else if (! floating->heldKeys && floating->isStillAsking (now))
            claimWindowSystem();
        return;
    }

    // A window that was not yet shown could not be given the keys: it asks once it is.
    if (! windowSystemAsked)
    {
        claimWindowSystem();
        return;
    }

    // A menu or window that closed with the keys let them fall back to the root, where they reach
    // nobody: that is no refusal by the host, so ask again.
    if (! windowHasKeys && Quenor::platform::keyboardInputIsNowhere())
    {
        claimWindowSystem();
        return;
    }

    // Only a text field moves into a window of its own.
    const bool hostHasKeys = ! windowHasKeys && Quenor::platform::hostHasKeyboardInput (embeddedWindow);
    if (refusal.hostKeepsTheKeys (now, windowHasKeys, hostHasKeys)
        && dynamic_cast<juce::TextEditor*> (target.getComponent()) != nullptr)
        moveIntoOwnWindow();
}
} // namespace Quenor::ui
