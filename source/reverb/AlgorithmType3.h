#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType3Tables.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/DecayFilterLanes.h"
#include "reverb/DoubledDelayLanes.h"
#include "reverb/EarlyTapLanes.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbLfo.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zel
{
/** Algorithm type 3 of the reverb bank: a six-line feedback delay network with a twelve-tap stereo
    early section and a word-length quantiser in the loop, in five variants chosen by the voicing:
    plain; with a modulated late pair; reverse (the sound is recorded in slices that play
    backwards); and gated (an onset opens a gate whose envelope shape follows the diffusion
    control). The early pair comes from the taps, the late pair from the lines.

    Eleven voicings by base program id: 44, 45, 46, 48, 49 and 99 to 103 have their own, any other
    id plays the default (gated) one.

    The algorithm set calls everything on the audio thread; prepare allocates (among it two
    2.6-second slices of four channels), the rest is real-time safe. prepare comes first and is
    followed by setProgram and reset. */
class AlgorithmType3
{
public:
    static constexpr int numLines = type3::numLines;
    static constexpr int numTaps = type3::numTaps;

    /** Sizes every buffer for the rate and seeds the modulation; allocates. */
    void prepare (double newSampleRate);

    /** Loads the voicing of baseId (the default voicing for ids without one) and applies size at
        once. The gate and the slices carry over: only reset clears them. */
    void setProgram (int baseId, float newSize) noexcept;

    /** Retunes the lines and taps to a size factor (lengths follow its square root); without
        immediate the lines glide. The late-pair delays do not follow the size. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Clears all signal state, the onset detector, the gate and the slices; the voicing and the
        lengths stay. */
    void reset() noexcept;

    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    const type3::Voicing& getVoicing() const noexcept { return voicing; }
    float getLineLength (int line) const noexcept { return lines.getCurrentLength ((size_t) line); }
    bool isGateOpen() const noexcept { return gateActive; }
    float getGateGain() const noexcept { return gateGain; }
    int getSliceCapacity() const noexcept { return sliceCapacity; }

private:
    enum class SliceState : std::uint8_t
    {
        idle,
        recording,
        playing
    };

    /** One recorded slice of the four outputs, played back from its end. */
    struct Slice
    {
        std::vector<float> earlyLeft, earlyRight, lateLeft, lateRight;
        SliceState state = SliceState::idle;
        int length = 0;
        int writeCount = 0;
        int playIndex = -1;
        /** The diffusion when recording began: 0 plays flat, 1 swells from silence. */
        float shape = 0.0f;

        void stop() noexcept;
    };

    void detectOnset (float inLeft, float inRight) noexcept;
    AlgorithmOutputs playBackwards (const AlgorithmOutputs& now, float decaySeconds, float diffusion) noexcept;
    float gateTarget (float decaySeconds, float diffusion) noexcept;

    DecayFilterLanes<numLines> decayFilters;
    double sampleRate = 44100.0;
    float size = 1.0f;
    int sliceCapacity = 1;
    /** Until the first setProgram: no lengths. */
    type3::Voicing voicing {
        type3::defaultVoicingId, type3::Variant::plain, {}, 70.0f, 12000.0f, 0.7f, 1.0f, 14, 0.5f, 5.0f, 0.0f, 16.0f
    };
    /** The input, tapped by the early section. */
    EarlyTapLanes<numTaps> input;
    std::array<float, numTaps> tapDelayLeft {}, tapDelayRight {};
    DoubledDelayLanes<numLines> lines;
    std::array<CrossfadeDelay, 2> modLines;
    float earlyStateLeft = 0.0f, earlyStateRight = 0.0f;
    float earlyCutoffHz = -1.0f, earlyPole = 0.0f;
    std::array<Slice, 2> slices;
    std::array<ReverbLfo, 2> lfos;

    // Onset detector and gate.
    float attackCoef = 0.0f, releaseCoef = 0.0f, slowCoef = 0.0f;
    float fastEnvelope = 0.0f, slowEnvelope = 0.0f;
    /** The larger input magnitude of the current sample. */
    float inputPeak = 0.0f;
    float gateGain = 0.0f;
    int gateCount = 0;
    int holdoff = 0;
    bool gateActive = false;
};
} // namespace zel
