/*
 * Runs one named program record as a feedback delay reverb: eight modulated lines for the room
 * kind, or two lines with nested allpass stages for the tank variant. prepare allocates every
 * buffer for the sample rate. loadRecord or setSize then derives line lengths, allpass maxima and
 * the early taps from the record's params. Each process call recomputes the per-line decay gains
 * only when their inputs change. It sums the early taps, diffuses the input through two allpasses,
 * then reads, damps, mixes, feeds back and saturates the lines. setSize, reset, loadRecord and
 * prepare all clear the decayValid and allpassesSteady flags, forcing the cached results to be
 * rebuilt.
 */
#include "reverb/TableAlgorithm.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"
#include "reverb/ThreeBandDecayFilter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zel
{
namespace
{
constexpr double twoPi = 6.283185307179586;
// Equals 1/√8, so the eight signed line outputs summed for each side keep their combined power.
constexpr float hadamardScale = 0.35355338f;

constexpr float roomRatios[TableAlgorithm::numLines] { 0.619f, 0.743f, 0.887f, 1.013f, 1.157f, 1.331f, 1.519f, 1.733f };
constexpr float tankRatios[TableAlgorithm::numTankLines] { 0.913f, 1.271f };

// Fractions of the tap span lineMs * p[10]; the last tap sits at the full span.
constexpr float tapTimes[TableAlgorithm::numTaps] { 0.041f, 0.079f, 0.127f, 0.193f, 0.269f, 0.347f,
                                                    0.439f, 0.547f, 0.661f, 0.773f, 0.887f, 1.0f };
// Pan positions in -1..1, scaled by p[5] in setSize.
constexpr float tapPans[TableAlgorithm::numTaps] { -0.73f, 0.61f, -0.19f, 0.87f,  -0.49f, 0.31f,
                                                   -0.91f, 0.13f, 0.53f,  -0.37f, 0.79f,  -0.07f };

// The sign of each line in its share of the input feed and in the late output of each side.
constexpr float roomLeftSigns[TableAlgorithm::numLines] { +1, +1, -1, +1, -1, -1, +1, -1 };
constexpr float roomRightSigns[TableAlgorithm::numLines] { +1, -1, +1, +1, -1, +1, -1, -1 };

/** Input allpass maxima in ms per square root of the size. */
constexpr float inputAllpassMs[2] { 3.17f, 4.73f };

/** The input allpasses always run at their maxima, and glide at this rate whatever the sample rate. */
constexpr double inputAllpassRate = 48000.0;

/** The first record of the room and tank kinds, and how many there are of both. */
constexpr int firstRecordId = ReverbProgramRange::firstNamed;
// loadRecord clamps bankId - 493 into 0..127, so any id past the last record plays record 127.
constexpr int numRecords = 128;

// Outer allpass maxima grow with stage and group. For example, group 1 stage 0 gives 0.194 *
// lineMs.
float outerMaxMs (int group, int stage, float lineMs) noexcept
{
    return (0.173f + 0.067f * (float) stage + 0.021f * (float) group) * lineMs;
}

float innerMaxMs (int group, int stage, float lineMs) noexcept
{
    return (0.043f + 0.031f * (float) stage + 0.009f * (float) group) * lineMs;
}

// The gain for one trip of seconds that reaches 0.001 (-60 dB) after decaySeconds. For example, a
// 0.05 s trip with a 2 s decay gives 0.001^0.025 ≈ 0.841. The cap stays just below 1, even for a
// zero-length trip.
float loopGain (float seconds, float decaySeconds) noexcept
{
    return std::min ((float) std::pow (0.001, (double) seconds / (double) decaySeconds), 0.999999f);
}

/** tanh saturation of strength k with its slope at 0 kept at 1, of N values in place; off below
    1e-6. The series of all values runs in one loop the compiler vectorises; values outside its range
    then go to std::tanh one by one, as tanhApprox sends them. */
template <std::size_t N> [[gnu::always_inline]] inline void saturate (float* v, float k) noexcept
{
    // The negated test also switches the stage off for a NaN strength.
    if (! (k >= 1.0e-6f))
        return;

    // Inputs are scaled by s and outputs divided by s. For example, k = 1 gives s = 4, and an
    // input of 0.5 becomes tanh(2)/4 ≈ 0.241.
    const float s = 3.0f * k + 1.0f;
    float x[N], shaped[N];

    for (std::size_t i = 0; i < N; ++i)
    {
        x[i] = s * v[i];
        const float x2 = x[i] * x[i];
        shaped[i] = x[i] + x[i] * x2 * tanhSeries (x2);
    }

    // Only |x| < 0.5 keeps the series value; larger or NaN inputs take std::tanh.
    for (std::size_t i = 0; i < N; ++i)
        if (! (std::abs (x[i]) < 0.5f))
            shaped[i] = std::tanh (x[i]);

    for (std::size_t i = 0; i < N; ++i)
        v[i] = shaped[i] / s;
}
} // namespace

// Stores the per-sample rotation angle as its sine and cosine. For example, 1 Hz at 48 kHz is
// about 1.309e-4 rad.
void TableAlgorithm::QuadratureOscillators::setRate (std::size_t i, float rateHz, double rate) noexcept
{
    cachedRate[i] = rateHz;
    const double w = twoPi * (double) rateHz / rate;
    rotationSine[i] = (float) std::sin (w);
    rotationCosine[i] = (float) std::cos (w);
}

// The lower bound on the squared norm avoids dividing by zero when both components have collapsed.
void TableAlgorithm::QuadratureOscillators::renormalise (std::size_t i) noexcept
{
    const float norm = std::sqrt (std::max (sine[i] * sine[i] + cosine[i] * cosine[i], 1.0e-12f));
    sine[i] /= norm;
    cosine[i] /= norm;
    counter[i] = 0;
}

// Trigonometry runs only when a rate differs from its cached value. reset caches -1 so that the
// first step recomputes.
template <std::size_t N>
inline void TableAlgorithm::QuadratureOscillators::step (const float* ratesHz, double rate, float* out) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        if (ratesHz[i] != cachedRate[i])
            setRate (i, ratesHz[i], rate);

    // One rotation step of every oscillator.
    float s[N], c[N];

    for (std::size_t i = 0; i < N; ++i)
    {
        // Rotating the phasor (cos θ, sin θ) by w gives sin(θ + w) and cos(θ + w) by the angle-sum
        // rules.
        s[i] = sine[i] * rotationCosine[i] + cosine[i] * rotationSine[i];
        c[i] = cosine[i] * rotationCosine[i] - sine[i] * rotationSine[i];
    }

    std::copy (s, s + N, sine.begin());
    std::copy (c, c + N, cosine.begin());

    // Rounding would slowly change the amplitude.
    for (std::size_t i = 0; i < N; ++i)
        if (++counter[i] >= 2048)
            renormalise (i);

    std::copy (sine.begin(), sine.begin() + N, out);
}

