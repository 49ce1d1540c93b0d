#include "dsp/ModulationVoice.h"

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"
#include "dsp/SimdSine.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace zel
{
namespace
{
constexpr float restartDelayMs = 30.0f;
constexpr double slowLfoHz = 0.037;
constexpr float maxSlewMsPerSecond = 200.0f;

// The line holds 120 ms; the read never leaves it, whatever a caller hands over.
constexpr float longestReadMs = 120.0f;
} // namespace

void ModulationVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    delayLine.setMaximumDelayInSamples ((int) std::ceil (0.12 * sampleRate) + 8);

    mainIncrement = mainRateHz / sampleRate;
    secondIncrement = secondRateHz / sampleRate;
    slowIncrement = slowLfoHz / sampleRate;
    maxStepMs = (float) (maxSlewMsPerSecond / sampleRate);
    sweepChanged = true;
    reset();
}

void ModulationVoice::reset() noexcept
{
    delayLine.reset();
    mainPhase = secondPhase = slowPhase = 0.0;
    currentDelayMs = restartDelayMs;
    lastOutput = 0.0f;
}

void ModulationVoice::updateSweep() noexcept
{
    // The centre keeps the sweep at least 1.5 ms away from zero delay.
    secondMs = std::min (1.0f, 1.0f / std::max (secondRateHz, 1.0f)) * 7.0f * detuneTerm;
    centreMs = std::max (10.0f * depth + 1.5f + secondMs + detuneTerm, baseDelayMs);
    mainSwingMs = 10.0f * depth;
    sweepChanged = false;
}

forcedinline void ModulationVoice::glideTowards (float targetMs) noexcept
{
    // Slew-limited read position; a non-finite target leaves it where it is.
    const float stepMs = std::clamp (targetMs - currentDelayMs, -maxStepMs, maxStepMs);

    if (std::isfinite (stepMs))
        currentDelayMs = std::clamp (currentDelayMs + stepMs, 0.0f, longestReadMs);
}

forcedinline float ModulationVoice::writeAndRead (float input, float targetMs) noexcept
{
    glideTowards (targetMs);

    // Feedback write, then the interpolated read.
    delayLine.pushSample (flushToZero (input - feedback * lastOutput));
    lastOutput = delayLine.readLagrange (readDelaySamples());
    return lastOutput;
}

void ModulationVoice::writeAndReadRun (const float (&delaySamples)[maxPairBlock], const float* input, float* output,
                                       int numSamples) noexcept
{
    // Sample i reads after its own push, i + 1 pushes after the run starts. When every read lies
    // behind all of the run's pushes, each can be taken before them, its points moved back by those
    // pushes.
    const float shortestBehind = (float) (numSamples + 2);
    bool allBehind = true;

    for (int i = 0; i < numSamples; ++i)
        allBehind = allBehind && delaySamples[i] >= shortestBehind;

    if (! allBehind)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            delayLine.pushSample (flushToZero (input[i] - feedback * lastOutput));
            output[i] = lastOutput = delayLine.readLagrange (delaySamples[i]);
        }

        return;
    }

    // The taps of the whole run with the line's own arithmetic (FractionalDelayLine::makeLagrangeTap
    // for a delay of a sample or more), four at a time; entries past the run go unused.
    const float maxDelay = (float) delayLine.getMaximumDelayInSamples();
    alignas (16) int whole[maxPairBlock];
    alignas (16) float frac[maxPairBlock], c1[maxPairBlock], c2[maxPairBlock], c3[maxPairBlock], c4[maxPairBlock];

