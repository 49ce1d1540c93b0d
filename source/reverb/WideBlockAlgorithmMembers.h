#pragma once

// The members of WideBlockAlgorithm, for the .cpp of a network built on it alone: include this after
// the network's processSamples and end the file with `template class WideBlockAlgorithm<Network>;`.

#include "reverb/ReverbMath.h"
#include "reverb/WideBlockAlgorithm.h"

namespace zel
{
template <typename Algorithm>
AlgorithmOutputs WideBlockAlgorithm<Algorithm>::process (float inLeft, float inRight,
                                                         const AlgorithmControls& controls) noexcept
{
    AlgorithmOutputBlock out;
    network().template processSamples<false> (&inLeft, &inRight, controls, out, 1);
    return { out.earlyLeft[0], out.earlyRight[0], out.lateLeft[0], out.lateRight[0] };
}

template <typename Algorithm>
void WideBlockAlgorithm<Algorithm>::processBlock (const float* inLeft, const float* inRight,
                                                  const AlgorithmControls& controls, AlgorithmOutputBlock& out,
                                                  int count) noexcept
{
    if (network().wideBlocks)
        processBlockWide (inLeft, inRight, controls, out, count);
    else
        network().template processSamples<false> (inLeft, inRight, controls, out, count);
}

template <typename Algorithm>
void WideBlockAlgorithm<Algorithm>::processBlockWide (const float* inLeft, const float* inRight,
                                                      const AlgorithmControls& controls, AlgorithmOutputBlock& out,
                                                      int count) noexcept
{
    network().template processSamples<ZEL_REVERB_WIDE == 1> (inLeft, inRight, controls, out, count);
}
} // namespace zel
