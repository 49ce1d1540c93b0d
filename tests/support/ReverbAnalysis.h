#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::test
{
/** A fixed-seed white noise in -1..1 (0 dBFS peaks). */
class WhiteNoise
{
public:
    explicit WhiteNoise (std::uint32_t seed)
        : state (seed)
    {
    }

    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
    }

private:
    std::uint32_t state;
};

/** The octave band of x around centreHz: two cascaded constant-skirt band-passes one octave wide.
    The width is set in octaves with the bilinear warping undone, so the band is the same octave at
    every sample rate, also close to Nyquist. */
inline std::vector<double> octaveBand (const std::vector<float>& x, double sampleRate, double centreHz)
{
    const double w0 = 2.0 * 3.141592653589793 * centreHz / sampleRate;
    const double alpha = std::sin (w0) * std::sinh (0.5 * std::log (2.0) * w0 / std::sin (w0));
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;

    std::vector<double> band (x.begin(), x.end());

    for (int pass = 0; pass < 2; ++pass)
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        for (auto& v : band)
        {
            const double y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }

    return band;
}

/** Reverberation time in seconds of an impulse response in one octave band: Schroeder backward
    integration and a least-squares line through the decay curve from -5 dB down to lowestDb. */
inline double octaveBandT60 (const std::vector<float>& ir, double sampleRate, double centreHz, double lowestDb = -25.0)
{
    const auto band = octaveBand (ir, sampleRate, centreHz);
    std::vector<double> remaining (band.size());
    double tail = 0.0;

    for (std::size_t i = band.size(); i-- > 0;)
    {
        tail += band[i] * band[i];
        remaining[i] = tail;
    }

    const double total = remaining[0];
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    double count = 0.0;

    for (std::size_t i = 0; i < remaining.size(); i += 4)
    {
        const double db = 10.0 * std::log10 (remaining[i] / total);

        if (db > -5.0)
            continue;

        if (db < lowestDb)
            break;

        const double t = (double) i / sampleRate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        count += 1.0;
    }

    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

/** Pearson correlation of a and b over samples begin..end. */
inline double correlation (const std::vector<float>& a, const std::vector<float>& b, std::size_t begin, std::size_t end)
{
    double ma = 0.0, mb = 0.0;

    for (std::size_t i = begin; i < end; ++i)
    {
        ma += a[i];
        mb += b[i];
    }

    const double n = (double) (end - begin);
    ma /= n;
    mb /= n;
    double ab = 0.0, aa = 0.0, bb = 0.0;

    for (std::size_t i = begin; i < end; ++i)
    {
        const double da = a[i] - ma, db = b[i] - mb;
        ab += da * db;
        aa += da * da;
        bb += db * db;
    }

    return ab / std::sqrt (aa * bb);
}

/** RMS of x over samples begin..end. */
inline double rms (const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    double sum = 0.0;

    for (std::size_t i = begin; i < end; ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) (end - begin));
}
} // namespace zel::test