// The tank choice is fixed here and decides which lines prepare sizes. The record starts as the
// first named program until loadRecord runs.
TableAlgorithm::TableAlgorithm (bool isTankVariant) noexcept
    : tank (isTankVariant)
    , program (&namedReverbPrograms[0])
{
}

// Must run before process, because setSize and process both use sampleRate and the line sizes.
// Rates that are not finite or below 1 fall back to 48 kHz. Each line holds 1.25 s plus 4 samples,
// for example 60004 samples at 48 kHz. Only the lines this variant uses are allocated.
void TableAlgorithm::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 48000.0;
    const int used = tank ? numTankLines : numLines;

    for (int i = 0; i < used; ++i)
        lines[(size_t) i].resize ((int) std::floor (1.25 * sampleRate) + 4);

    for (auto& input : inputLines)
        input.resize ((int) std::floor (0.65 * sampleRate) + 4);

    for (auto& allpass : inputAllpasses)
        allpass.line.resize ((int) std::floor (0.08 * sampleRate) + 4);

    if (tank)
        for (auto& group : tankStages)
            for (auto& stage : group)
                for (auto* allpass : { &stage.outer, &stage.inner })
                    allpass->line.resize ((int) std::floor (0.4 * sampleRate) + 4);

    // The input line size may have changed, so the tap positions are clamped again.
    clampTaps();
    allpassesSteady = false;
}

