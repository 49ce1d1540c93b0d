#pragma once

#include "dsp/DspMath.h"
#include "reverb/AlgorithmRecords.h"

namespace zel
{
/** The sample and block entry points of an algorithm set's network whose work is one member template,
    `template <bool wide> void processSamples (inLeft, inRight, controls, out, count)`: process runs
    it for a single sample, processBlock for a stretch, on the CPU's widest registers when the network's
    prepare set its wideBlocks (the CPU has AVX and prepare was asked for the widest lanes). Both give
    the same bits. The network declares this base a friend.

    Callers see these declarations alone. The definitions are in WideBlockAlgorithmMembers.h, which
    the network's own .cpp includes and instantiates for itself once processSamples is defined
    there: processSamples is always inlined, so its body must be at hand wherever it is called. */
template <typename Algorithm> class WideBlockAlgorithm
{
public:
    /** One stereo sample. */
    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    /** process for count samples (at most AlgorithmOutputBlock::maxLength) that share one set of
        controls: out holds exactly what process gives sample by sample. */
    void processBlock (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                       AlgorithmOutputBlock& out, int count) noexcept;

private:
    Algorithm& network() noexcept { return static_cast<Algorithm&> (*this); }

    /** processSamples compiled for the CPU's widest registers: the lanes' loops take eight lines at
        once. Flattened: the lanes' wide steps are compiled for the widest registers too, and only a
        caller compiled for them can take them in. The attributes sit on this declaration: on the
        template's out-of-class definition GCC 12 dropped them (no AVX code, nothing inlined). */
    ZEL_AVX_TARGET [[gnu::flatten]] void processBlockWide (const float* inLeft, const float* inRight,
                                                           const AlgorithmControls& controls, AlgorithmOutputBlock& out,
                                                           int count) noexcept;
};
} // namespace zel
