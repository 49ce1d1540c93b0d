#include "reverb/AlgorithmType2.h"

#include "dsp/DspMath.h"
#include "dsp/LaneBatch.h"
#include "reverb/ReverbLfoLanes.h"
#include "reverb/ReverbMath.h"
#include "reverb/WideBlockAlgorithmMembers.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
/** Anything quieter than this (about -600 dB) is silence; flushing it keeps the loop from
    crawling through denormals for minutes after the input stops. */
constexpr float flushFloor = 1.0e-30f;
constexpr double lineSeconds = 0.7;
constexpr double allpassSeconds = 0.075;

constexpr float sideAmount = 0.72f;
constexpr float injection = 0.19f;
constexpr float loopDrive = 0.018f;
/** The borrowed oscillator runs at this share of the rate and this share of its depth. */
constexpr float borrowedRate = 0.11f;
constexpr float borrowedDepth = 0.24f;

constexpr int borrowedLfo (int line) noexcept
{
    return (line + 3) % type2::numLines;
}

float ownRateFactor (int line) noexcept
{
    return 0.47f + 0.063f * (float) line;
}
} // namespace

void AlgorithmType2::prepare (double newSampleRate, bool widestLanes)
{
    wideBlocks = widestLanes && laneBatch::hasFourLanes();
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;

    lines.resize ((int) std::ceil (lineSeconds * sampleRate) + 16);
    lines.setFadeRate (sampleRate);

    inputAllpassA.prepare (sampleRate, allpassSeconds);
    inputAllpassB.prepare (sampleRate, allpassSeconds);
    loopAllpass.prepare (sampleRate, allpassSeconds);

    for (int i = 0; i < numLines; ++i)
    {

        // The seed is set, not combined with the previous state: every prepare starts the same way.
        auto& lfo = lfos[(size_t) i];
        lfo.seed (type2::lfoSeedOffsets[i]);
        lfo.setRatios (0.53f + 0.071f * (float) i, 0.19f + 0.043f * (float) i);
    }

    holdAllpassGains();

    // The buffers were just emptied at length 1: put the voicing's lengths back for the new rate.
    setSize (size, true);
    reset();
}

void AlgorithmType2::setProgram (int baseId, float newSize) noexcept
{
    voicing = type2::voicingFor (baseId);
    holdAllpassGains();
    setSize (newSize, true);
}

void AlgorithmType2::holdAllpassGains() noexcept
{
    float gainsA[numLines], gainsB[numLines], loopGains[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        gainsA[i] = type2::allpassASigns[i] * voicing.gainA;
        gainsB[i] = type2::allpassBSigns[i] * voicing.gainB;
        loopGains[i] = type2::allpassASigns[i] * voicing.loopGain;
    }

    inputAllpassA.setGains (gainsA);
    inputAllpassB.setGains (gainsB);
    loopAllpass.setGains (loopGains);
}

void AlgorithmType2::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    const float rootSize = std::sqrt (newSize);
    const float rate = (float) sampleRate;

    for (int i = 0; i < numLines; ++i)
    {
        lines.setDelay ((size_t) i, newSize * voicing.lineMs[i] * 0.001f * rate, sampleRate, immediate);
        // A negative size gives non-finite allpass lengths, which keep the old ones.
        inputAllpassA.setBaseLength ((size_t) i, rootSize * voicing.allpassAMs[i] * 0.001f * rate, immediate);
        inputAllpassB.setBaseLength ((size_t) i, rootSize * voicing.allpassBMs[i] * 0.001f * rate, immediate);
        loopAllpass.setBaseLength ((size_t) i, rootSize * voicing.loopAllpassMs[i] * 0.001f * rate, immediate);
    }
}

void AlgorithmType2::setNamedProgram (bool isNamedProgram) noexcept
{
    for (auto& lfo : lfos)
        lfo.setNamedProgram (isNamedProgram);
}

void AlgorithmType2::reset() noexcept
{
    decayFilters.reset();

    for (std::size_t i = 0; i < numLines; ++i)
        lines.clear (i, lines.getCurrentLength (i));

    inputAllpassA.restartAll();
    inputAllpassB.restartAll();
    loopAllpass.restartAll();

    for (auto& lfo : lfos)
        lfo.reset();
}

