/*
 * Checks the processor's host-facing behaviour: its identity answers, which bus layouts it
 * accepts, the migration markers on its parameter tree, the one-time fill of the inactive slot on
 * first prepare, state save and restore including corrupt chunks, change notification across
 * release, and delay reporting per output layout. Most tests build a ProcessorHarness, set
 * parameters through it and then call processor methods directly. Some effects land only on a
 * later message-loop tick, so those tests run the loop before checking.
 */
#include "parameters/ParameterIds.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::ProcessorHarness;

// Builds a layout with exactly one input and one output bus, the only shape the layout cases ask
// about.
juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

TEST (Processor, AnswersTheHostsIdentityQuestions)
{
    ZELAudioProcessor processor;
    EXPECT_EQ (processor.getName(), juce::String ("ZEL"));
    EXPECT_TRUE (std::isinf (processor.getTailLengthSeconds()));
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String ("Default"));
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
}

TEST (Processor, AcceptsOnlyTheThreeBusLayouts)
{
    ZELAudioProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();
    const auto threeChannels = juce::AudioChannelSet::createLCR();

    // Only mono to mono, mono to stereo and stereo to stereo pass, so stereo never folds down to
    // mono, and a disabled or three-channel bus on either side is refused.
    const std::tuple<juce::AudioChannelSet, juce::AudioChannelSet, bool> cases[] {
        { mono, mono, true },
        { mono, stereo, true },
        { stereo, stereo, true },
        { stereo, mono, false },
        { mono, disabled, false },
        { disabled, stereo, false },
        { threeChannels, stereo, false },
        { stereo, threeChannels, false },
    };

    for (const auto& [in, out, accepted] : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (makeLayout (in, out)), accepted)
            << in.getDescription() << " -> " << out.getDescription();
}

TEST (Processor, StampsBothMigrationMarkersOnTheLiveTree)
{
    ZELAudioProcessor processor;
    // Both markers read 1 on a freshly constructed processor, before any prepare or restore.
    EXPECT_EQ ((int) processor.parameters.state.getProperty ("filterOffSentinelsVersion"), 1);
    EXPECT_EQ ((int) processor.parameters.state.getProperty ("zelDampDirectionVersion"), 1);
}

TEST (Processor, FirstPrepareFillsTheInactiveSlotOnce)
{
    ProcessorHarness h;
    // The harness has already prepared once, so slot index 1 must already hold captured state.
    auto& slotB = h.processor.slotStore.slots[1];
    ASSERT_FALSE (slotB.blob.isEmpty());

    const auto xml = juce::AudioProcessor::getXmlFromBinary (slotB.blob.getData(), (int) slotB.blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("ZELParamsV2"));
    // One child per slot parameter; the loop below shows bypass is not among what a slot stores.
    EXPECT_EQ (xml->getNumChildElements(), zel::ids::numSlotParameters);

    for (auto* child : xml->getChildIterator())
        EXPECT_NE (child->getStringAttribute ("id"), juce::String (zel::ids::bypassOn));

    for (auto& slot : h.processor.slotStore.slots)
        EXPECT_EQ (slot.presetKey, juce::String ("Factory/Default"));

    // A second prepare captures nothing again.
    slotB.blob.setSize (3);
    h.processor.prepareToPlay (44100.0, 256);
    // Shrinking the blob to 3 bytes marks it; the size surviving the second prepare shows the slot
    // was not written again.
    EXPECT_EQ (slotB.blob.getSize(), 3u);
}

TEST (Processor, SpreadDefaultFollowsTheOutputLayoutOnTheNextTick)
{
    // Although 55 ms is set, one output brings the spread back to 0 and two outputs to 10.
    for (const auto& [outputs, expectedSpread] : { std::pair { 1, 0.0f }, std::pair { 2, 10.0f } })
    {
        ProcessorHarness h (48000.0, 512, 1, outputs);
        h.set (zel::ids::delaySpreadMs, 55.0f);
        const auto* spread = h.processor.parameters.getRawParameterValue (zel::ids::delaySpreadMs);
        // The structured binding is copied into e because C++17 lambdas cannot capture a binding
        // directly; the loop polls because the change is deferred.
        zel::test::runMessageLoopUntil ([&, e = expectedSpread] { return spread->load() == e; });
        EXPECT_FLOAT_EQ (spread->load(), expectedSpread) << outputs << " outputs";
    }
}

