#include "ui/lookandfeel/StackBlur.h"

#include <array>

namespace zel
{
namespace
{
constexpr int maxRadius = 254;
constexpr int maxStackSize = 2 * maxRadius + 1;

// The algorithm's fixed-point divisor tables: for radius r the weights sum to (r + 1)^2, and
// (sum * mul[r]) >> shg[r] stands in for the division. shg[r] = floor (log2 ((r + 1)^2)) + 9 and
// mul[r] = ceil (2^shg[r] / (r + 1)^2), which gives the published 256-entry tables.
struct DivisorTables
{
    std::array<juce::uint32, 256> mul {};
    std::array<juce::uint32, 256> shg {};
};

constexpr DivisorTables makeDivisorTables()
{
    DivisorTables tables;

    for (juce::uint32 r = 0; r < 256; ++r)
    {
        const juce::uint32 weightSum = (r + 1) * (r + 1);
        juce::uint32 log2 = 0;

        while ((weightSum >> (log2 + 1)) != 0)
            ++log2;

        const juce::uint32 shift = log2 + 9;
        tables.shg[r] = shift;
        tables.mul[r] = (((juce::uint32) 1 << shift) + weightSum - 1) / weightSum;
    }

    return tables;
}

constexpr DivisorTables divisorTables = makeDivisorTables();

static_assert (divisorTables.mul[2] == 456 && divisorTables.shg[2] == 12);
static_assert (divisorTables.mul[22] == 496 && divisorTables.shg[22] == 18);
static_assert (divisorTables.mul[254] == 259 && divisorTables.shg[254] == 24);

/** Blurs one line of count pixels that lie step bytes apart, each with Channels bytes. */
template <int Channels> void blurLine (juce::uint8* line, int count, int step, int radius, juce::uint8* stack) noexcept
{
    const auto lastIndex = count - 1;
    const auto stackSize = 2 * radius + 1;
    const auto mul = (juce::uint64) divisorTables.mul[(size_t) radius];
    const auto shg = divisorTables.shg[(size_t) radius];

    constexpr auto channelCount = (size_t) Channels;
    juce::uint64 sum[channelCount] {}, sumIn[channelCount] {}, sumOut[channelCount] {};

    // Left half of the stack, the centre included: the first pixel repeated.
    for (int i = 0; i <= radius; ++i)
    {
        auto* entry = stack + i * Channels;

        for (int c = 0; c < Channels; ++c)
        {
            entry[c] = line[c];
            sum[c] += (juce::uint64) line[c] * (juce::uint64) (i + 1);
            sumOut[c] += line[c];
        }
    }

    // Right half: the next pixels, the last one repeated past the end.
    const juce::uint8* source = line;

    for (int i = 1; i <= radius; ++i)
    {
        if (i <= lastIndex)
            source += step;

        auto* entry = stack + (i + radius) * Channels;

        for (int c = 0; c < Channels; ++c)
        {
            entry[c] = source[c];
            sum[c] += (juce::uint64) source[c] * (juce::uint64) (radius + 1 - i);
            sumIn[c] += source[c];
        }
    }

    int stackPointer = radius;
    int readIndex = juce::jmin (radius, lastIndex);
    source = line + readIndex * step;
    auto* destination = line;

    for (int x = 0; x < count; ++x)
    {
        for (int c = 0; c < Channels; ++c)
            destination[c] = (juce::uint8) ((sum[c] * mul) >> shg);

        destination += step;

        for (int c = 0; c < Channels; ++c)
            sum[c] -= sumOut[c];

        // The oldest entry leaves the stack; the next incoming pixel takes its slot.
        auto stackStart = stackPointer + stackSize - radius;
        if (stackStart >= stackSize)
            stackStart -= stackSize;

        auto* entry = stack + stackStart * Channels;

        for (int c = 0; c < Channels; ++c)
            sumOut[c] -= entry[c];

        if (readIndex < lastIndex)
        {
            source += step;
            ++readIndex;
        }

        for (int c = 0; c < Channels; ++c)
        {
            entry[c] = source[c];
            sumIn[c] += source[c];
            sum[c] += sumIn[c];
        }

        // The centre moves one entry on: it passes from the incoming to the outgoing half.
        if (++stackPointer >= stackSize)
            stackPointer = 0;

        entry = stack + stackPointer * Channels;

        for (int c = 0; c < Channels; ++c)
        {
            sumOut[c] += entry[c];
            sumIn[c] -= entry[c];
        }
    }
}

template <int Channels> void blurImage (const juce::Image::BitmapData& data, int radius)
{
    std::array<juce::uint8, (size_t) (maxStackSize * Channels)> stack {};

    for (int y = 0; y < data.height; ++y)
        blurLine<Channels> (data.getLinePointer (y), data.width, data.pixelStride, radius, stack.data());

    for (int x = 0; x < data.width; ++x)
        blurLine<Channels> (data.getPixelPointer (x, 0), data.height, data.lineStride, radius, stack.data());
}
} // namespace

void stackBlur (juce::Image& image, int radius)
{
    if (! image.isValid() || radius < 1)
        return;

    radius = juce::jmin (radius, maxRadius);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    switch (image.getFormat())
    {
        case juce::Image::ARGB:
            blurImage<4> (data, radius);
            break;
        case juce::Image::RGB:
            blurImage<3> (data, radius);
            break;
        case juce::Image::SingleChannel:
            blurImage<1> (data, radius);
            break;
        case juce::Image::UnknownFormat:
            break;
    }
}
} // namespace zel