#if JUCE_USE_SSE_INTRINSICS
    const __m128 one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f), three = _mm_set1_ps (3.0f);
    const __m128 half = _mm_set1_ps (0.5f), six = _mm_set1_ps (6.0f), signBit = _mm_set1_ps (-0.0f);

    for (int i = 0; i < numSamples; i += 4)
    {
        // The delays are at least two samples here, so only the upper limit applies.
        const __m128 delay = _mm_min_ps (_mm_loadu_ps (delaySamples + i), _mm_set1_ps (maxDelay));
        const __m128i floorDelay = _mm_cvttps_epi32 (delay);
        const __m128 f = _mm_add_ps (_mm_sub_ps (delay, _mm_cvtepi32_ps (floorDelay)), one);

        // One point back for the centring, and i + 1 pushes.
        const __m128i shift = _mm_set_epi32 (i + 5, i + 4, i + 3, i + 2);
        _mm_store_si128 (reinterpret_cast<__m128i*> (whole + i), _mm_sub_epi32 (floorDelay, shift));
        _mm_store_ps (frac + i, f);

        const __m128 d1 = _mm_sub_ps (f, one);
        const __m128 d2 = _mm_sub_ps (f, two);
        const __m128 d3 = _mm_sub_ps (f, three);
        const __m128 minusD1 = _mm_xor_ps (d1, signBit);
        _mm_store_ps (c1 + i, _mm_div_ps (_mm_mul_ps (_mm_mul_ps (minusD1, d2), d3), six));
        _mm_store_ps (c2 + i, _mm_mul_ps (_mm_mul_ps (d2, d3), half));
        _mm_store_ps (c3 + i, _mm_mul_ps (_mm_mul_ps (minusD1, d3), half));
        _mm_store_ps (c4 + i, _mm_div_ps (_mm_mul_ps (d1, d2), six));
    }
#else
    for (int i = 0; i < numSamples; ++i)
    {
        const float delay = std::min (delaySamples[i], maxDelay);
        const int floorDelay = (int) delay;
        const float f = (delay - (float) floorDelay) + 1.0f; // the four points centred on the delay
        whole[i] = floorDelay - 1 - (i + 1);
        frac[i] = f;

        const float d1 = f - 1.0f;
        const float d2 = f - 2.0f;
        const float d3 = f - 3.0f;
        c1[i] = -d1 * d2 * d3 / 6.0f;
        c2[i] = d2 * d3 * 0.5f;
        c3[i] = -d1 * d3 * 0.5f;
        c4[i] = d1 * d2 / 6.0f;
    }
#endif

    for (int i = 0; i < numSamples; ++i)
        output[i] =
            delayLine.readLagrange (FractionalDelayLine::LagrangeTap { whole[i], frac[i], c1[i], c2[i], c3[i], c4[i] });

    // The feedback writes, each from the output before it.
    delayLine.pushSample (flushToZero (input[0] - feedback * lastOutput));

    for (int i = 1; i < numSamples; ++i)
        delayLine.pushSample (flushToZero (input[i] - feedback * output[i - 1]));

    lastOutput = output[numSamples - 1];
}

void ModulationVoice::processPairBlock (ModulationVoice& left, ModulationVoice& right, const float* inLeft,
                                        const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    jassert (numSamples <= maxPairBlock);
    numSamples = std::min (numSamples, maxPairBlock);

    if (left.sweepChanged)
        left.updateSweep();

    if (right.sweepChanged)
        right.updateSweep();

    // The LFOs through the run: each sample's target delays, as processPair works them out.
    float targetLeft[maxPairBlock], targetRight[maxPairBlock];
    auto mainPhases = simd::pairOf (left.mainPhase, right.mainPhase);
    auto secondPhases = simd::pairOf (left.secondPhase, right.secondPhase);
    auto slowPhases = simd::pairOf (left.slowPhase, right.slowPhase);
    const auto mainIncrements = simd::pairOf (left.mainIncrement, right.mainIncrement);
    const auto secondIncrements = simd::pairOf (left.secondIncrement, right.secondIncrement);
    const auto slowIncrements = simd::pairOf (left.slowIncrement, right.slowIncrement);
    const bool detuned = left.detuneTerm != 0.0f || right.detuneTerm != 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        mainPhases = simd::advancePhases (mainPhases, mainIncrements);
        secondPhases = simd::advancePhases (secondPhases, secondIncrements);
        slowPhases = simd::advancePhases (slowPhases, slowIncrements);

        const auto mainSines = simd::sineOfPhases (mainPhases);
        targetLeft[i] = left.centreMs + left.mainSwingMs * (float) simd::firstOf (mainSines);
        targetRight[i] = right.centreMs + right.mainSwingMs * (float) simd::secondOf (mainSines);

        if (detuned)
        {
            const auto slowSines = simd::sineOfPhases (slowPhases);
            const auto secondSines = simd::sineOfPhases (secondPhases);

            if (left.detuneTerm != 0.0f)
                targetLeft[i] += left.polarity
                    * (left.detuneTerm * (float) simd::firstOf (slowSines)
                       + left.secondMs * (float) simd::firstOf (secondSines));

            if (right.detuneTerm != 0.0f)
                targetRight[i] += right.polarity
                    * (right.detuneTerm * (float) simd::secondOf (slowSines)
                       + right.secondMs * (float) simd::secondOf (secondSines));
        }
    }

    left.mainPhase = simd::firstOf (mainPhases);
    right.mainPhase = simd::secondOf (mainPhases);
    left.secondPhase = simd::firstOf (secondPhases);
    right.secondPhase = simd::secondOf (secondPhases);
    left.slowPhase = simd::firstOf (slowPhases);
    right.slowPhase = simd::secondOf (slowPhases);

    // The read positions glide, then each voice reads and writes its run.
    for (auto [voice, targets, input, output] :
         { std::tuple { &left, targetLeft, inLeft, outLeft }, std::tuple { &right, targetRight, inRight, outRight } })
    {
        float delaySamples[maxPairBlock];

        for (int i = 0; i < numSamples; ++i)
        {
            voice->glideTowards (targets[i]);
            delaySamples[i] = voice->readDelaySamples();
        }

        std::fill (delaySamples + numSamples, delaySamples + maxPairBlock, delaySamples[numSamples - 1]);
        voice->writeAndReadRun (delaySamples, input, output, numSamples);
    }
}

