#pragma once

#include "reverb/CrossfadeAllpass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace zel
{
/** N crossfading allpasses that a network runs side by side, once per sample each, as lanes.
    While none of them is changing length and the inputs (gains, decay, rate) are those of the
    previous sample, a sample skips every per-allpass check: the reads are gathered, the allpass
    arithmetic runs as one loop the compiler vectorises, and the writes follow. Any change runs
    each allpass's own process. Either way the result is exactly that of N separate process calls.

    The owner changes the allpasses through setBaseLength and restartAll (or calls invalidate after
    touching them directly). prepare allocates; the rest is real-time safe. Audio thread. */
template <std::size_t N> class CrossfadeAllpassLanes
{
public:
    std::array<CrossfadeAllpass, N> allpasses;

    void prepare (double sampleRate, double maxSeconds)
    {
        for (auto& allpass : allpasses)
            allpass.prepare (sampleRate, maxSeconds);

        steady = false;
    }

    void setBaseLength (std::size_t lane, float length, bool immediate) noexcept
    {
        allpasses[lane].setBaseLength (length, immediate);
        steady = false;
    }

    void restartAll() noexcept
    {
        for (auto& allpass : allpasses)
            allpass.restart();

        steady = false;
    }

    /** The next sample takes the checked way. */
    void invalidate() noexcept { steady = false; }

    const CrossfadeAllpass& operator[] (std::size_t lane) const noexcept { return allpasses[lane]; }

    /** x[i] through allpass i at gains[i], in place. */
    [[gnu::always_inline]] void process (float* x, const float* gains, double sampleRate, float decaySeconds) noexcept
    {
        if (matches (gains, sampleRate, decaySeconds))
            processSteady (x);
        else
            processChecked (x, gains, sampleRate, decaySeconds);
    }

    /** process (x[s], gains, sampleRate, decaySeconds) for s in 0..count, the inputs the same for
        every sample: once a sample leaves the lanes steady for them, the rest skip the checks. */
    [[gnu::always_inline]] void processRun (float (*x)[N], int count, const float* gains, double sampleRate,
                                            float decaySeconds) noexcept
    {
        for (int s = 0; s < count;)
        {
            if (matches (gains, sampleRate, decaySeconds))
            {
                // Nothing below changes what matches compares.
                if (runAhead (count - s))
                {
                    for (std::size_t i = 0; i < N; ++i)
                        processLaneRun (i, x + s, count - s);

                    return;
                }

                // Each sample goes through a local copy, which the compiler knows touches none of
                // the lanes' own state.
                for (; s < count; ++s)
                {
                    float v[N];
                    std::copy_n (x[s], N, v);
                    processSteady (v);
                    std::copy_n (v, N, x[s]);
                }
            }
            else
            {
                processChecked (x[s], gains, sampleRate, decaySeconds);
                ++s;
            }
        }
    }

private:
    /** The longest run processRun takes lane by lane. */
    static constexpr int maxRun = 64;

    /** Whether every lane's reads over the next count samples reach back before them. */
    [[gnu::always_inline]] bool runAhead (int count) const noexcept
    {
        bool ahead = count <= maxRun;

        for (std::size_t i = 0; i < N; ++i)
            ahead = ahead && allpasses[i].activeLine().canReadCubicRun (allpasses[i].currentTap, count);

        return ahead;
    }

    /** The steps of processSteady for one lane over count samples whose reads all reach back before
        them: all reads, the allpass arithmetic, then all writes. */
    [[gnu::always_inline]] void processLaneRun (std::size_t lane, float (*x)[N], int count) noexcept
    {
        auto& allpass = allpasses[lane];
        auto& line = allpass.activeLine();
        float r[maxRun], w[maxRun], v[maxRun];
        line.readCubicRun (allpass.currentTap, r, count);

        for (int s = 0; s < count; ++s)
            v[s] = x[s][lane];

        const float g = clampedGains[lane];

        for (int s = 0; s < count; ++s)
        {
            const float y = (std::isfinite (r[s]) ? r[s] : 0.0f) - g * v[s];
            w[s] = ReverbDelayLine::storable (g * y + v[s]);
            v[s] = std::isfinite (y) ? y : 0.0f;
        }

        line.writeStorableRun (w, count);

        for (int s = 0; s < count; ++s)
            x[s][lane] = v[s];
    }

    [[gnu::always_inline]] bool matches (const float* gains, double sampleRate, float decaySeconds) const noexcept
    {
        bool same = steady && decaySeconds == steadyDecay && sampleRate == steadyRate;

        for (std::size_t i = 0; i < N; ++i)
            same = same && gains[i] == steadyGains[i];

        return same;
    }

    void processChecked (float* x, const float* gains, double sampleRate, float decaySeconds) noexcept
    {
        steady = true;

        for (std::size_t i = 0; i < N; ++i)
        {
            auto& allpass = allpasses[i];
            x[i] = allpass.process (x[i], gains[i], sampleRate, decaySeconds);
            steady = steady && allpass.isSteadyFor (gains[i], sampleRate, decaySeconds);
            steadyGains[i] = gains[i];
            clampedGains[i] = CrossfadeAllpass::limitGain (gains[i]);
        }

        steadyDecay = decaySeconds;
        steadyRate = sampleRate;
    }

    [[gnu::always_inline]] void processSteady (float* x) noexcept
    {
        float p0[N], p1[N], p2[N], p3[N], t[N], w[N];

        for (std::size_t i = 0; i < N; ++i)
        {
            const auto& allpass = allpasses[i];
            allpass.activeLine().cubicPoints (allpass.currentTap, p0[i], p1[i], p2[i], p3[i]);
            t[i] = allpass.currentTap.fraction;
        }

        // The steps of CrossfadeAllpass::step, lane by lane.
        for (std::size_t i = 0; i < N; ++i)
        {
            const float r = ReverbDelayLine::catmullRom (p0[i], p1[i], p2[i], p3[i], t[i]);
            const float g = clampedGains[i];
            const float y = (std::isfinite (r) ? r : 0.0f) - g * x[i];
            w[i] = ReverbDelayLine::storable (g * y + x[i]);
            x[i] = std::isfinite (y) ? y : 0.0f;
        }

        for (std::size_t i = 0; i < N; ++i)
            allpasses[i].activeLine().writeStorable (w[i]);
    }

    std::array<float, N> steadyGains {}, clampedGains {};
    float steadyDecay = 0.0f;
    double steadyRate = 0.0;
    bool steady = false;
};
} // namespace zel
