/*
 * Checks how EngineControls decides, block by block, between one set of steady values and stepping
 * every sample. The fixture prepares a BBD voicing, a feedback writer and the controls, then parks
 * every smoother at a fixed value so nothing ramps. One test checks that a steady block's values
 * equal what next returns on each sample. The other moves each smoother in turn, then the input
 * crossfade, then a type request, and expects each to make the block unsteady.
 */
#include "engine/EngineControls.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;

struct Fixture
{
    zel::EngineControls controls;
    zel::FeedbackWriter feedback;
    zel::TypeVoicing voicing;

    Fixture()
    {
        voicing.prepare (rate);
        voicing.load (zel::bbd, true);
        feedback.setStyle (0, true, (float) rate);
        controls.prepare (rate);

        for (auto* s : { &controls.delayTimeMs, &controls.feedbackGain, &controls.mix, &controls.tone, &controls.width,
                         &controls.drive, &controls.modAmount, &controls.modMode, &controls.rate, &controls.send,
                         &controls.decay, &controls.damp, &controls.bypassSmoother, &controls.wetHighPassHz,
                         &controls.wetLowPassHz, &controls.wetHighPassOn, &controls.wetLowPassOn })
            s->setCurrentAndTargetValue (0.5f);

        // 300 ms is 14400 samples at 48 kHz. A feedback gain of 1.1 is above unity, and the
        // time-change speed is held at 0.
        controls.delayTimeMs.setCurrentAndTargetValue (300.0f);
        controls.feedbackGain.setCurrentAndTargetValue (1.1f);
        controls.timeChangeSpeed.setCurrentAndTargetValue (0.0f);
    }

    void begin (const float* crossfadeGain = nullptr)
    {
        // With no crossfadeGain pointer, the block has no input crossfade.
        controls.beginBlock ((float) rate, 8.5f * (float) rate, false, crossfadeGain, feedback, voicing);
    }
};

// A block where nothing moves works its values out once; they must be what stepping gives, and
// stepping must give them on every sample.
TEST (EngineControls, SteadyBlockValuesMatchEverySample)
{
    Fixture f;
    f.begin();
    ASSERT_TRUE (f.controls.isSteady());
    const auto steady = f.controls.getSteady();

    // `cur` is the delay in samples: 300 ms times 48 samples per ms.
    EXPECT_FLOAT_EQ (steady.cur, 300.0f * 48.0f);
    EXPECT_GT (steady.over, 0.0f); // feedback above unity drives the voicing
    EXPECT_FLOAT_EQ (steady.wBbd, 1.0f); // the active type alone
    EXPECT_FLOAT_EQ (steady.wRich, 0.0f);

    for (int i = 0; i < 64; ++i)
    {
        // Each per-sample value must equal the steady one exactly, not just nearly.
        const auto c = f.controls.next (i, f.feedback, f.voicing);
        ASSERT_EQ (c.fbGain, steady.fbGain) << i;
        ASSERT_EQ (c.lfoStep, steady.lfoStep) << i;
        ASSERT_EQ (c.depth, steady.depth) << i;
        ASSERT_EQ (c.gIn, steady.gIn) << i;
    }
}

// Any control that ramps, a crossfade of the input or a type fade makes the block unsteady, and
// the ramp is followed sample by sample.
TEST (EngineControls, AnyMovingControlMakesTheBlockUnsteady)
{
    using Member = zel::EngineControls::Smoother zel::EngineControls::*;
    // Each pair links a smoother to the field of next's result that it feeds, through pointers to
    // members. This lets one loop check all 18 smoothers.
    const std::pair<Member, float zel::EngineControlValues::*> moving[] {
        { &zel::EngineControls::delayTimeMs, &zel::EngineControlValues::d },
        { &zel::EngineControls::feedbackGain, &zel::EngineControlValues::fb },
        { &zel::EngineControls::mix, &zel::EngineControlValues::mix },
        { &zel::EngineControls::tone, &zel::EngineControlValues::tone },
        { &zel::EngineControls::width, &zel::EngineControlValues::width },
        { &zel::EngineControls::drive, &zel::EngineControlValues::drive },
        { &zel::EngineControls::modAmount, &zel::EngineControlValues::mod },
        { &zel::EngineControls::modMode, &zel::EngineControlValues::modeMix },
        { &zel::EngineControls::rate, &zel::EngineControlValues::rate },
        { &zel::EngineControls::send, &zel::EngineControlValues::send },
        { &zel::EngineControls::decay, &zel::EngineControlValues::decay },
        { &zel::EngineControls::damp, &zel::EngineControlValues::damp },
        { &zel::EngineControls::bypassSmoother, &zel::EngineControlValues::gIn },
        { &zel::EngineControls::wetHighPassHz, &zel::EngineControlValues::hpHz },
        { &zel::EngineControls::wetLowPassHz, &zel::EngineControlValues::lpHz },
        { &zel::EngineControls::wetHighPassOn, &zel::EngineControlValues::hpOn },
        { &zel::EngineControls::wetLowPassOn, &zel::EngineControlValues::lpOn },
        { &zel::EngineControls::timeChangeSpeed, &zel::EngineControlValues::spd },
    };

    for (size_t m = 0; m < std::size (moving); ++m)
    {
        Fixture f;
        auto& smoother = f.controls.*moving[m].first;
        const float start = smoother.getCurrentValue();
        // Raising the target by 1 before beginBlock makes this smoother ramp for the block.
        smoother.setTargetValue (start + 1.0f);
        f.begin();
        EXPECT_FALSE (f.controls.isSteady()) << m;

        const float first = f.controls.next (0, f.feedback, f.voicing).*moving[m].second;
        const float second = f.controls.next (1, f.feedback, f.voicing).*moving[m].second;
        // Values that rise from sample 0 to sample 1 show the ramp being followed sample by
        // sample.
        EXPECT_GT (second, first) << m;
    }

    const float gains[] { 0.25f, 0.75f };
    Fixture crossfading;
    crossfading.begin (gains);
    EXPECT_FALSE (crossfading.controls.isSteady());
    // At sample 1 the input gain is the bypass smoother's 0.5 times the crossfade's second gain,
    // 0.75.
    EXPECT_FLOAT_EQ (crossfading.controls.next (1, crossfading.feedback, crossfading.voicing).gIn, 0.5f * 0.75f);

    Fixture fading;
    // Requesting another type starts a type fade, which alone must make the block unsteady.
    fading.voicing.requestType (zel::richMod);
    fading.begin();
    EXPECT_FALSE (fading.controls.isSteady());
}
} // namespace