// Turns tapDelay into read positions for both input lines. The upper bound, size - 4, keeps whole
// + 1 inside the 1..size - 3 range that ReverbTapLine::Tap requires.
void TableAlgorithm::clampTaps() noexcept
{
    const float top = (float) (inputLines[0].getSize() - 4);

    for (int k = 0; k < numTaps; ++k)
    {
        const auto index = (size_t) k;
        const float readLeft = clampFinite (tapDelay[index], 1.0f, top);
        // Right taps read 1.1 % later at k = 0, rising to 2.2 % at k = 11.
        const float readRight = clampFinite (tapDelay[index] * (1.011f + 0.001f * (float) k), 1.0f, top);

        // Within the lines, so these are the positions a linear read at these delays takes.
        for (auto [read, at] : { std::pair { readLeft, &tapsLeft[index] }, std::pair { readRight, &tapsRight[index] } })
        {
            at->whole = (int) read;
            at->fraction = read - (float) at->whole;
        }
    }

    // readLinear takes its fast path only once every sample up to the longest whole has been
    // written.
    longestTapLeft = longestTapRight = 1;

    for (size_t k = 0; k < (size_t) numTaps; ++k)
    {
        longestTapLeft = std::max (longestTapLeft, tapsLeft[k].whole);
        longestTapRight = std::max (longestTapRight, tapsRight[k].whole);
    }
}

void TableAlgorithm::loadRecord (int bankId, float newSize) noexcept
{
    // setSize runs with immediate = true, so the lines jump to the new record's lengths without
    // gliding and the allpasses restart.
    program = &namedReverbPrograms[(size_t) std::clamp (bankId - firstRecordId, 0, numRecords - 1)];
    setSize (newSize, true);
    decayValid = false;
    allpassesSteady = false;
}

void TableAlgorithm::setSize (float newSize, bool immediate) noexcept
{
    // A NaN size is ignored, as is an unchanged size unless the change must apply at once.
    if (std::isnan (newSize) || (! immediate && newSize == size))
        return;

    size = newSize;

    // A negative size would give square roots that are not numbers; it acts as the smallest size.
    const float s = std::max (newSize, 0.0f);
    const float* p = program->params;
    // For example, size 1.5 with p[0] = 40 gives lineMs = 60.
    const float lineMs = s * p[0];
    const float samplesPerMs = 0.001f * (float) sampleRate;

    if (tank)
        for (int i = 0; i < numTankLines; ++i)
            lines[(size_t) i].setLength (tankRatios[i] * lineMs * samplesPerMs, sampleRate, immediate);
    else
        for (int i = 0; i < numLines; ++i)
            lines[(size_t) i].setLength (roomRatios[i] * lineMs * samplesPerMs, sampleRate, immediate);

    // Input allpass maxima scale with the square root of size, so size 4 doubles them.
    const float root = std::sqrt (s);

    for (int j = 0; j < 2; ++j)
        inputAllpasses[(size_t) j].maxLength = root * inputAllpassMs[j] * samplesPerMs;

    // The stage maxima are set for both kinds, but only tankLine reads them.
    for (int j = 0; j < numTankLines; ++j)
        for (int stage = 0; stage < 2; ++stage)
        {
            auto& st = tankStages[(size_t) j][(size_t) stage];
            st.outer.maxLength = outerMaxMs (j, stage, lineMs) * samplesPerMs;
            st.inner.maxLength = innerMaxMs (j, stage, lineMs) * samplesPerMs;
        }

    if (immediate)
    {
        for (auto& allpass : inputAllpasses)
            allpass.restart (sampleRate);

        for (auto& group : tankStages)
            for (auto& stage : group)
            {
                stage.outer.restart (sampleRate);
                stage.inner.restart (sampleRate);
            }
    }

    for (int k = 0; k < numTaps; ++k)
    {
        const auto index = (size_t) k;
        // For example, lineMs 50 and p[10] = 1 put tap 0 at 2.05 ms, about 98.4 samples at 48 kHz.
        tapDelay[index] = lineMs * p[10] * tapTimes[k] * samplesPerMs;
        // Each tap's gain falls exponentially with its time, at a rate set by p[11]. Taps 1, 4, 7
        // and 10 are inverted.
        tapGain[index] = std::exp (-p[11] * tapTimes[k]) * (k % 3 == 1 ? -1.0f : 1.0f);
        tapPan[index] = tapPans[k] * p[5];
    }

    clampTaps();
    decayValid = false;
    allpassesSteady = false;
}

