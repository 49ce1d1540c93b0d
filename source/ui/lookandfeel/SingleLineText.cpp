/*
 * Reorders mixed-direction text for drawing and shortens it to a width. visualOrder gives each
 * character a reduced bidirectional class, then runs three passes in turn (weak types, bracket
 * pairs, neutrals), each reading the previous pass's result. It then groups characters into
 * clusters with levels and reverses runs from the highest level down. fitToWidth binary-searches
 * the longest start that fits with an ellipsis, drawSingleLineText chains it with visualOrder, and
 * SingleLineText keeps that chain's result between paints.
 */
#include "ui/lookandfeel/SingleLineText.h"

#include <algorithm>
#include <vector>

namespace zel
{
namespace
{
using juce::juce_wchar;

/** Bidirectional classes, merged where this left-to-right-only use needs no difference. */
enum class Bidi : unsigned char
{
    left,
    right,
    number,
    separator, // between two numbers it joins them: 1.5, 3,000, 1/2
    terminator, // beside a number it belongs to it: 50%, $20
    neutral,
    mark // a combining mark: takes the class of its letter
};

constexpr bool within (juce_wchar c, juce_wchar low, juce_wchar high) noexcept
{
    return c >= low && c <= high;
}

bool isMark (juce_wchar c) noexcept
{
    // Covers combining diacritics, Hebrew and Arabic points and variation selectors; any other
    // combining character falls through to the later tests in classOf.
    return within (c, 0x300, 0x36f) || within (c, 0x483, 0x489) || within (c, 0x591, 0x5bd) || c == 0x5bf
        || within (c, 0x5c1, 0x5c2) || within (c, 0x5c4, 0x5c5) || c == 0x5c7 || within (c, 0x610, 0x61a)
        || within (c, 0x64b, 0x65f) || c == 0x670 || within (c, 0x6d6, 0x6dc) || within (c, 0x6df, 0x6e4)
        || within (c, 0x6e7, 0x6e8) || within (c, 0x6ea, 0x6ed) || within (c, 0x1ab0, 0x1aff)
        || within (c, 0x1dc0, 0x1dff) || within (c, 0x20d0, 0x20ff) || within (c, 0xfe00, 0xfe0f)
        || within (c, 0xfe20, 0xfe2f);
}

constexpr juce_wchar leftToRightMark = 0x200e, rightToLeftMark = 0x200f;

bool isRightToLeftLetter (juce_wchar c) noexcept
{
    // The right-to-left mark counts as a right-to-left letter, so it steers neutrals as one would.
    return c == rightToLeftMark || within (c, 0x590, 0x8ff) || within (c, 0xfb1d, 0xfdff) || within (c, 0xfe70, 0xfeff)
        || within (c, 0x10800, 0x10fff) || within (c, 0x1e800, 0x1efff);
}

Bidi classOf (juce_wchar c) noexcept
{
    // Order matters: digits first, then marks, so a point inside the right-to-left block (0x591 to
    // 0x5bd) is a mark, not a letter.
    if (within (c, '0', '9') || within (c, 0x660, 0x669) || within (c, 0x6f0, 0x6f9))
        return Bidi::number;
    if (isMark (c))
        return Bidi::mark;
    if (isRightToLeftLetter (c))
        return Bidi::right;
    // Tested before terminators and neutrals, so 0xa0 is a separator even though the neutral range
    // below also holds it; 0xa2 to 0xa5, 0xb0 and 0xb1 are likewise caught as terminators first.
    if (c == '.' || c == ',' || c == ':' || c == '/' || c == '+' || c == '-' || c == 0xa0)
        return Bidi::separator;
    if (c == '#' || c == '$' || c == '%' || within (c, 0xa2, 0xa5) || c == 0xb0 || c == 0xb1
        || within (c, 0x2030, 0x2034) || within (c, 0x20a0, 0x20cf))
        return Bidi::terminator;
    // U+200E is cut out of the punctuation block so that the left-to-right mark falls through to
    // left and stays strong.
    if ((c < 0x80 && ! juce::CharacterFunctions::isLetterOrDigit (c)) || within (c, 0xa0, 0xbf) || c == 0xd7
        || c == 0xf7 || (within (c, 0x2000, 0x206f) && c != leftToRightMark) || within (c, 0x2190, 0x2bff)
        || within (c, 0x3000, 0x303f) || within (c, 0xfe50, 0xfe6f) || within (c, 0xff01, 0xff0f)
        || within (c, 0xff1a, 0xff20) || within (c, 0xff3b, 0xff40) || within (c, 0xff5b, 0xff65))
        return Bidi::neutral;
    return Bidi::left;
}

juce_wchar mirrored (juce_wchar c) noexcept
{
    constexpr juce_wchar pairs[][2] = { { '(', ')' }, { '[', ']' },   { '{', '}' },
                                        { '<', '>' }, { 0xab, 0xbb }, { 0x2039, 0x203a } };
    // Each pair maps both ways, so '(' gives ')' and ')' gives '('; unlisted characters come back
    // unchanged.
    for (const auto& pair : pairs)
    {
        if (c == pair[0])
            return pair[1];
        if (c == pair[1])
            return pair[0];
    }
    return c;
}

/** For an opening bracket, its closing partner; 0 otherwise. */
juce_wchar closerOf (juce_wchar c) noexcept
{
    // Only these three kinds pair up; angle brackets and guillemets mirror but never pair.
    return c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : 0;
}

bool isStrong (Bidi t) noexcept
{
    return t == Bidi::left || t == Bidi::right;
}

/** Numbers count as right-to-left for the neutrals and brackets around them. */
bool leansRight (Bidi t) noexcept
{
    return t == Bidi::right || t == Bidi::number;
}

/** The direction the closest strong character (or number) before index gives; the line start is
    left-to-right. */
Bidi contextBefore (const std::vector<Bidi>& types, size_t index)
{
    // Scans from index - 1 backwards; for index 0 nothing is checked and the result is left.
    while (index-- > 0)
        if (isStrong (types[index]) || types[index] == Bidi::number)
            return leansRight (types[index]) ? Bidi::right : Bidi::left;

    return Bidi::left;
}

void resolveWeakTypes (std::vector<Bidi>& types)
{
    const auto n = types.size();

    // A mark copies the class of the character before it, which may itself be a copied mark; a
    // mark at the start becomes left.
    for (size_t i = 0; i < n; ++i)
        if (types[i] == Bidi::mark)
            types[i] = i > 0 ? types[i - 1] : Bidi::left;

    // A single separator between two numbers joins them: in "1.5" the dot becomes a number, in
    // "1..5" neither dot does.
    for (size_t i = 1; i + 1 < n; ++i)
        if (types[i] == Bidi::separator && types[i - 1] == Bidi::number && types[i + 1] == Bidi::number)
            types[i] = Bidi::number;

    // A run of terminators touching a number on either side becomes a number, so "50%" and "$20"
    // keep the sign with the digits.
    for (size_t i = 0; i < n;)
    {
        auto end = i;
        while (end < n && types[end] == Bidi::terminator)
            ++end;

        if (end > i && ((i > 0 && types[i - 1] == Bidi::number) || (end < n && types[end] == Bidi::number)))
            std::fill (types.begin() + (long) i, types.begin() + (long) end, Bidi::number);

        // jmax ensures progress when no terminator starts at i.
        i = juce::jmax (end, i + 1);
    }

    // Leftover separators and terminators turn neutral. A number after a left letter, or with no
    // strong letter before it, becomes left, so only numbers following right-to-left text stay
    // numbers.
    auto lastStrong = Bidi::left;
    for (auto& t : types)
    {
        if (t == Bidi::separator || t == Bidi::terminator)
            t = Bidi::neutral;
        else if (isStrong (t))
            lastStrong = t;
        else if (t == Bidi::number && lastStrong == Bidi::left)
            t = Bidi::left; // digits in left-to-right text are just more of it
    }
}

/** Paired brackets take the direction of what they enclose, or of what comes before them when
    they enclose only right-to-left text; brackets around nothing strong stay neutral. */
void resolveBracketPairs (const std::vector<juce_wchar>& chars, std::vector<Bidi>& types)
{
    std::vector<std::pair<size_t, size_t>> pairs;
    std::vector<size_t> open;

    for (size_t i = 0; i < chars.size(); ++i)
    {
        // Letters and numbers can neither open nor close a pair.
        if (types[i] != Bidi::neutral)
            continue;

        // At most 63 open brackets are tracked; an opener past that searches the stack as a
        // closer, matches nothing and stays unpaired.
        if (closerOf (chars[i]) != 0 && open.size() < 63)
        {
            open.push_back (i);
        }
        else
        {
            // A closer matches the nearest open bracket of its kind and drops everything opened
            // after it, so in "( [ )" the square bracket stays unpaired.
            for (auto o = open.size(); o-- > 0;)
            {
                if (closerOf (chars[open[o]]) == chars[i])
                {
                    pairs.emplace_back (open[o], i);
                    open.resize (o);
                    break;
                }
            }
        }
    }

    // Sorted by opening position, so outer pairs resolve first and an inner pair's contextBefore
    // sees the direction already given to its outer opener.
    std::sort (pairs.begin(), pairs.end());

    for (const auto& [first, last] : pairs)
    {
        bool left = false, right = false;
        for (auto i = first + 1; i < last; ++i)
        {
            left = left || types[i] == Bidi::left;
            right = right || leansRight (types[i]);
        }

        if (! left && ! right)
            continue;

        // A left letter anywhere inside makes both brackets left. Otherwise the pair follows what
        // comes before it, so a bracketed right-to-left word after left-to-right text gets left
        // brackets.
        types[first] = types[last] = left ? Bidi::left : contextBefore (types, first);
    }
}

void resolveNeutrals (std::vector<Bidi>& types)
{
    const auto n = types.size();

    for (size_t i = 0; i < n;)
    {
        if (types[i] != Bidi::neutral)
        {
            ++i;
            continue;
        }

        auto end = i;
        while (end < n && types[end] == Bidi::neutral)
            ++end;

        const auto before = i > 0 ? types[i - 1] : Bidi::left;
        const auto after = end < n ? types[end] : Bidi::left;
        // A neutral run turns right only when both neighbours lean right, with numbers counting as
        // right. The line's start and end count as left, so punctuation ending a right-to-left
        // line stays left.
        const auto resolved = leansRight (before) && leansRight (after) ? Bidi::right : Bidi::left;
        std::fill (types.begin() + (long) i, types.begin() + (long) end, resolved);
        i = end;
    }
}
/** True when the last letter of text with a direction is a right-to-left one. */
bool endsRightToLeft (const juce::String& text)
{
    // Walks back from the terminating null to the last character that is a letter.
    for (auto t = text.getCharPointer().findTerminatingNull(); t != text.getCharPointer();)
    {
        const auto type = classOf (*--t);
        if (type == Bidi::left || type == Bidi::right)
            return type == Bidi::right;
    }
    return false;
}
} // namespace

juce::String visualOrder (const juce::String& logicalText)
{
    // Only a right-to-left letter, the right-to-left mark or a left-to-right mark needs reordering
    // or mark removal; other text returns unchanged.
    bool needsWork = false;
    for (auto t = logicalText.getCharPointer(); ! t.isEmpty() && ! needsWork;)
    {
        const auto c = t.getAndAdvance();
        needsWork = isRightToLeftLetter (c) || c == leftToRightMark;
    }

    if (! needsWork)
        return logicalText;

    // Decoded to code points, so each index below is one character.
    std::vector<juce_wchar> chars;
    for (auto t = logicalText.getCharPointer(); ! t.isEmpty();)
        chars.push_back (t.getAndAdvance());

    std::vector<Bidi> types;
    for (const auto c : chars)
        types.push_back (classOf (c));

    resolveWeakTypes (types);
    resolveBracketPairs (chars, types);
    resolveNeutrals (types);

    // Levels: left-to-right 0, right-to-left 1, numbers inside right-to-left text 2. A cluster (a
    // letter and its marks) moves as one.
    struct Cluster
    {
        size_t start, end;
        int level;
    };
    std::vector<Cluster> clusters;
    for (size_t i = 0; i < chars.size(); ++i)
    {
        // A mark joins the previous cluster instead of getting its own level, so it stays after
        // its letter when the run reverses. A mark at index 0 starts its own cluster.
        if (i > 0 && isMark (chars[i]))
        {
            clusters.back().end = i + 1;
            continue;
        }

        const auto level = types[i] == Bidi::right ? 1 : types[i] == Bidi::number ? 2 : 0;
        clusters.push_back ({ i, i + 1, level });
    }

    // Runs at level 2 and above reverse first, then runs at level 1 and above. Numbers are thus
    // reversed twice and keep their digit order: levels 1 2 2 1 for R 1 2 S become R 2 1 S, then S
    // 1 2 R.
    for (int level = 2; level >= 1; --level)
    {
        for (auto run = clusters.begin(); run != clusters.end();)
        {
            if (run->level < level)
            {
                ++run;
                continue;
            }

            auto end = std::find_if (run, clusters.end(), [level] (const Cluster& c) { return c.level < level; });
            std::reverse (run, end);
            run = end;
        }
    }

    std::vector<juce_wchar> shown;
    shown.reserve (chars.size() + 1);
    for (const auto& cluster : clusters)
        for (auto i = cluster.start; i < cluster.end; ++i)
            if (chars[i] != leftToRightMark && chars[i] != rightToLeftMark) // they steer, they do not show
                shown.push_back (cluster.level == 1 ? mirrored (chars[i]) : chars[i]);

    // Terminator for CharPointer_UTF32, for which the reserve left one slot.
    shown.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (shown.data()));
}