float ModulationVoice::processSample (float input) noexcept
{
    if (sweepChanged)
        updateSweep();

    // LFOs
    mainPhase = advancePhase (mainPhase, mainIncrement);
    secondPhase = advancePhase (secondPhase, secondIncrement);
    slowPhase = advancePhase (slowPhase, slowIncrement);

    // Target delay. Without detune both detune LFOs are scaled by 0 and add nothing.
    float targetMs = centreMs + mainSwingMs * sineOfPhase (mainPhase);

    if (detuneTerm != 0.0f)
        targetMs += polarity * (detuneTerm * sineOfPhase (slowPhase) + secondMs * sineOfPhase (secondPhase));

    return writeAndRead (input, targetMs);
}

void ModulationVoice::processPair (ModulationVoice& left, ModulationVoice& right, float inLeft, float inRight,
                                   float& outLeft, float& outRight) noexcept
{
    using simd::pairOf;

    if (left.sweepChanged)
        left.updateSweep();

    if (right.sweepChanged)
        right.updateSweep();

    // The phases of both voices side by side; each lane steps and wraps as advancePhase does.
    const auto mainPhases = simd::advancePhases (pairOf (left.mainPhase, right.mainPhase),
                                                 pairOf (left.mainIncrement, right.mainIncrement));
    const auto secondPhases = simd::advancePhases (pairOf (left.secondPhase, right.secondPhase),
                                                   pairOf (left.secondIncrement, right.secondIncrement));
    const auto slowPhases = simd::advancePhases (pairOf (left.slowPhase, right.slowPhase),
                                                 pairOf (left.slowIncrement, right.slowIncrement));
    left.mainPhase = simd::firstOf (mainPhases);
    right.mainPhase = simd::secondOf (mainPhases);
    left.secondPhase = simd::firstOf (secondPhases);
    right.secondPhase = simd::secondOf (secondPhases);
    left.slowPhase = simd::firstOf (slowPhases);
    right.slowPhase = simd::secondOf (slowPhases);

    const auto mainSines = simd::sineOfPhases (mainPhases);
    float targetLeft = left.centreMs + left.mainSwingMs * (float) simd::firstOf (mainSines);
    float targetRight = right.centreMs + right.mainSwingMs * (float) simd::secondOf (mainSines);

    if (left.detuneTerm != 0.0f || right.detuneTerm != 0.0f)
    {
        const auto slowSines = simd::sineOfPhases (slowPhases);
        const auto secondSines = simd::sineOfPhases (secondPhases);

        if (left.detuneTerm != 0.0f)
            targetLeft += left.polarity
                * (left.detuneTerm * (float) simd::firstOf (slowSines)
                   + left.secondMs * (float) simd::firstOf (secondSines));

        if (right.detuneTerm != 0.0f)
            targetRight += right.polarity
                * (right.detuneTerm * (float) simd::secondOf (slowSines)
                   + right.secondMs * (float) simd::secondOf (secondSines));
    }

    outLeft = left.writeAndRead (inLeft, targetLeft);
    outRight = right.writeAndRead (inRight, targetRight);
}

void ModulationVoice::processBlock (juce::dsp::AudioBlock<float> block) noexcept
{
    auto* samples = block.getChannelPointer (0);

    for (size_t i = 0; i < block.getNumSamples(); ++i)
        samples[i] = processSample (samples[i]);
}
} // namespace zel