// Empties every line and filter state but keeps every length.
void TableAlgorithm::reset() noexcept
{
    for (auto& line : lines)
        line.empty();

    for (auto& allpass : inputAllpasses)
        allpass.line.empty();

    for (auto& group : tankStages)
        for (auto& stage : group)
        {
            stage.outer.line.empty();
            stage.inner.line.empty();
        }

    // The lengths stay; the next new length applies without a glide.
    for (auto& allpass : inputAllpasses)
        allpass.applyNextLengthAtOnce();

    for (auto& group : tankStages)
        for (auto& stage : group)
        {
            stage.outer.applyNextLengthAtOnce();
            stage.inner.applyNextLengthAtOnce();
        }

    for (auto& input : inputLines)
        input.clear();

    damping.lowState.fill (0.0f);
    damping.highState.fill (0.0f);

    for (size_t i = 0; i < numLines; ++i)
    {
        // Spreads the oscillators' starting phases so the lines do not move in step.
        const double angle = 0.73 + 1.13 * (double) i;
        oscillators.sine[i] = (float) std::sin (angle);
        oscillators.cosine[i] = (float) std::cos (angle);
        oscillators.cachedRate[i] = -1.0f;
        oscillators.counter[i] = 0;
    }

    decayValid = false;
    allpassesSteady = false;
}

// The combined current length of the four allpass lines in one tank group.
float TableAlgorithm::tankStageLengths (int group) const noexcept
{
    float sum = 0.0f;

    for (const auto& stage : tankStages[(size_t) group])
        sum += stage.outer.line.getCurrentLength() + stage.inner.line.getCurrentLength();

    return sum;
}

// Recomputes damping gains only when one of seven inputs changes, or after a setter clears
// decayValid. The tank's allpass lengths are part of the key because they glide and lengthen the
// loop.
void TableAlgorithm::updateDecay (const AlgorithmControls& c) noexcept
{
    const float stageSum = tank ? tankStageLengths (0) + tankStageLengths (1) : 0.0f;
    const std::array<float, 7> key { c.decaySeconds, c.bassMultiplier, c.highDecayRatio, c.crossoverHz,
                                     c.dampingRoot,  c.dampingHz,      stageSum };

    if (decayValid && key == decayKey)
        return;

    decayKey = key;
    decayValid = true;

    const float rate = (float) sampleRate;
    const float d = clampFinite (c.decaySeconds, 0.001f, 400.0f);
    const float dLow = clampFinite (d * c.bassMultiplier, 0.001f, 1200.0f);
    const float dHigh = clampFinite (d * c.highDecayRatio, 0.001f, 640.0f);

    const float crossoverCoef = std::exp (-6.2831853f * clampFinite (c.crossoverHz, 30.0f, 0.4f * rate) / rate);
    // Damping is limited to 0.45 times the rate. Otherwise it is kept at or above 1.1 times the
    // crossover, capped at 0.4 times the rate, and a NaN becomes 0 first. For example, a 700 Hz
    // crossover puts the floor at 770 Hz.
    const float dampingHz = c.dampingHz > 0.45f * rate
        ? 0.45f * rate
        : std::max (finiteOr (c.dampingHz, 0.0f), std::min (1.1f * c.crossoverHz, 0.4f * rate));
    const float dampingCoef = std::exp (-6.2831853f * dampingHz / rate);
    const int used = tank ? numTankLines : numLines;

    for (int i = 0; i < used; ++i)
    {
        float length = lines[(size_t) i].getCurrentLength();

        // The tank's loop also runs through its group's four allpasses.
        if (tank)
            length = (length + tankStageLengths (i)) * 1.18f;

        const float seconds = length / rate;
        const auto index = (size_t) i;
        damping.crossoverCoef[index] = crossoverCoef;
        damping.dampingCoef[index] = dampingCoef;
        damping.midGain[index] = loopGain (seconds, d);
        damping.lowGain[index] = loopGain (seconds, dLow);
        damping.highGain[index] = loopGain (seconds, dHigh);
    }

    float largest = 0.0f;

    // The largest mid gain is the reference that relativeMidGain receives for every line's
    // injection weight.
    for (int i = 0; i < used; ++i)
        largest = std::max (largest, damping.midGain[(size_t) i]);

    for (int i = 0; i < used; ++i)
        injectionWeight[(size_t) i] = relativeMidGain (damping.midGain[(size_t) i], largest);
}

