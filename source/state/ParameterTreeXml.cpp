/*
 * Checks preset XML before it becomes a tree, repairs a tree against the parameter set and
 * migrates stored values. validateStateXml walks the element with a Validation, which only reads.
 * sanitiseState then works on a copy of the tree and writes it back only when every PARAM value
 * parses, so a failure leaves the caller's tree unchanged. parseStrictNumber is the shared gate
 * for numbers in both steps, and the damp migration is guarded by a version property so a second
 * call changes nothing.
 */
#include "state/ParameterTreeXml.h"

#include "parameters/ParameterIds.h"

#include <cmath>

namespace zel
{
namespace
{
bool isDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

/** The plain value a parameter would take for number: clamped, in single precision and on a
    legal step of its range. */
double legalValue (const juce::RangedAudioParameter& parameter, double number)
{
    const auto& range = parameter.getNormalisableRange();
    const auto clamped = juce::jlimit ((double) range.start, (double) range.end, number);
    return (double) range.snapToLegalValue ((float) clamped);
}

// The default is held normalised; it is clamped to 0..1, mapped back to the plain range and
// snapped, giving the value a PARAM gets when a tree lacks it.
double legalDefault (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue());
    return (double) range.snapToLegalValue (range.convertFrom0to1 (normalised));
}

// Walks an element's children without changing them; seen keeps every id met so far with its
// parsed number, across nested STATE levels too.
struct Validation
{
    const juce::AudioProcessorValueTreeState& parameters;
    const std::vector<ExtraParamId>& extraIds;
    const juce::StringArray& skipTags;
    bool viaContainer;
    std::vector<std::pair<juce::String, double>> seen;

    bool isAcceptedId (const juce::String& id) const
    {
        if (parameters.getParameter (id) != nullptr)
            return true;

        for (const auto& extra : extraIds)
            if (extra.id == id)
                return true;

        return false;
    }

    // A PARAM must have no child elements, a non-empty accepted id and a strict number; an id met
    // again passes only with the same number, so 0.5 twice passes while 0.5 then 0.6 fails.
    bool checkParam (const juce::XmlElement& element)
    {
        if (element.getFirstChildElement() != nullptr || ! element.hasAttribute (treeXml::id)
            || ! element.hasAttribute (treeXml::value))
            return false;

        const auto id = element.getStringAttribute (treeXml::id);
        double number = 0.0;

        if (id.isEmpty() || ! isAcceptedId (id)
            || ! parseStrictNumber (element.getStringAttribute (treeXml::value), number))
            return false;

        for (const auto& [seenId, seenNumber] : seen)
            if (seenId == id)
                return seenNumber == number;

        seen.emplace_back (id, number);
        return true;
    }

    // Any child that is not skipped, not a PARAM and not an allowed STATE makes the whole check
    // fail at once.
    bool visit (const juce::XmlElement& parent, int depth)
    {
        for (auto* child : parent.getChildIterator())
        {
            const auto tag = child->getTagName();

            if (skipTags.contains (tag))
                continue;

            // Exactly "PARAM": the repair step only recognises that spelling, so a child it would
            // pass over untouched must not get through here.
            if (tag == treeXml::param)
            {
                if (! checkParam (*child))
                    return false;
            }
            else if (viaContainer && depth <= 1 && tag.equalsIgnoreCase ("STATE"))
            {
                if (! visit (*child, depth + 1))
                    return false;
            }
            else
            {
                return false;
            }
        }

        return true;
    }
};

// Recurses through every node; each one whose id is Reverb Damp gets 100 minus its value, a
// non-finite value counting as 50, so stored 30 becomes 70 and 150 is clamped to 100 and becomes
// 0.
void migrateDampValues (juce::ValueTree node)
{
    if (node.getProperty (treeXml::id).toString() == ids::reverbDamp && node.hasProperty (treeXml::value))
    {
        auto v = (float) node.getProperty (treeXml::value).toString().getDoubleValue();
        v = std::isfinite (v) ? juce::jlimit (0.0f, 100.0f, v) : 50.0f;
        node.setProperty (treeXml::value, 100.0 - (double) v, nullptr);
    }

    for (auto child : node)
        migrateDampValues (child);
}
} // namespace