juce::String fitToWidth (const juce::Font& font, const juce::String& text, const juce::String& keptEnd, float maxWidth)
{
    // The whole text fits, so no search is needed.
    if (font.getStringWidthFloat (text) + font.getStringWidthFloat (keptEnd) <= maxWidth)
        return keptEnd.isEmpty() ? text : text + keptEnd;

    const juce::String ellipsis ("...");
    // trimEnd keeps a cut at a space from leaving a gap before the ellipsis.
    const auto shortened = [&] (int length) { return text.substring (0, length).trimEnd() + ellipsis; };
    const auto fits = [&] (int length) { return font.getStringWidthFloat (shortened (length) + keptEnd) <= maxWidth; };

    // The longest start that fits: widths grow with the length, so halve the range between one
    // that fits (or none) and one that does not.
    int fitting = 0, tooLong = text.length();
    // Invariant: fitting fits (or is 0) and tooLong does not. Length 10 tries 5, then 7 or 2, and
    // stops at tooLong == fitting + 1. Length 0 is never tested, so "..." with keptEnd comes back
    // even when it overflows.
    while (tooLong - fitting > 1)
    {
        const auto middle = (fitting + tooLong) / 2;
        (fits (middle) ? fitting : tooLong) = middle;
    }

    // The ellipsis reads on from the text it shortens: after right-to-left letters, right to left.
    const auto head = shortened (fitting);
    // The mark after the dots gives them right-to-left letters on both sides, so resolveNeutrals
    // makes them right and they move with the reversed run.
    return endsRightToLeft (head) ? head + juce::String::charToString (rightToLeftMark) + keptEnd : head + keptEnd;
}

void drawSingleLineText (juce::Graphics& g, const juce::String& text, const juce::String& keptEnd,
                         juce::Rectangle<float> area, juce::Justification justification)
{
    // Fitting works on the logical text before reordering, so the ellipsis cuts the logical end;
    // drawText's own ellipsis flag handles what still overflows.
    g.drawText (visualOrder (fitToWidth (g.getCurrentFont(), text, keptEnd, area.getWidth())), area, justification,
                true);
}

void SingleLineText::draw (juce::Graphics& g, const juce::String& newText, const juce::String& newKeptEnd,
                           juce::Rectangle<float> area, juce::Justification justification)
{
    const auto& currentFont = g.getCurrentFont();

    // Any change of text, end, width or font refits; otherwise the stored shown string is drawn
    // again. width starts at -1, so the first call always computes.
    if (newText != text || newKeptEnd != keptEnd || area.getWidth() != width || currentFont != font)
    {
        text = newText;
        keptEnd = newKeptEnd;
        width = area.getWidth();
        font = currentFont;
        shown = visualOrder (fitToWidth (font, text, keptEnd, width));
    }

    g.drawText (shown, area, justification, true);
}
} // namespace zel