// Line j's pair of nested allpass stages; the result goes back into line j. When steady, length
// updates and the inner allpasses' retuning are skipped.
float TableAlgorithm::tankLine (int j, float x, const AlgorithmControls& c, bool steady) noexcept
{
    const float g = program->params[3];
    auto& first = tankStages[(size_t) j][0];
    auto& second = tankStages[(size_t) j][1];

    // Stage 1: an allpass whose delay holds an inner allpass.
    if (! steady)
        first.outer.updateLength (g, c.decaySeconds, sampleRate);

    const float read = first.outer.line.glideReadAtLength();
    const float a = steady ? first.inner.processSteady (read, -0.57f * g)
                           : first.inner.process (read, -0.57f * g, c.decaySeconds, sampleRate);
    // w = a - g * x is the outer allpass output, and g * w + x is what enters its delay.
    const float w = a - g * x;
    first.outer.line.write (g * w + x);

    // Stage 2, the same with its own gain.
    const float gb = -0.87f * g;

    if (! steady)
        second.outer.updateLength (gb, c.decaySeconds, sampleRate);

    const float readB = second.outer.line.glideReadAtLength();
    const float ab = steady ? second.inner.processSteady (readB, -0.57f * gb)
                            : second.inner.process (readB, -0.57f * gb, c.decaySeconds, sampleRate);
    const float wb = ab - gb * w;
    second.outer.line.write (gb * wb + w);
    return wb;
}

// Checks each allpass with the same gains, decay and rate that process and tankLine pass. The
// input allpasses use decay 0 at 48 kHz.
bool TableAlgorithm::allpassesAreSteady (float decaySeconds) const noexcept
{
    const float* p = program->params;
    bool steady = inputAllpasses[0].isSteadyFor (p[3], 0.0f, inputAllpassRate)
        && inputAllpasses[1].isSteadyFor (-p[3], 0.0f, inputAllpassRate);

    if (tank)
        for (const auto& group : tankStages)
        {
            const float g = p[3], gb = -0.87f * p[3];
            steady = steady && group[0].outer.isSteadyFor (g, decaySeconds, sampleRate)
                && group[0].inner.isSteadyFor (-0.57f * g, decaySeconds, sampleRate)
                && group[1].outer.isSteadyFor (gb, decaySeconds, sampleRate)
                && group[1].inner.isSteadyFor (-0.57f * gb, decaySeconds, sampleRate);
        }

    return steady;
}

// If any line is gliding, every line takes glideRead. Otherwise each takes a Catmull-Rom read.
// Non-finite reads become 0, and every line then passes through its damping filter.
template <std::size_t N> void TableAlgorithm::readLines (const float* offsets, float* z) noexcept
{
    bool gliding = false;

    for (std::size_t i = 0; i < N; ++i)
        gliding = gliding || lines[i].isGliding();

    float y[N];

    if (gliding)
    {
        for (std::size_t i = 0; i < N; ++i)
            y[i] = lines[i].glideRead (offsets[i]);
    }
    else
    {
        float p0[N], p1[N], p2[N], p3[N], t[N];

        for (std::size_t i = 0; i < N; ++i)
            lines[i].steadyCubicPoints (offsets[i], p0[i], p1[i], p2[i], p3[i], t[i]);

        for (std::size_t i = 0; i < N; ++i)
        {
            const float r = ReverbDelayLine::catmullRom (p0[i], p1[i], p2[i], p3[i], t[i]);
            y[i] = std::isfinite (r) ? r : 0.0f;
        }
    }

    float damped[N];

    for (std::size_t i = 0; i < N; ++i)
        damped[i] = damping.step (i, y[i]);

    std::copy (damped, damped + N, z);
}