template <bool wide>
inline void AlgorithmType2::processSamples (const float* inLeft, const float* inRight,
                                            const AlgorithmControls& controls, AlgorithmOutputBlock& out,
                                            int count) noexcept
{
    constexpr int maxLength = AlgorithmOutputBlock::maxLength;
    const float rate = (float) sampleRate;
    const float decaySeconds = controls.decaySeconds;

    // Nothing before the lines hears the loop, and the oscillators hear nothing at all: the input
    // diffusion and the line offsets run over the whole stretch first, which leaves the loop alone
    // in the per-sample part.
    float diffused[maxLength][numLines];

    // Diffusion of each line's own mix of the input, allpass by allpass over the stretch: they
    // share no state, and each sample's steps through one of them are short.
    for (int j = 0; j < count; ++j)
    {
        const float mid = flushToZero ((inLeft[j] + inRight[j]) * 0.5f, flushFloor);
        const float side = flushToZero ((inLeft[j] - inRight[j]) * 0.5f, flushFloor);

        for (int i = 0; i < numLines; ++i)
            diffused[j][i] = mid + type2::sideSigns[i] * sideAmount * side;
    }

    for (auto* allpass : { &inputAllpassA, &inputAllpassB })
    {
        for (int j = 0; j < count; ++j)
        {
            if constexpr (wide)
                allpass->processWide (diffused[j], sampleRate, decaySeconds);
            else
                allpass->process (diffused[j], sampleRate, decaySeconds);
        }
    }

    for (int j = 0; j < count; ++j)
    {
        if constexpr (wide)
            flushLanesWide (diffused[j], flushFloor);
        else
            flushLanes (diffused[j], flushFloor);
    }

    // Each oscillator runs twice a sample, as its line's own and as the borrowed one of line i - 3;
    // its two steps keep the order in which the lines call them.
    float firstRates[numLines], secondRates[numLines];

    for (int k = 0; k < numLines; ++k)
    {
        const bool ownFirst = k < borrowedLfo (0);
        const float own = ownRateFactor (k) * controls.modRateHz;
        const float borrowed = borrowedRate * controls.modRateHz;
        firstRates[k] = ownFirst ? own : borrowed;
        secondRates[k] = ownFirst ? borrowed : own;
    }

    // The line's own oscillator plus a slow one borrowed from line i + 3. Each oscillator's own and
    // borrowed values are sorted out first (the borrowed ones twice in a row, so line i finds its
    // own at i + 3), which leaves one loop the compiler vectorises.
    const float depthSamples = controls.modDepth * 0.001f * rate;
    const float secondDepth = voicing.modDepthSecond * borrowedDepth;
    float offsets[maxLength][numLines];

    for (int j = 0; j < count; ++j)
    {
        float first[numLines], second[numLines], own[numLines], borrowed[2 * numLines];
        lfos.nextTicked<2> ({ firstRates, secondRates }, sampleRate, { first, second });

        for (int k = 0; k < numLines; ++k)
        {
            own[k] = k < borrowedLfo (0) ? first[k] : second[k];
            borrowed[k] = borrowed[k + numLines] = k < borrowedLfo (0) ? second[k] : first[k];
        }

        for (int i = 0; i < numLines; ++i)
            offsets[j][i] =
                (secondDepth * borrowed[i + borrowedLfo (0)] + voicing.modDepthMain * own[i]) * depthSamples;
    }

    const float loopDecay = std::max (decaySeconds, 0.001f);
    const bool quantise = voicing.quantiserBits < type2::quantiserOffBits;
    const SoftSaturator drive (controls.shape, loopDrive);
    const float early = voicing.earlyGain * 0.25f;
    const float late = voicing.lateGain * hadamard8Scale;
    // Only a crossfade changes a loop's length while the stretch plays: without one in the lines
    // and with the loop allpasses steady, the decay filters see the first sample's inputs throughout.
    const bool sameFilterInputs = lines.isSteady() && loopAllpass.isSteadyOnHeldGains (sampleRate, 0.0f)
        && DecayFilterLanes<numLines>::repeatable (loopDecay, controls);

    // Modulated cubic read, then the fixed-length allpass inside the loop. Where the whole stretch
    // reads what was written before it, both run over the stretch ahead of the rest of the loop: the
    // samples' long chains then overlap instead of waiting on each other's.
    // The loop allpasses must hold their lengths for that too: the decay filters of each sample take
    // the loop's length after its allpass step.
    float loopOuts[maxLength][numLines];
    bool readAhead = false;

    if (loopAllpass.isSteadyOnHeldGains (sampleRate, 0.0f))
    {
        if constexpr (wide)
            readAhead = lines.readCubicAheadWide (offsets, count, loopOuts);
        else
            readAhead = lines.readCubicAhead (offsets, count, loopOuts);
    }

    const auto throughLoopAllpass = [this] (float (&x)[numLines])
    {
        if constexpr (wide)
        {
            flushLanesWide (x, flushFloor);
            loopAllpass.processWide (x, sampleRate, 0.0f);
            flushLanesWide (x, flushFloor);
        }
        else
        {
            flushLanes (x, flushFloor);
            loopAllpass.process (x, sampleRate, 0.0f);
            flushLanes (x, flushFloor);
        }
    };

    // The loop's mix and decay filters, then the new input: lines with a lossier loop take
    // proportionally less of it, which evens out the tail.
    float returning[maxLength][numLines];

    const auto filterLoop = [&] (int j)
    {
        float mixed[numLines];
        std::copy (std::begin (loopOuts[j]), std::end (loopOuts[j]), std::begin (mixed));
        fwht8 (mixed);

        float damped[numLines], weights[numLines];

        if (j > 0 && sameFilterInputs)
        {
            decayFilters.processAgain (mixed, damped, weights);
        }
        else
        {
            // The loss is computed over the whole loop: line plus loop allpass.
            float loopLengths[numLines];

            for (int i = 0; i < numLines; ++i)
                loopLengths[i] = lines.getCurrentLength ((size_t) i) + loopAllpass[(size_t) i].getCurrentLength();

            decayFilters.process (mixed, loopLengths, loopDecay, controls, sampleRate, damped, weights);
        }

        for (int i = 0; i < numLines; ++i)
            returning[j][i] = damped[i] + injection * weights[i] * diffused[j][i];
    };

    // The quantiser and the saturator; flushed below flushFloor, as the lines store them (what
    // ReverbDelayLine::storable keeps).
    static_assert (flushFloor == 1.0e-30f);

    const auto shape = [&] (float (&x)[numLines])
    {
        if (quantise)
            for (float& v : x)
                v = quantiseToBits (v, voicing.quantiserBits);

        if constexpr (wide)
        {
            drive.applyWide (x);
            flushLanesWide (x, flushFloor);
        }
        else
        {
            drive.apply (x);
            flushLanes (x, flushFloor);
        }
    };

    const auto finish = [&] (int j)
    {
        lines.writeStorable (returning[j]);

        const auto& d = diffused[j];
        const auto& e = loopOuts[j];
        out.earlyLeft[j] = flushToZero ((d[1] + d[3] - d[4] + d[6]) * early, flushFloor);
        out.earlyRight[j] = flushToZero ((d[0] + d[2] + d[5] - d[7]) * early, flushFloor);
        out.lateLeft[j] = flushToZero ((e[1] + e[3] + e[5] + e[6]) * late, flushFloor);
        out.lateRight[j] = flushToZero ((e[0] + e[2] + e[4] + e[7]) * late, flushFloor);
    };

    if (readAhead)
    {
        // Stage by stage over the stretch: only the decay filters carry state from one sample to
        // the next, and the lines are written after every read.
        for (int j = 0; j < count; ++j)
            throughLoopAllpass (loopOuts[j]);

        for (int j = 0; j < count; ++j)
            filterLoop (j);

        for (int j = 0; j < count; ++j)
            shape (returning[j]);

        for (int j = 0; j < count; ++j)
            finish (j);

        return;
    }

    for (int j = 0; j < count; ++j)
    {
        if constexpr (wide)
            lines.readCubicWide (offsets[j], loopOuts[j]);
        else
            lines.readCubic (offsets[j], loopOuts[j]);

        throughLoopAllpass (loopOuts[j]);
        filterLoop (j);
        shape (returning[j]);
        finish (j);
    }
}

template class WideBlockAlgorithm<AlgorithmType2>;
} // namespace zel
