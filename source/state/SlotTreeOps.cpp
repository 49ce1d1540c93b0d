/*
 * Value-tree edits behind the slot blobs: resetting PARAM values to their defaults, writing a tree
 * in binary XML form, and replacing, adding or removing PARAM children by id. copyParamFromLive
 * and addMissingParam bring single entries from the live tree into a slot tree, and both rest on
 * removeParamsWithId, as stripSlotOnlyEntries does. toBinaryState turns the edited tree into the
 * blob form that the slots store.
 */
#include "state/SlotTreeOps.h"

#include "parameters/ParameterIds.h"
#include "state/ParameterTreeXml.h"

namespace zel::slotTree
{
void setParamsToDefaults (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : tree)
    {
        if (child.hasType (treeXml::param))
        {
            if (auto* p = parameters.getParameter (child.getProperty (treeXml::id).toString()))
            {
                const auto& range = p->getNormalisableRange();
                // The stored default is normalised, so it is clamped to 0..1, converted to the
                // plain range and snapped to a legal value; for example, 0.5 on a linear 0..20
                // range becomes 10.
                const auto value =
                    range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p->getDefaultValue())));
                child.setProperty (treeXml::value, (double) value, nullptr);
            }
        }

        // Recurses into every child, PARAM or not, so nested PARAMs are reached too; a PARAM whose
        // id names no parameter keeps its value.
        setParamsToDefaults (child, parameters);
    }
}

bool toBinaryState (const juce::ValueTree& tree, juce::MemoryBlock& out)
{
    // Cleared first, so every false return leaves out empty.
    out.reset();
    const auto xml = tree.createXml();

    if (xml == nullptr)
        return false;

    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return ! out.isEmpty();
}

void removeParamsWithId (juce::ValueTree& tree, const juce::String& id)
{
    // Walks backwards so that removing child i does not shift the indices still to be visited;
    // only direct children are checked.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);

        if (child.hasType (treeXml::param) && child.getProperty (treeXml::id).toString() == id)
            tree.removeChild (i, nullptr);
    }
}

bool copyParamFromLive (const juce::ValueTree& live, juce::ValueTree& target, const juce::String& id)
{
    // Removal happens even when live lacks the id, so target then ends with no entry of it;
    // otherwise it ends with exactly one.
    removeParamsWithId (target, id);

    for (const auto& child : live)
    {
        if (child.hasType (treeXml::param) && child.getProperty (treeXml::id).toString() == id)
        {
            target.appendChild (child.createCopy(), nullptr);
            return true;
        }
    }

    return false;
}

void addMissingParam (const juce::ValueTree& live, juce::ValueTree& target, const juce::String& id, float value)
{
    // An existing entry keeps its own value.
    for (const auto& child : target)
        if (child.hasType (treeXml::param) && child.getProperty (treeXml::id).toString() == id)
            return;

    // copyParamFromLive appends, so the new entry is the last child and its value is overwritten
    // there; nothing is added when live lacks the id.
    if (copyParamFromLive (live, target, id))
        target.getChild (target.getNumChildren() - 1).setProperty (treeXml::value, (double) value, nullptr);
}

void stripSlotOnlyEntries (juce::ValueTree& tree)
{
    tree.removeProperty (treeXml::isStateA, nullptr);

    for (const auto* id : { ids::bypassOn, "trafoOn", "toneTilt" })
        removeParamsWithId (tree, id);
}
} // namespace zel::slotTree
