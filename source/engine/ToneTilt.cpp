#include "engine/ToneTilt.h"

#include "dsp/DspMath.h"
#include "engine/DelayTiming.h"
#include "engine/DelayTypes.h"

#include <cmath>

void zel::ToneTilt::prepare (double sampleRate)
{
    crossover = 1.0f - onePolePole (800.0f, (float) juce::jmax (sampleRate, 1000.0));
    colour.coefficients =
        juce::dsp::IIR::Coefficients<float>::makePeakFilter (sampleRate, 1500.0, 0.2f, std::pow (10.0f, 0.22f));
    reset();
}

void zel::ToneTilt::reset() noexcept
{
    lowState = {};
    colour.reset();
}

void zel::ToneTilt::beginBlock (float tone, bool ramping, int activeType, int incomingType) noexcept
{
    toneRamping = ramping;
    const float tiltDb = juce::jlimit (0.0f, 100.0f, tone) * 48.0f / 100.0f - 24.0f;
    highGain = gainFromDb (tiltDb);
    lowGain = gainFromDb (-tiltDb);
    compActive = toneCompensation (tone, activeType);
    compActiveType = activeType;
    compIncoming = incomingType != activeType ? toneCompensation (tone, incomingType) : compActive;
    compIncomingType = incomingType;
}

void zel::ToneTilt::processRun (float* wetL, float* wetR, int n, float tone, int type, float bbdWeight) noexcept
{
    if (compActiveType != type)
    {
        compActive = toneCompensation (tone, type);
        compActiveType = type;
    }

    const float comp = compActive;

    for (int ch = 0; ch < 2; ++ch)
    {
        float* const wet = ch == 0 ? wetL : wetR;
        auto& low = lowState[(size_t) ch];

        for (int j = 0; j < n; ++j)
        {
            const float x = finiteOr (wet[j], 0.0f);
            low += (x - low) * crossover;
            wet[j] = finiteOr ((x - low) * highGain + lowGain * low, 0.0f) * comp;
        }

        if (bbdWeight > 0.0f)
            for (int j = 0; j < n; ++j)
                wet[j] += (colour.process (ch, wet[j]) - wet[j]) * bbdWeight;
    }
}

void zel::ToneTilt::processSample (float (&wet)[2], float tone, int type, int incomingType, float v, float bbdWeight,
                                   bool colourRunning) noexcept
{
    if (toneRamping)
        std::tie (highGain, lowGain) = toneTiltRampGains (tone);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float x = finiteOr (wet[ch], 0.0f);
        auto& low = lowState[(size_t) ch];
        low += (x - low) * crossover;
        wet[ch] = finiteOr ((x - low) * highGain + lowGain * low, 0.0f);
    }

    // Compensation, cached per type.
    if (toneRamping || compActiveType != type)
    {
        compActive = toneCompensation (tone, type);
        compActiveType = type;
    }

    float comp = compActive;

    if (v > 0.0f)
    {
        if (toneRamping || compIncomingType != incomingType)
        {
            compIncoming = toneCompensation (tone, incomingType);
            compIncomingType = incomingType;
        }

        comp += (compIncoming - comp) * v;
    }

    wet[0] *= comp;
    wet[1] *= comp;

    if (colourRunning)
        for (int ch = 0; ch < 2; ++ch)
            wet[ch] += (colour.process (ch, wet[ch]) - wet[ch]) * bbdWeight;
}
