#pragma once

#include "reverb/CrossfadeAllpass.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zel
{
/** N decay-tracking crossfading allpasses that a network runs side by side once per sample, each
    giving exactly what a CrossfadeAllpass given the same calls gives, bit for bit.

    The difference is the memory. Every line of the group holds the same number of samples and is
    written at one shared position, and each is stored twice over, so a read of four neighbours
    never wraps; once every playing line holds its farthest read, a sample with the same inputs as
    the last (no length change running in any lane) reads all lanes with plain loads, runs the allpass
    arithmetic as one loop the compiler vectorises and writes with two plain stores per lane. Any
    other sample runs each lane's own length logic, which is that of CrossfadeAllpass.

    A shared position works because a CrossfadeAllpass writes its playing line on every sample and
    its second line only while it changes length, always after emptying it: the lines that are read
    are all written in step.

    prepare allocates; the rest is real-time safe. Audio thread. */
template <std::size_t N> class DoubledAllpassLanes
{
public:
    /** One allpass's length state, as CrossfadeAllpass keeps it. */
    struct Lane
    {
        /** The length at long decays, in samples. */
        float baseLength = 1.0f;

        float getCurrentLength() const noexcept { return currentLength; }
        float getTargetLength() const noexcept { return targetLength; }
        /** 0 idle, 1 filling the new line, 2 crossfading. */
        int getPhase() const noexcept { return phase; }

    private:
        friend class DoubledAllpassLanes;

        float cachedGain = -1.0f, cachedSampleRate = -1.0f, cachedDecay = -1.0f, cachedBaseLength = -1.0f;
        float targetLength = 1.0f;
        float appliedTarget = 1.0f, currentLength = 1.0f, newLength = 1.0f, pendingLength = 1.0f;
        float fadePosition = 1.0f, fadeStep = 1.0f;
        int holdRemaining = 0;
        /** Which of the lane's two lines plays (0 or 1). */
        int active = 0;
        bool pendingValid = false, fresh = true;
        int phase = 0;
        ReverbDelayLine::CubicTap currentTap;
        /** Samples written to each line since it was emptied, at most the line size. */
        int filled[2] {};
    };

    /** Sizes every line for lengths up to maxSeconds at sampleRate (as CrossfadeAllpass::prepare),
        puts every baseLength at 1 sample and restarts. Allocates. */
    void prepare (double sampleRate, double maxSeconds)
    {
        const int longest = (int) std::ceil (maxSeconds * sampleRate);
        size = std::max (longest + 24, 16);
        longestCubic = std::max ((float) (size - 4), 2.0f);
        maxLength = (float) std::max (longest + 12, 1);
        memory.assign (N * 4 * (std::size_t) size, 0.0f);
        writeIndex = 0;
        steadyRun = 0;

        for (std::size_t i = 0; i < N; ++i)
        {
            lanes[i].baseLength = 1.0f;
            restart (i);
        }

        steady = false;
    }

    /** CrossfadeAllpass::setBaseLength for one lane. */
    void setBaseLength (std::size_t lane, float length, bool immediate) noexcept
    {
        if (std::isfinite (length))
            lanes[lane].baseLength = std::max (length, 1.0f);

        if (immediate)
            restart (lane);

        steady = false;
    }

    /** CrossfadeAllpass::restart for one lane: both lines emptied, the length back at baseLength. */
    void restart (std::size_t lane) noexcept
    {
        countSteadyWrites();
        auto& a = lanes[lane];
        a.filled[0] = a.filled[1] = 0;
        a.baseLength = std::isfinite (a.baseLength) ? std::max (a.baseLength, 1.0f) : 1.0f;
        a.appliedTarget = a.newLength = a.pendingLength = a.baseLength;
        setCurrentLength (a, a.baseLength);
        a.fadePosition = 1.0f;
        a.holdRemaining = 0;
        a.active = 0;
        a.pendingValid = false;
        a.fresh = true;
        a.phase = 0;
        steady = false;
    }

    void restartAll() noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            restart (i);
    }

    const Lane& operator[] (std::size_t lane) const noexcept { return lanes[lane]; }

    /** Keeps gains[i] for allpass i, for the process calls that take no gains. */
    void setGains (const float* gains) noexcept
    {
        std::copy (gains, gains + N, heldGains.begin());
        steadyOnHeldGains = false;
    }

    /** x[i] through allpass i at the gains from setGains, in place: process (x, those gains, ...)
        without comparing them every sample. */
    [[gnu::always_inline]] void process (float* x, double sampleRate, float decaySeconds) noexcept
    {
        if (steady && steadyOnHeldGains && decaySeconds == steadyDecay && sampleRate == steadyRate)
        {
            processSteady (x);
        }
        else
        {
            processChecked (x, heldGains.data(), sampleRate, &decaySeconds, 0);
            steadyOnHeldGains = true;
        }

        if (++writeIndex >= size)
            writeIndex = 0;
    }

    /** x[i] through allpass i at the gains from setGains and decay decaySeconds[i], in place: for
        groups whose lanes follow different decays. */
    [[gnu::always_inline]] void process (float* x, double sampleRate, const float* decaySeconds) noexcept
    {
        int moved = 0;

        for (std::size_t i = 0; i < N; ++i)
            moved += decaySeconds[i] != steadyDecays[i] ? 1 : 0;

        if (steady && steadyOnHeldGains && moved == 0 && sampleRate == steadyRate)
        {
            processSteady (x);
        }
        else
        {
            processChecked (x, heldGains.data(), sampleRate, decaySeconds, 1);
            steadyOnHeldGains = true;
        }

        if (++writeIndex >= size)
            writeIndex = 0;
    }

    /** x[i] through allpass i at gains[i], in place. */
    [[gnu::always_inline]] void process (float* x, const float* gains, double sampleRate, float decaySeconds) noexcept
    {
        steadyOnHeldGains = false;
        // Counted without early exits, so the comparison runs as one vector loop.
        int moved = 0;

        for (std::size_t i = 0; i < N; ++i)
            moved += gains[i] != steadyGains[i] ? 1 : 0;

        if (steady && moved == 0 && decaySeconds == steadyDecay && sampleRate == steadyRate)
            processSteady (x);
        else
            processChecked (x, gains, sampleRate, &decaySeconds, 0);

        if (++writeIndex >= size)
            writeIndex = 0;
    }

    /** The most samples one processRun takes. */
    static constexpr int maxRun = 64;

    /** process (x, sampleRate, decaySeconds) for count samples (at most maxRun), lane by lane:
        lanes[i] holds allpass i's count inputs and gets its outputs. Once the group is steady and
        every read reaches further back than the stretch, all reads of the stretch were written
        before it began, so each lane runs its whole stretch as one loop the compiler vectorises;
        otherwise the samples go one by one. Steady samples read with the weights of
        processSteadyRun either way, so a stretch gives exactly what its samples given one at a
        time through processRun give. */
    void processRun (float* const* lanesIn, int count, double sampleRate, float decaySeconds) noexcept
    {
        if (steadyFor (sampleRate, decaySeconds) && count <= runLimit)
        {
            processSteadyRun (lanesIn, count);
            return;
        }

        for (int j = 0; j < count; ++j)
        {
            float* one[N];

            for (std::size_t i = 0; i < N; ++i)
                one[i] = lanesIn[i] + j;

            // Every read is at least two samples back, so a steady sample always runs alone.
            if (steadyFor (sampleRate, decaySeconds))
            {
                processSteadyRun (one, 1);
                continue;
            }

            float x[N];

            for (std::size_t i = 0; i < N; ++i)
                x[i] = *one[i];

            processChecked (x, heldGains.data(), sampleRate, &decaySeconds, 0);
            steadyOnHeldGains = true;

            if (++writeIndex >= size)
                writeIndex = 0;

            for (std::size_t i = 0; i < N; ++i)
                *one[i] = x[i];
        }
    }

private:
    static constexpr double halfPi = 1.5707963267948966;

    float* lineData (std::size_t lane, int line) noexcept
    {
        return memory.data() + (std::size_t) (2 * (int) lane + line) * (std::size_t) (2 * size);
    }

    ReverbDelayLine::CubicTap cubicTap (float delay) const noexcept
    {
        const float d = std::isfinite (delay) ? std::clamp (delay, 2.0f, longestCubic) : 2.0f;
        // d >= 2, so truncation is the floor.
        const int i = (int) d;
        return { i, d - (float) i };
    }

    void setCurrentLength (Lane& a, float length) noexcept
    {
        a.currentLength = length;
        a.currentTap = cubicTap (length);
    }

    /** CrossfadeAllpass's step on one line of a lane: a checked read, then the write. */
    float step (std::size_t lane, int line, ReverbDelayLine::CubicTap at, float x, float gain) noexcept
    {
        auto& a = lanes[lane];
        float* data = lineData (lane, line);
        const float* now = data + writeIndex + size;
        const int filled = a.filled[line];
        const auto sample = [now, filled] (int n) noexcept { return n >= 1 && n <= filled ? now[-n] : 0.0f; };
        const int i = at.whole;
        const float r =
            ReverbDelayLine::catmullRom (sample (i - 1), sample (i), sample (i + 1), sample (i + 2), at.fraction);
        const float g = CrossfadeAllpass::limitGain (gain);
        const float y = (std::isfinite (r) ? r : 0.0f) - g * x;
        const float w = ReverbDelayLine::storable (g * y + x);
        data[writeIndex] = w;
        data[writeIndex + size] = w;

        if (filled < size)
            ++a.filled[line];

        return std::isfinite (y) ? y : 0.0f;
    }

    bool isSteadyFor (const Lane& a, float gain, double sampleRate, float decaySeconds) const noexcept
    {
        return a.phase == 0 && ! a.fresh && a.targetLength == a.appliedTarget && gain == a.cachedGain
            && (float) sampleRate == a.cachedSampleRate && decaySeconds == a.cachedDecay
            && a.baseLength == a.cachedBaseLength;
    }

    void beginChange (Lane& a, float length, double sampleRate) noexcept
    {
        a.filled[1 - a.active] = 0;
        a.newLength = length;
        a.phase = 1;
        // The new line fills for its own length before it is heard.
        a.holdRemaining = (int) std::min (std::ceil ((double) length), 1.0e9) + 8;
        const double rate = std::isfinite (sampleRate) ? sampleRate : 1.0;
        a.fadeStep = (float) (1.0 / std::max (0.11 * rate, 1.0));
    }

    /** CrossfadeAllpass::process for one lane. */
    float processLane (std::size_t lane, float x, float gain, double sampleRate, float decaySeconds) noexcept
    {
        auto& a = lanes[lane];

        if (isSteadyFor (a, gain, sampleRate, decaySeconds))
            return step (lane, a.active, a.currentTap, x, gain);

        const float rate = (float) sampleRate;

        if (! sameValue (gain, a.cachedGain) || ! sameValue (rate, a.cachedSampleRate)
            || ! sameValue (decaySeconds, a.cachedDecay) || ! sameValue (a.baseLength, a.cachedBaseLength))
        {
            a.cachedGain = gain;
            a.cachedSampleRate = rate;
            a.cachedDecay = decaySeconds;
            a.cachedBaseLength = a.baseLength;
            const float upper = std::isfinite (maxLength) ? std::max (maxLength, 1.0f) : 1.0f;
            a.targetLength =
                clampFinite (CrossfadeAllpass::decayLength (a.baseLength, gain, sampleRate, decaySeconds), 1.0f, upper);
        }

        if (a.targetLength != a.appliedTarget)
        {
            a.appliedTarget = a.targetLength;

            if (a.fresh)
            {
                a.newLength = a.pendingLength = a.targetLength;
                setCurrentLength (a, a.targetLength);
                a.phase = 0;
                a.pendingValid = false;
            }
            else if (a.phase != 0)
            {
                a.pendingLength = a.targetLength;
                a.pendingValid = true;
            }
            else if (CrossfadeDelay::exceedsThreshold (a.currentLength, a.targetLength))
            {
                beginChange (a, a.targetLength, sampleRate);
            }
        }

        // Only the very first sample after a restart may jump; every later change is crossfaded.
        a.fresh = false;

        const float out = step (lane, a.active, a.currentTap, x, gain);

        if (a.phase == 0)
            return out;

        const float incoming = step (lane, 1 - a.active, cubicTap (a.newLength), x, gain);

        if (a.phase == 1)
        {
            if (--a.holdRemaining <= 0)
            {
                a.phase = 2;
                a.fadePosition = 0.0f;
            }

            return out;
        }

        const double theta = (double) std::clamp (a.fadePosition, 0.0f, 1.0f) * halfPi;
        const float sinWeight = (float) std::sin (theta);
        const float cosWeight = (float) std::cos (theta);
        const float y = (sinWeight * incoming + cosWeight * out) / std::max (sinWeight + cosWeight, 1.0f);
        a.fadePosition += a.fadeStep;

        if (a.fadePosition >= 1.0f)
        {
            setCurrentLength (a, a.newLength);
            a.active = 1 - a.active;
            a.phase = 0;
            a.fadePosition = 1.0f;

            if (a.pendingValid && CrossfadeDelay::exceedsThreshold (a.currentLength, a.pendingLength))
                beginChange (a, a.pendingLength, sampleRate);

            a.pendingValid = false;
        }

        return std::isfinite (y) ? y : 0.0f;
    }

    /** The steady samples wrote every playing line without counting: counted now. */
    void countSteadyWrites() noexcept
    {
        if (steadyRun == 0)
            return;

        const int run = (int) std::min (steadyRun, (long long) size);

        for (auto& a : lanes)
            a.filled[a.active] = std::min (a.filled[a.active] + run, size);

        steadyRun = 0;
    }

    /** Lane i at gains[i] and decaySeconds[i x decayStride]. */
    void processChecked (float* x, const float* gains, double sampleRate, const float* decaySeconds,
                         std::size_t decayStride) noexcept
    {
        countSteadyWrites();
        steady = true;
        runLimit = maxRun;

        for (std::size_t i = 0; i < N; ++i)
        {
            auto& a = lanes[i];
            const float decay = decaySeconds[i * decayStride];
            x[i] = processLane (i, x[i], gains[i], sampleRate, decay);
            // The plain loads need every playing line filled up to its farthest read (written, not
            // just left in memory from before a restart); the reads stay where they are until the
            // next checked sample.
            steady =
                steady && isSteadyFor (a, gains[i], sampleRate, decay) && a.filled[a.active] >= a.currentTap.whole + 2;
            steadyGains[i] = gains[i];
            clampedGains[i] = CrossfadeAllpass::limitGain (gains[i]);
            activeLines[i] = lineData (i, a.active);
            // The newest of a read's four points, less the shared position, in the second copy.
            readBases[i] = activeLines[i] + (size - (a.currentTap.whole - 1));
            fractions[i] = a.currentTap.fraction;
            readWeights[i] = catmullRomWeights (a.currentTap.fraction);
            steadyDecays[i] = decay;
            // Sample j of a stretch reads from j - (whole - 1) on: before the stretch while
            // j < whole - 1.
            runLimit = std::min (runLimit, a.currentTap.whole - 1);
        }

        steadyDecay = decaySeconds[0];
        steadyRate = sampleRate;
    }

    [[gnu::always_inline]] void processSteady (float* x) noexcept
    {
        float p0[N], p1[N], p2[N], p3[N], w[N];
        const int at = writeIndex;
        ++steadyRun;

        for (std::size_t i = 0; i < N; ++i)
        {
            const float* newest = readBases[i] + at;
            p0[i] = newest[0];
            p1[i] = newest[-1];
            p2[i] = newest[-2];
            p3[i] = newest[-3];
        }

        // The steps of CrossfadeAllpass::step, lane by lane.
        for (std::size_t i = 0; i < N; ++i)
        {
            const float r = ReverbDelayLine::catmullRom (p0[i], p1[i], p2[i], p3[i], fractions[i]);
            const float g = clampedGains[i];
            const float y = (std::isfinite (r) ? r : 0.0f) - g * x[i];
            w[i] = ReverbDelayLine::storable (g * y + x[i]);
            x[i] = std::isfinite (y) ? y : 0.0f;
        }

        for (std::size_t i = 0; i < N; ++i)
        {
            activeLines[i][at] = w[i];
            activeLines[i][at + size] = w[i];
        }
    }

    bool steadyFor (double sampleRate, float decaySeconds) const noexcept
    {
        return steady && steadyOnHeldGains && decaySeconds == steadyDecay && sampleRate == steadyRate;
    }

    /** The Catmull-Rom read at fraction t as the weights of its four points, newest first. */
    static std::array<float, 4> catmullRomWeights (float fraction) noexcept
    {
        const double t = fraction, t2 = t * t, t3 = t2 * t;
        return { (float) (-0.5 * t + t2 - 0.5 * t3), (float) (1.0 - 2.5 * t2 + 1.5 * t3),
                 (float) (0.5 * t + 2.0 * t2 - 1.5 * t3), (float) (-0.5 * t2 + 0.5 * t3) };
    }

    /** processSteady for count samples, lane by lane; count is at most runLimit. The reads of a
        stretch all sit at one fraction, so each is a four-point weighted sum with the curve's
        weights worked out once: within a few float roundings of the curve itself (about 1e-7 of
        the signal), far below anything audible, and half the arithmetic. */
    void processSteadyRun (float* const* lanesIn, int count) noexcept
    {
        const int at = writeIndex;
        // The writes up to the end of the first copy, then the rest from its start.
        const int beforeWrap = std::min (count, size - at);

        for (std::size_t i = 0; i < N; ++i)
        {
            const float* newest = readBases[i] + at;
            const float g = clampedGains[i];
            const auto& c = readWeights[i];
            // The lane's inputs never share memory with its line.
            float* __restrict x = lanesIn[i];
            float w[maxRun];

            for (int j = 0; j < count; ++j)
            {
                const float r = c[0] * newest[j] + c[1] * newest[j - 1] + c[2] * newest[j - 2] + c[3] * newest[j - 3];
                const float y = (std::isfinite (r) ? r : 0.0f) - g * x[j];
                w[j] = ReverbDelayLine::storable (g * y + x[j]);
                x[j] = std::isfinite (y) ? y : 0.0f;
            }

            float* line = activeLines[i];

            for (int j = 0; j < beforeWrap; ++j)
            {
                line[at + j] = w[j];
                line[at + j + size] = w[j];
            }

            for (int j = beforeWrap; j < count; ++j)
            {
                line[at + j - size] = w[j];
                line[at + j] = w[j];
            }
        }

        steadyRun += count;
        writeIndex = at + count >= size ? at + count - size : at + count;
    }

    std::array<Lane, N> lanes {};
    /** Per lane, two lines of 2 x size floats each. */
    std::vector<float> memory;
    int size = 0;
    int writeIndex = 0;
    float longestCubic = 2.0f;
    float maxLength = 1.0e9f;

    // The steady path's view of the lanes, refreshed by every checked sample.
    std::array<float*, N> activeLines {};
    std::array<const float*, N> readBases {};
    std::array<float, N> fractions {}, steadyGains {}, clampedGains {};
    std::array<std::array<float, 4>, N> readWeights {};
    std::array<float, N> heldGains {};
    /** The steady state was reached on heldGains, which have not been set since. */
    bool steadyOnHeldGains = false;
    float steadyDecay = 0.0f;
    std::array<float, N> steadyDecays {};
    double steadyRate = 0.0;
    bool steady = false;
    /** The longest stretch whose reads all come from before it, as of the last checked sample. */
    int runLimit = 0;
    /** Steady samples since the last checked one or restart: their writes are not yet in filled. */
    long long steadyRun = 0;
};
} // namespace zel
