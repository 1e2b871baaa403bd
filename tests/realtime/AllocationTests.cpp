#include "AllocationCounter.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace cadenzor::test;

namespace
{
// Keeps the optimiser from eliding the allocations the counter must see.
void* volatile sink = nullptr;
} // namespace

TEST (RealTime, CounterSeesAllocations)
{
    if (! ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";
    ScopedAllocationCounter counter;
    auto* p = new int (3);
    sink = p;
    delete p;
    sink = std::malloc (16);
    std::free (sink);
    juce::HeapBlock<float> heap ((size_t) juce::Random::getSystemRandom().nextInt ({ 10, 20 }));
    sink = heap.get();
    EXPECT_EQ (counter.count(), 3);
}

TEST (RealTime, ProcessBlockNeverAllocatesWhileEveryParameterMoves)
{
    // Unwatched too, as offline renders run it: the monitoring's switches moving with the
    // parameters take it in and out of leaving the meters out.
    for (const auto& [rate, maxBlock, unwatched] : { std::tuple { 44100.0, 512, false }, std::tuple { 96000.0, 1024, false }, std::tuple { 44100.0, 512, true } })
    {
        CadenzorProcessor p;
        p.offline().setUnwatched (unwatched);
        p.prepareToPlay (rate, maxBlock);
        juce::Random random (42);
        auto buffer = makeNoise (2, maxBlock, 0.8f);
        juce::MidiBuffer midi;
        const auto& params = p.getParameters();

        long worst = 0;
        for (int blockIndex = 0; blockIndex < 400; ++blockIndex)
        {
            // Move every parameter (from the test thread, as automation would) between blocks.
            for (auto* parameter : params)
                parameter->setValueNotifyingHost (random.nextFloat());
            if (blockIndex % 50 == 0)
                p.handOver.pendingFittedGain = random.nextDouble() * 10.0;
            p.handOver.listenStartRequest = (blockIndex % 7 == 0);

            const auto n = 1 + random.nextInt (maxBlock); // every length up to the prepared size
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
            ScopedAllocationCounter counter;
            p.processBlock (view, midi);
            worst = std::max (worst, counter.count());
        }
        EXPECT_EQ (worst, 0) << "at " << rate << (unwatched ? ", unwatched" : "");
    }
}

TEST (RealTime, MonoAndMultichannelBlocksNeverAllocate)
{
    for (const int channels : { 1, 3 })
    {
        CadenzorProcessor p;
        p.prepareToPlay (48000.0, 512);
        auto buffer = makeNoise (channels, 512, 0.5f);
        juce::MidiBuffer midi;
        ScopedAllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            p.processBlock (buffer, midi);
        EXPECT_EQ (counter.count(), 0) << channels << " channels";
    }
}

TEST (RealTime, EveryStageAndCheckActiveNeverAllocates)
{
    // Fixed settings that keep every stage doing real work, for each translation check.
    for (const float check : { 0.0f, 1.0f, 2.0f, 3.0f })
    {
        CadenzorProcessor p;
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "tC", 0.8f }, { "tG", 0.5f }, { "tW", 0.7f }, { "punch", 60.0f }, { "tguard", 50.0f }, { "ceilMode", 1.0f }, { "target", 2.0f }, { "dither", 1.0f }, { "monoBelow", 120.0f }, { "match", 100.0f }, { "delta", 1.0f }, { "ref", 1.0f }, { "lowEnd", 2.0f }, { "width", 30.0f } })
            setRaw (p, id, value);
        setRaw (p, "check", check);
        p.prepareToPlay (48000.0, 512);

        auto buffer = makeNoise (2, 512, 0.9f);
        juce::MidiBuffer midi;
        ScopedAllocationCounter counter;
        for (int i = 0; i < 200; ++i)
            p.processBlock (buffer, midi);
        EXPECT_EQ (counter.count(), 0) << "check " << check;
    }
}
