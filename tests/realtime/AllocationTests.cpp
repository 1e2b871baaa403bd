#include "AllocationCounter.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor::test;

namespace
{
// Keeps the optimiser from eliding the allocations the counter must see.
void* volatile sink = nullptr;
} // namespace

TEST (RealTime, CounterSeesAllocations)
{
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
    for (const auto& [rate, maxBlock] : { std::pair { 44100.0, 512 }, std::pair { 96000.0, 1024 } })
    {
        CadenzorProcessor p;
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
                p.pendingFittedGain = random.nextDouble() * 10.0;
            p.listenStartRequest = (blockIndex % 7 == 0);

            const auto n = 1 + random.nextInt (maxBlock); // every length up to the prepared size
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
            ScopedAllocationCounter counter;
            p.processBlock (view, midi);
            worst = std::max (worst, counter.count());
        }
        EXPECT_EQ (worst, 0) << "at " << rate;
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
