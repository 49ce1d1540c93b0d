// Transport snapshot and output meters of ZELAudioProcessor: written by the audio thread.

#include "processor/ZELAudioProcessor.h"

#include "dsp/DspMath.h"
#include "engine/DelayTiming.h"

// Works out the delay period and where the host position falls inside it. The position starts from
// the previous block's prediction. It is replaced by the host's sample time, or failing that by
// its finite time in seconds, when the play head provides them. The tempo is kept from earlier
// blocks unless the host reports a finite value above 1.
void ZELAudioProcessor::updateTransportSnapshot (int numSamples, double sampleRate)
{
    using Snapshot = zel::EngineParameterSnapshot;
    const auto& engineSnapshot = engine.getParameterSnapshot();

    const double rate = juce::jmax (sampleRate, 1.0);
    double position = transport.predictedTimeSec;
    bool ppqValid = false;
    double ppq = 0.0;
    bool playing = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto info = hostPlayHead->getPosition())
        {
            if (const auto bpm = info->getBpm(); bpm && std::isfinite (*bpm) && *bpm > 1.0)
                transport.hostBpm = *bpm;

            if (const auto quarters = info->getPpqPosition(); quarters && std::isfinite (*quarters))
            {
                ppqValid = true;
                ppq = *quarters;
            }

            playing = info->getIsPlaying();

            if (const auto samples = info->getTimeInSamples())
                position = (double) *samples / rate;
            else if (const auto seconds = info->getTimeInSeconds(); seconds && std::isfinite (*seconds))
                position = *seconds;
        }
    }

    const bool sync = engineSnapshot[Snapshot::syncOn] > 0.5f;
    const int note = zel::noteIndexFromValue (engineSnapshot[Snapshot::note]);

    // Synced, the period is 60000 / hostBpm ms per beat times the note's noteBeats entry: at 120
    // BPM and 0.5 beats that is 250 ms. Unsynced, it is the time parameter in ms. Either way it is
    // then held to 1..8000 ms.
    double period =
        sync ? 60000.0 / transport.hostBpm * zel::noteBeats[(size_t) note] : (double) engineSnapshot[Snapshot::timeMs];
    period = juce::jlimit (1.0, 8000.0, period);

    // A type value that rounds to 2 narrows the period further to 30..250 ms.
    if ((int) zel::roundHalfAway (engineSnapshot[Snapshot::type]) == 2)
        period = juce::jlimit (30.0, 250.0, period); // the Slap type's range

    // Mono outputs publish a delay of 0.
    currentDelayMs.store (getTotalNumOutputChannels() < 2 ? 0.0f : (float) period, std::memory_order_relaxed);

    // When synced with a valid ppq, the position comes from beats at the host tempo: ppq 3 at 120
    // BPM is 1500 ms, which against a 1000 ms period gives phase 0.5.
    const double positionMs = sync && ppqValid ? ppq * 60000.0 / transport.hostBpm : position * 1000.0;
    const double cycles = positionMs / period;
    double phase = cycles - std::floor (cycles);

    if (! (phase >= 0.0 && phase < 1.0))
        phase = 0.0; // rounding at a period boundary, or a position the host got wrong

    // The last field is 250 ms, or three blocks when that is longer: 4096 samples at 48 kHz gives
    // 3 x 85.3 = 256 ms.
    transport.publish ({ playing, period, phase, juce::Time::getMillisecondCounter(),
                         juce::jmax (250.0, 3.0 * numSamples * 1000.0 / rate) });

    // Predicts the next block's start while playing; stopping resets the prediction to 0.
    transport.predictedTimeSec = playing ? position + numSamples / rate : 0.0;
}

void ZELAudioProcessor::updateOutputMeters (int numSamples, int numChannels, const juce::AudioBuffer<float>& buffer)
{
    std::array<float, 2> peaks { 0.0f, 0.0f };

    // Only the first two channels are measured; an empty block reads as 0.
    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
        peaks[(size_t) ch] = numSamples > 0 ? buffer.getMagnitude (ch, 0, numSamples) : 0.0f;

    publishOutputLevels (numChannels, peaks);
}

void ZELAudioProcessor::publishOutputLevels (int numChannels, const std::array<float, 2>& peaks)
{
    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
    {
        const float peak = peaks[(size_t) ch];
        // Peaks at or below 1e-12 read as -100 dB. The counter below is incremented once per
        // publication, after all the levels are stored.
        outputMeters.levelDb[ch].store (peak <= 1.0e-12f ? -100.0f : zel::dbFromGain (peak));
    }

    outputMeters.updateCount.fetch_add (1);
}