TEST (Processor, RestoredStateIsNeverOverwrittenByTheFirstPrepare)
{
    ProcessorHarness source;
    source.set (zel::ids::delaySpreadMs, -40.0f);
    source.set (zel::ids::delayTimeMs, 777.0f);
    juce::MemoryBlock chunk;
    source.processor.getStateInformation (chunk);

    ZELAudioProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // Slot B is copied right after the restore so the later prepare can be shown to leave it
    // alone.
    const auto restoredSlotB = restored.slotStore.slots[1].blob;
    EXPECT_TRUE (restored.slotStore.slotsInitialised); // no first-prepare fill follows a restore
    restored.setRateAndBufferSizeDetails (48000.0, 512);
    restored.prepareToPlay (48000.0, 512);
    // Running the loop for 100 ms gives any deferred layout-driven spread default time to fire;
    // the -40 must survive it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue (zel::ids::delaySpreadMs)->load(), -40.0f);
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue (zel::ids::delayTimeMs)->load(), 777.0f);
    EXPECT_EQ (restored.slotStore.slots[1].blob, restoredSlotB);
}

TEST (Processor, StateRoundTripsAndIgnoresCorruptChunks)
{
    ProcessorHarness source;
    // The settings include bypass, which the chunk carries even though slots leave it out.
    const std::pair<const char*, float> settings[] {
        { zel::ids::delayFeedback, 120.0f }, { zel::ids::delayType, 9.0f },    { zel::ids::reverbDecay, 7.5f },
        { zel::ids::delayWetLpf, 3000.0f },  { zel::ids::outputGain, -3.25f }, { zel::ids::bypassOn, 1.0f },
    };

    for (const auto& [id, value] : settings)
        source.set (id, value);

    juce::MemoryBlock chunk;
    source.processor.getStateInformation (chunk);

    ZELAudioProcessor copy;
    copy.setStateInformation (chunk.getData(), (int) chunk.getSize());

    // Normalised values of every id in rawValueOrder must match within 1e-6.
    for (const auto* id : zel::ids::rawValueOrder)
        EXPECT_NEAR (copy.parameters.getParameter (id)->getValue(),
                     source.processor.parameters.getParameter (id)->getValue(), 1.0e-6f)
            << id;

    EXPECT_EQ ((int) copy.parameters.state.getProperty ("zelDampDirectionVersion"), 1);

    juce::Random random (42);

    // A fixed seed makes the 200 trials repeat exactly; each cuts the chunk to a length from 0 to
    // its full size and XORs up to four bytes with a non-zero value, and the test passes only if
    // none of this crashes.
    for (int trial = 0; trial < 200; ++trial)
    {
        auto corrupt = chunk;
        const int length = random.nextInt ((int) corrupt.getSize() + 1);

        for (int flips = 0; flips < 4 && length > 0; ++flips)
            static_cast<char*> (corrupt.getData())[random.nextInt (length)] ^= (char) (1 + random.nextInt (255));

        copy.setStateInformation (corrupt.getData(), length);
    }

    // A null pointer with size 0 and a four-byte non-chunk must both be ignored, leaving feedback
    // finite.
    copy.setStateInformation (nullptr, 0);
    copy.setStateInformation ("junk", 4);
    EXPECT_TRUE (std::isfinite (copy.parameters.getParameter (zel::ids::delayFeedback)->getValue()));
}

TEST (Processor, ReleaseKeepsAPendingChangeNotification)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } counter;

    ProcessorHarness h;
    h.processor.addChangeListener (&counter);
    juce::MemoryBlock chunk;
    h.processor.getStateInformation (chunk);
    // Restoring state queues a change notification; release follows before the loop runs, and
    // exactly one callback shows release neither drops it nor adds another.
    h.processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    h.processor.releaseResources();
    zel::test::runMessageLoopUntil ([&] { return counter.changes > 0; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60); // a second change would show
    h.processor.removeChangeListener (&counter);

    EXPECT_EQ (counter.changes, 1);
}

TEST (Processor, ReportsTheDelayPeriodOnlyForStereoOutputs)
{
    ProcessorHarness stereo;
    // Sync off makes the delay time come from delayTimeMs rather than the tempo.
    stereo.set (zel::ids::delaySyncOn, 0.0f);
    stereo.set (zel::ids::delayTimeMs, 300.0f);
    auto block = ProcessorHarness::makeNoise (2, 512, 0.1f);
    stereo.process (block);
    // One processed block is enough for currentDelayMs to report the set 300 ms.
    EXPECT_FLOAT_EQ (stereo.processor.currentDelayMs.load(), 300.0f);

    ProcessorHarness mono (48000.0, 512, 1, 1);
    auto monoBlock = ProcessorHarness::makeNoise (1, 512, 0.1f);
    mono.process (monoBlock);
    // With one output the reported delay stays 0 and the second meter stays at its -100 dB floor.
    EXPECT_FLOAT_EQ (mono.processor.currentDelayMs.load(), 0.0f);
    EXPECT_FLOAT_EQ (mono.processor.outputMeters.levelDb[1].load(), -100.0f);
}
} // namespace