AlgorithmOutputs TableAlgorithm::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    // This comes first, so the gains match the current line lengths before the lines are read.
    updateDecay (controls);

    const float* p = program->params;
    const float rate = (float) sampleRate;

    // Early reflections from the input lines; the right taps are a little later than the left.
    float gL[numTaps], gR[numTaps], partL[numTaps], partR[numTaps];
    // The taps are read before this sample is written, so whole = 1 is the previous input.
    inputLines[0].readLinear (tapsLeft, longestTapLeft, gL);
    inputLines[1].readLinear (tapsRight, longestTapRight, gR);

    for (size_t k = 0; k < (size_t) numTaps; ++k)
    {
        partL[k] = ((0.5f - 0.35f * tapPan[k]) * gL[k] + 0.12f * gR[k]) * tapGain[k];
        partR[k] = ((0.5f + 0.35f * tapPan[k]) * gR[k] + 0.12f * gL[k]) * tapGain[k];
    }

    float earlyL = 0.0f, earlyR = 0.0f;

    for (size_t k = 0; k < (size_t) numTaps; ++k)
    {
        earlyL += partL[k];
        earlyR += partR[k];
    }

    inputLines[0].write (inLeft);
    inputLines[1].write (inRight);
    earlyL *= p[6] * 0.34f;
    earlyR *= p[6] * 0.34f;

    // While no allpass setting has changed since they were last found steady, their retuning checks
    // are skipped.
    const bool steady = allpassesSteady && controls.decaySeconds == steadyDecay;
    const float dL = steady ? inputAllpasses[0].processSteady (inLeft, p[3])
                            : inputAllpasses[0].process (inLeft, p[3], 0.0f, inputAllpassRate);
    const float dR = steady ? inputAllpasses[1].processSteady (inRight, -p[3])
                            : inputAllpasses[1].process (inRight, -p[3], 0.0f, inputAllpassRate);

    // Depth in samples. For example, p[4] = 1 and modDepth 0.5 at 48 kHz give 24 samples.
    const float depth = p[4] * controls.modDepth * 0.001f * rate;
    const float drive = p[12] * controls.shape;
    float rates[numLines], o[numLines], offsets[numLines], z[numLines];

    for (int i = 0; i < numLines; ++i)
        rates[i] = (0.23f + 0.037f * (float) i) * controls.modRateHz;

    float lateL = 0.0f, lateR = 0.0f;

    if (! tank)
    {
        oscillators.step<numLines> (rates, sampleRate, o);

        for (int i = 0; i < numLines; ++i)
            offsets[i] = depth * o[i];

        readLines<numLines> (offsets, z);

        // Subtracting a quarter of the eight-line sum applies the reflection I - (2/8)·11ᵀ, which
        // mixes every line into every other and keeps the total energy.
        const float m = 0.25f * (z[0] + z[1] + z[2] + z[3] + z[4] + z[5] + z[6] + z[7]);
        float v[numLines];

        for (int i = 0; i < numLines; ++i)
        {
            const float feed = roomLeftSigns[i] * dL + roomRightSigns[i] * dR;
            v[i] = z[i] - m + 0.13f * injectionWeight[(size_t) i] * feed;
        }

        saturate<numLines> (v, drive);

        for (int i = 0; i < numLines; ++i)
            lines[(size_t) i].writeStorable (ReverbDelayLine::storable (v[i]));

        for (int i = 0; i < numLines; ++i)
        {
            lateL += roomLeftSigns[i] * hadamardScale * z[i];
            lateR += roomRightSigns[i] * hadamardScale * z[i];
        }

        lateL *= p[7];
        lateR *= p[7];
    }
    else
    {
        oscillators.step<numTankLines> (rates, sampleRate, o);

        for (int i = 0; i < numTankLines; ++i)
            offsets[i] = depth * o[i];

        readLines<numTankLines> (offsets, z);

        // The sum and difference scaled by 1/√2 rotate the pair without changing its energy.
        const float mixed[numTankLines] { (z[0] + z[1]) * 0.70710677f, (z[0] - z[1]) * 0.70710677f };

        for (int j = 0; j < numTankLines; ++j)
        {
            const float x = mixed[j] + 0.31f * injectionWeight[(size_t) j] * (j == 0 ? dL : dR);
            float v[1] { tankLine (j, x, controls, steady) };
            saturate<1> (v, drive);
            lines[(size_t) j].write (v[0]);
        }

        // Each side takes a little of the other line, with opposite signs for left and right.
        lateL = (z[0] + 0.19f * z[1]) * p[7] * 0.85f;
        lateR = (z[1] - 0.19f * z[0]) * p[7] * 0.85f;
    }

    if (! steady)
    {
        // Rechecked only after a full pass; the flag then holds until a setter or a decay change
        // clears it.
        allpassesSteady = allpassesAreSteady (controls.decaySeconds);
        steadyDecay = controls.decaySeconds;
    }

    const float mid = (lateL + lateR) * 0.5f;
    // p[5] scales only the side part, so p[5] = 0 makes the late output mono.
    const float side = (lateL - lateR) * 0.5f * p[5];

    AlgorithmOutputs out;
    // Non-finite results become 0, so they never reach the caller.
    out.earlyLeft = finiteOr (earlyL, 0.0f);
    out.earlyRight = finiteOr (earlyR, 0.0f);
    out.lateLeft = finiteOr (mid + side, 0.0f);
    out.lateRight = finiteOr (mid - side, 0.0f);
    return out;
}
} // namespace zel