// The text is walked character by character before getDoubleValue runs: ".5" and "5." pass, "e5"
// has no mantissa digits and "1e" has no exponent digits, so both fail, and "1e400" passes the
// grammar but fails the finite check.
bool parseStrictNumber (const juce::String& text, double& result)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    int digits = 0;

    if (*p == '+' || *p == '-')
        ++p;

    for (; isDigit (*p); ++p)
        ++digits;

    if (*p == '.')
        for (++p; isDigit (*p); ++p)
            ++digits;

    // Digits before and after the point are counted together, so the mantissa needs at least one
    // digit anywhere.
    if (digits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (! isDigit (*p))
            return false;

        while (isDigit (*p))
            ++p;
    }

    // Anything left over, such as the "x" of "0x10", fails.
    if (! p.isEmpty())
        return false;

    const auto number = trimmed.getDoubleValue();

    if (! std::isfinite (number))
        return false;

    result = number;
    return true;
}

// A root named like the state type (any letter case) must hold PARAMs directly; a root from
// containerTags instead allows nested STATE elements.
bool validateStateXml (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& parameters,
                       const std::vector<ExtraParamId>& extraIds, const juce::StringArray& containerTags,
                       const juce::StringArray& skipTags)
{
    const auto tag = root.getTagName();
    const bool isStateRoot = tag.equalsIgnoreCase (parameters.state.getType().toString());

    if (! isStateRoot && ! containerTags.contains (tag))
        return false;

    Validation validation { parameters, extraIds, skipTags, ! isStateRoot, {} };
    return validation.visit (root, 0);
}

// getChildWithProperty looks at children of any type, so an existing child with this id is updated
// whatever its tag.
void setParamValue (juce::ValueTree& tree, const juce::String& id, double value)
{
    auto child = tree.getChildWithProperty (treeXml::id, id);

    if (! child.isValid())
    {
        child = juce::ValueTree (treeXml::param);
        child.setProperty (treeXml::id, id, nullptr);
        tree.appendChild (child, nullptr);
    }

    child.setProperty (treeXml::value, value, nullptr);
}

bool sanitiseState (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters,
                    const juce::StringArray& excludedIds)
{
    if (! tree.isValid() || tree.getType() != parameters.state.getType())
        return false;

    // Work on a copy: a bad number returns false midway, and the caller's tree must stay as it
    // was.
    auto copy = tree.createCopy();
    const juce::Identifier paramType (treeXml::param);
    juce::StringArray met;

    // i advances only when a child stays, since removeChild moves the next child into slot i.
    for (int i = 0; i < copy.getNumChildren();)
    {
        auto child = copy.getChild (i);

        if (child.getType() != paramType)
        {
            ++i;
            continue;
        }

        const auto id = child.getProperty (treeXml::id).toString();
        const auto* parameter = parameters.getParameter (id);

        // The first PARAM of an id wins; later repeats are removed without their values being
        // read.
        if (parameter == nullptr || excludedIds.contains (id) || met.contains (id))
        {
            copy.removeChild (i, nullptr);
            continue;
        }

        double number = 0.0;

        if (! parseStrictNumber (child.getProperty (treeXml::value).toString(), number))
            return false;

        child.setProperty (treeXml::value, legalValue (*parameter, number), nullptr);
        met.add (id);
        ++i;
    }

    // The cast skips parameters without a range; excluded ids are neither kept above nor added
    // here.
    for (auto* p : parameters.processor.getParameters())
        if (const auto* parameter = dynamic_cast<const juce::RangedAudioParameter*> (p))
            if (! excludedIds.contains (parameter->paramID) && ! met.contains (parameter->paramID))
                setParamValue (copy, parameter->paramID, legalDefault (*parameter));

    tree = copy;
    return true;
}

void migrateDampDirection (juce::ValueTree& tree)
{
    // A missing marker reads as 0, so an unmarked tree is migrated once and then marked 1.
    if (! tree.isValid() || (int) tree.getProperty (treeXml::dampDirectionVersion, 0) > 0)
        return;

    migrateDampValues (tree);
    tree.setProperty (treeXml::dampDirectionVersion, 1, nullptr);
}

void migrateFilterOffSentinels (juce::ValueTree& tree)
{
    if (tree.isValid() && ! tree.hasProperty (treeXml::filterOffSentinelsVersion))
        tree.setProperty (treeXml::filterOffSentinelsVersion, 1, nullptr);
}
} // namespace zel
