#pragma once

#include "reverb/CrossfadeAllpass.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace zel
{
/** N decay-tracking crossfading allpasses that a network runs side by side once per sample, each
    giving exactly what a CrossfadeAllpass given the same calls gives, bit for bit: DoubledAllpassLanes
    in half its memory, for networks that hold several groups in every program slot.

    Every line of the group holds the same number of samples and is written at one shared position;
    its last three samples are kept again in front of its first, so a read of four neighbours only
    has to wrap its start, never its points. Once every playing line has been filled, a sample with
    the same inputs as the last (no length change running in any lane) reads all lanes with plain
    loads, runs the allpass arithmetic as one loop the compiler vectorises and writes each lane
    once (twice near the line's end). Any other sample runs each lane's own length logic, which is
    that of CrossfadeAllpass.

    A shared position works because a CrossfadeAllpass writes its playing line on every sample and
    its second line only while it changes length, always after emptying it: the lines that are read
    are all written in step.

    prepare allocates; the rest is real-time safe. Audio thread. */
template <std::size_t N> class CompactAllpassLanes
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
        friend class CompactAllpassLanes;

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
        memory.assign (N * 2 * (std::size_t) (size + margin), 0.0f);
        writeIndex = 0;

        for (std::size_t i = N; i < paddedLanes; ++i)
            lineOffsets[i] = margin;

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

    /** Whether process at the held gains, this rate and this decay takes the steady way, which
        changes no lane's length; it then does so on every such call until the lanes are changed. */
    bool isSteadyOnHeldGains (double sampleRate, float decaySeconds) const noexcept
    {
        return steady && steadyOnHeldGains && decaySeconds == steadyDecay && sampleRate == steadyRate;
    }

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
            processChecked (x, heldGains.data(), sampleRate, decaySeconds);
            steadyOnHeldGains = true;
        }

        if (++writeIndex >= size)
            writeIndex = 0;
    }

    /** process at the held gains for code compiled for the widest registers: a steady sample of
        eight lanes runs them in one register. */
    ZEL_AVX_TARGET void processWide (float* x, double sampleRate, float decaySeconds) noexcept
    {
#if ZEL_REVERB_WIDE
        if constexpr (N == 8)
        {
            if (steady && steadyOnHeldGains && decaySeconds == steadyDecay && sampleRate == steadyRate)
            {
                processSteadyLanes8 (x, writeIndex);

                if (++writeIndex >= size)
                    writeIndex = 0;

                return;
            }
        }
#endif

        process (x, sampleRate, decaySeconds);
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
            processChecked (x, gains, sampleRate, decaySeconds);

        if (++writeIndex >= size)
            writeIndex = 0;
    }

    /** process (x[s], gains, sampleRate, decaySeconds) for s in 0..count, the inputs the same for
        every sample: while the lanes are steady for them, stretches whose reads all reach back
        before the stretch run lane by lane, four samples at a time. */
    void processRun (float (*x)[N], int count, const float* gains, double sampleRate, float decaySeconds) noexcept
    {
        for (int s = 0; s < count;)
        {
            const int n = steadyRunLength (gains, sampleRate, decaySeconds, count - s);

            if (n >= 4)
            {
                processSteadyRun (x + s, n);
                s += n;
            }
            else
            {
                process (x[s], gains, sampleRate, decaySeconds);
                ++s;
            }
        }
    }

    /** processRun at the gains from setGains. */
    void processRun (float (*x)[N], int count, double sampleRate, float decaySeconds) noexcept
    {
        processRun (x, count, heldGains.data(), sampleRate, decaySeconds);
    }

