// How much memory one callback may write at 192 kHz, whatever resets the engines: bypasses short
// and long, an engine that resets itself once it has gone quiet while bypassed, style changes
// that swap the engines, fade a tail out and reset the released one. At this rate the engines
// hold over a hundred megabytes. Two engines rendering write up to about 1.4 MB in a 64-sample
// callback (a page or two of each line they feed); clearing one engine's FDN alone would add
// 3.7 MB, its ensemble 5.6 MB, its delay memory 13 MB.

#include "support/EngineHarness.h"
#include "support/PageWriteCounter.h"

#include <gtest/gtest.h>

namespace
{
using zel::test::EngineHarness;
using zel::test::PageWriteCounter;
namespace ids = zel::ids;

using Event = std::tuple<double, const char*, float>; // seconds, parameter, plain value

struct Worst
{
    size_t pages = 0;
    int block = -1;
};

TEST (ResetWork, NoCallbackAt192kHzWritesMoreThan2MBHoweverTheEnginesReset)
{
    if (! PageWriteCounter::isAvailable())
        GTEST_SKIP() << "pages cannot be counted here";

    constexpr double rate = 192000.0;
    constexpr int block = 64;
    constexpr size_t boundBytes = 2 << 20;

    struct Run
    {
        const char* name;
        bool sounding; // noise throughout, or silence: the engine goes quiet before each bypass
        std::vector<Event> events;
    };

    const Run runs[] {
        { "sounding",
          true,
          {
              { 0.05, ids::reverbMode, 2.0f }, // a swap; the old engine rings on as a tail
              { 0.10, ids::bypassOn, 1.0f }, // 40 ms: both engines reset at the end of the fade
              { 0.14, ids::bypassOn, 0.0f },
              { 0.15, ids::reverbMode, 4.0f }, // a swap
              { 0.16, ids::bypassOn, 1.0f }, // 10 ms: no reset
              { 0.17, ids::bypassOn, 0.0f },
              { 0.30, ids::reverbMode, 1.0f }, // fades the tail out; its release and reset, then a swap
              { 0.70, ids::bypassOn, 1.0f }, // a style change during a bypass
              { 0.72, ids::reverbMode, 3.0f },
              { 0.75, ids::bypassOn, 0.0f },
          } },
        { "quiet",
          false,
          {
              { 0.30, ids::bypassOn, 1.0f }, // the quiet engine resets itself
              { 0.34, ids::reverbMode, 4.0f }, // after the reset at the end of the fade: a swap
              { 0.36, ids::bypassOn, 0.0f },
              { 0.70, ids::bypassOn, 1.0f },
              { 0.75, ids::bypassOn, 0.0f },
          } },
    };

    PageWriteCounter counter;
    std::unique_ptr<EngineHarness> h;
    counter.record ([&] { h = std::make_unique<EngineHarness> (rate, block); });
    ASSERT_GT (counter.getRecordedBytes(), (size_t) 100 << 20) << "the engines' memory is recorded";

    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.name);
        h->set (ids::bypassOn, 0.0f);
        h->set (ids::reverbMode, 0.0f);
        h->set (ids::reverbSend, 50.0f);
        h->set (ids::delayFeedback, 60.0f);
        h->set (ids::delayMod, 40.0f);
        h->set (ids::delayType, 10.0f); // Diffused: the ensemble runs too
        h->processor.prepareToPlay (rate, block);

        const int numBlocks = (int) ((std::get<0> (run.events.back()) + 0.05) * rate) / block;
        auto noise = EngineHarness::makeNoise (2, block, run.sounding ? 0.3f : 0.0f);
        Worst worst;
        size_t next = 0;

        for (int b = 0; b < numBlocks; ++b)
        {
            for (; next < run.events.size() && std::get<0> (run.events[next]) * rate <= b * block; ++next)
                h->set (std::get<1> (run.events[next]), std::get<2> (run.events[next]));

            auto buffer = noise;
            const size_t pages = counter.countPagesWritten ([&] { h->processor.processBlock (buffer, h->midi); });

            if (pages > worst.pages)
                worst = { pages, b };
        }

        EXPECT_LE (worst.pages * PageWriteCounter::pageSize(), boundBytes)
            << "block " << worst.block << " (" << worst.block * block / rate << " s)";
    }
}
} // namespace