private:
    static constexpr double halfPi = 1.5707963267948966;
    /** The longest stretch processRun takes lane by lane. */
    static constexpr int maxRun = 64;

    /** How many of the next samples (at most remaining) processSteadyRun may take: 0 unless the
        lanes are steady for these inputs. The stretch's writes do not wrap, every read reaches back
        before the stretch and no lane's reads wrap. */
    int steadyRunLength (const float* gains, double sampleRate, float decaySeconds, int remaining) const noexcept
    {
        bool same = steady && decaySeconds == steadyDecay && sampleRate == steadyRate;

        for (std::size_t i = 0; i < N; ++i)
            same = same && gains[i] == steadyGains[i];

        if (! same)
            return 0;

        int n = std::min ({ remaining, maxRun, size - writeIndex });

        for (std::size_t i = 0; i < N; ++i)
        {
            n = std::min (n, readBacks[i]);

            if (writeIndex < readBacks[i])
                n = std::min (n, readBacks[i] - writeIndex);
        }

        return n;
    }

    /** processSteady for n samples, lane by lane: the stretch reads only what was written before it,
        so all its reads come first, then the allpass steps, then its writes. */
    void processSteadyRun (float (*x)[N], int n) noexcept
    {
        const int at = writeIndex;

        for (std::size_t i = 0; i < N; ++i)
        {
            float* line = activeLines[i];
            const int back = at - readBacks[i];
            // Sample k's four points are newest[k], newest[k - 1], newest[k - 2] and newest[k - 3].
            const float* newest = line + (back < 0 ? back + size : back);
            const float t = fractions[i], g = clampedGains[i];
            float v[maxRun], w[maxRun];

            for (int k = 0; k < n; ++k)
                v[k] = x[k][i];

            int k = 0;

#if ZEL_REVERB_MATH_SSE
            // The steps of processSteady, four samples in a register; the finite and flush tests as
            // masks (a NaN fails them all).
            const __m128 tv = _mm_set1_ps (t), gv = _mm_set1_ps (g);

            for (; k + 4 <= n; k += 4)
            {
                const __m128 p0 = _mm_loadu_ps (newest + k), p1 = _mm_loadu_ps (newest + k - 1);
                const __m128 p2 = _mm_loadu_ps (newest + k - 2), p3 = _mm_loadu_ps (newest + k - 3);
                __m128 out, push;
                allpassStep4 (catmullRomLanes (p0, p1, p2, p3, tv), gv, _mm_loadu_ps (v + k), out, push);
                _mm_storeu_ps (w + k, push);
                _mm_storeu_ps (v + k, out);
            }
#endif

            for (; k < n; ++k)
            {
                const float r = ReverbDelayLine::catmullRom (newest[k], newest[k - 1], newest[k - 2], newest[k - 3], t);
                const float y = (std::isfinite (r) ? r : 0.0f) - g * v[k];
                w[k] = ReverbDelayLine::storable (g * y + v[k]);
                v[k] = std::isfinite (y) ? y : 0.0f;
            }

            for (int j = 0; j < n; ++j)
                x[j][i] = v[j];

            std::copy (w, w + n, line + at);

            // The copies of the line's last samples in front of its first.
            for (int j = std::max (0, size - margin - at); j < n; ++j)
                line[at + j - size] = w[j];
        }

        writeIndex = at + n >= size ? 0 : at + n;
    }
    /** The samples each line keeps again in front of its first: a cubic read's three older points. */
    static constexpr int margin = 3;

    /** Where sample 0 of a line sits; the margin lies before it. */
    float* lineData (std::size_t lane, int line) noexcept
    {
        return memory.data() + (std::size_t) (2 * (int) lane + line) * (std::size_t) (size + margin) + margin;
    }

    /** Writes a line's sample at the shared position, and its copy in the margin near the end. */
    void writeAt (float* data, float w) const noexcept
    {
        data[writeIndex] = w;

        if (writeIndex >= size - margin)
            data[writeIndex - size] = w;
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
        const int filled = a.filled[line];
        // n <= filled <= size, so one wrap is enough.
        const auto sample = [this, data, filled] (int n) noexcept
        {
            const int k = writeIndex - n;
            return n >= 1 && n <= filled ? data[k < 0 ? k + size : k] : 0.0f;
        };
        const int i = at.whole;
        const float r =
            ReverbDelayLine::catmullRom (sample (i - 1), sample (i), sample (i + 1), sample (i + 2), at.fraction);
        const float g = CrossfadeAllpass::limitGain (gain);
        const float y = (std::isfinite (r) ? r : 0.0f) - g * x;
        const float w = ReverbDelayLine::storable (g * y + x);
        writeAt (data, w);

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

    void processChecked (float* x, const float* gains, double sampleRate, float decaySeconds) noexcept
    {
        steady = true;

        for (std::size_t i = 0; i < N; ++i)
        {
            auto& a = lanes[i];
            x[i] = processLane (i, x[i], gains[i], sampleRate, decaySeconds);
            // The plain loads need every playing line filled beyond its farthest read.
            steady = steady && isSteadyFor (a, gains[i], sampleRate, decaySeconds) && a.filled[a.active] == size;
            steadyGains[i] = gains[i];
            clampedGains[i] = CrossfadeAllpass::limitGain (gains[i]);
            activeLines[i] = lineData (i, a.active);
            lineOffsets[i] = (int) (activeLines[i] - memory.data());
            // How far the newest of a read's four points lies behind the shared position.
            readBacks[i] = a.currentTap.whole - 1;
            fractions[i] = a.currentTap.fraction;
        }

        steadyDecay = decaySeconds;
        steadyRate = sampleRate;
    }

    [[gnu::always_inline]] void processSteady (float* x) noexcept
    {
        const int at = writeIndex;

#if ZEL_REVERB_MATH_SSE
        if constexpr (N >= 2)
        {
            processSteadyLanes (x, at);
            return;
        }
#endif

        float p0[N], p1[N], p2[N], p3[N], w[N];

        for (std::size_t i = 0; i < N; ++i)
        {
            // The tap is at most size - 4 back, so one wrap is enough; the margin holds the older points.
            const int back = at - readBacks[i];
            const float* newest = activeLines[i] + (back < 0 ? back + size : back);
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
            activeLines[i][at] = w[i];

        if (at >= size - margin)
            for (std::size_t i = 0; i < N; ++i)
                activeLines[i][at - size] = w[i];
    }

#if ZEL_REVERB_MATH_SSE
    /** processSteady's allpass step in four lanes, from the lanes' reads: the output (made finite)
        and the sample to push (flushed below 1e-30), each with the scalar step's bits. */
    [[gnu::always_inline]] static void allpassStep4 (__m128 read, __m128 g, __m128 in, __m128& out,
                                                     __m128& push) noexcept
    {
        const __m128 y = _mm_sub_ps (flushNonFinite4 (read), _mm_mul_ps (g, in));
        push = flushToZero4 (_mm_add_ps (_mm_mul_ps (g, y), in), _mm_set1_ps (1.0e-30f));
        out = flushNonFinite4 (y);
    }

    /** processSteady four lanes at a time: each lane's four points come in as one load, a transpose
        turns them into the four point registers, and the steps run as processSteady's in the same
        order, the finite and flush tests as masks (a NaN fails them all). */
    [[gnu::always_inline]] void processSteadyLanes (float* x, int at) noexcept
    {
        float* const base = memory.data();
        const __m128i atv = _mm_set1_epi32 (at), sizev = _mm_set1_epi32 (size);
        alignas (16) float w[paddedLanes];
        alignas (16) int newestAt[paddedLanes];
        // A group short of four lanes runs on copies of its inputs; its extra lanes read from the
        // start of the memory and are never written.
        alignas (16) float padded[paddedLanes] {};
        float* const in = N % 4 == 0 ? x : padded;

        if constexpr (N % 4 != 0)
            std::copy (x, x + N, padded);

        for (std::size_t i = 0; i < N; i += 4)
        {
            // The tap is at most size - 4 back, so one wrap is enough; the margin holds the older points.
            __m128i back = _mm_sub_epi32 (atv, _mm_loadu_si128 ((const __m128i*) (readBacks.data() + i)));
            back = _mm_add_epi32 (back, _mm_and_si128 (sizev, _mm_cmplt_epi32 (back, _mm_setzero_si128())));
            _mm_store_si128 ((__m128i*) (newestAt + i),
                             _mm_add_epi32 (back, _mm_loadu_si128 ((const __m128i*) (lineOffsets.data() + i))));

            __m128 p3 = _mm_loadu_ps (base + newestAt[i] - 3), p2 = _mm_loadu_ps (base + newestAt[i + 1] - 3);
            __m128 p1 = _mm_loadu_ps (base + newestAt[i + 2] - 3), p0 = _mm_loadu_ps (base + newestAt[i + 3] - 3);
            _MM_TRANSPOSE4_PS (p3, p2, p1, p0);

            const __m128 t = _mm_loadu_ps (fractions.data() + i), g = _mm_loadu_ps (clampedGains.data() + i);
            __m128 out, push;
            allpassStep4 (catmullRomLanes (p0, p1, p2, p3, t), g, _mm_loadu_ps (in + i), out, push);
            _mm_store_ps (w + i, push);
            _mm_storeu_ps (in + i, out);
        }

        if constexpr (N % 4 != 0)
            std::copy (padded, padded + N, x);

        for (std::size_t i = 0; i < N; ++i)
            activeLines[i][at] = w[i];

        if (at >= size - margin)
            for (std::size_t i = 0; i < N; ++i)
                activeLines[i][at - size] = w[i];
    }
#endif

#if ZEL_REVERB_WIDE
    /** processSteadyLanes for eight lanes in one register, the same steps in the same order. */
    ZEL_AVX_TARGET void processSteadyLanes8 (float* x, int at) noexcept
    {
        static_assert (N == 8);
        float* const base = memory.data();
        const __m128i atv = _mm_set1_epi32 (at), sizev = _mm_set1_epi32 (size);
        const float* oldest[8];

        for (std::size_t i = 0; i < N; i += 4)
        {
            // The tap is at most size - 4 back, so one wrap is enough; the margin holds the older points.
            __m128i back = _mm_sub_epi32 (atv, _mm_loadu_si128 ((const __m128i*) (readBacks.data() + i)));
            back = _mm_add_epi32 (back, _mm_and_si128 (sizev, _mm_cmplt_epi32 (back, _mm_setzero_si128())));
            alignas (16) int newestAt[4];
            _mm_store_si128 ((__m128i*) newestAt,
                             _mm_add_epi32 (back, _mm_loadu_si128 ((const __m128i*) (lineOffsets.data() + i))));

            for (std::size_t k = 0; k < 4; ++k)
                oldest[i + k] = base + newestAt[k] - 3;
        }

        __m256 p0, p1, p2, p3;
        loadPoints8 (oldest, p0, p1, p2, p3);

        const __m256 t = _mm256_loadu_ps (fractions.data()), g = _mm256_loadu_ps (clampedGains.data());
        const __m256 in = _mm256_loadu_ps (x);
        const __m256 y = _mm256_sub_ps (flushNonFinite8 (catmullRomLanes8 (p0, p1, p2, p3, t)), _mm256_mul_ps (g, in));
        alignas (32) float w[8];
        _mm256_store_ps (w, flushToZero8 (_mm256_add_ps (_mm256_mul_ps (g, y), in), _mm256_set1_ps (1.0e-30f)));
        _mm256_storeu_ps (x, flushNonFinite8 (y));

        for (std::size_t i = 0; i < N; ++i)
            activeLines[i][at] = w[i];

        if (at >= size - margin)
            for (std::size_t i = 0; i < N; ++i)
                activeLines[i][at - size] = w[i];
    }
#endif

    std::array<Lane, N> lanes {};
    /** Per lane, two lines of margin + size floats each. */
    std::vector<float> memory;
    int size = 0;
    int writeIndex = 0;
    float longestCubic = 2.0f;
    float maxLength = 1.0e9f;

    // The steady path's view of the lanes, refreshed by every checked sample.
    std::array<float*, N> activeLines {};
    // Filled to a whole number of four-lane groups; the extra lanes stay at 0 (lineOffsets at the
    // margin, so that their reads stay in the memory).
    static constexpr std::size_t paddedLanes = (N + 3) / 4 * 4;
    std::array<int, paddedLanes> readBacks {};
    /** Where each playing line starts in memory. */
    std::array<int, paddedLanes> lineOffsets {};
    std::array<float, paddedLanes> fractions {}, clampedGains {};
    std::array<float, N> steadyGains {};
    std::array<float, N> heldGains {};
    /** The steady state was reached on heldGains, which have not been set since. */
    bool steadyOnHeldGains = false;
    float steadyDecay = 0.0f;
    double steadyRate = 0.0;
    bool steady = false;
};
} // namespace zel
