#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace cadenzor::test;

// Hosts and validators move parameters from other threads while audio runs; the block callback
// must keep producing finite audio and never block on them.
TEST (Concurrency, ParametersSetFromAnotherThreadWhileAudioRuns)
{
    CadenzorProcessor p;
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };

    std::thread automation ([&p, &running]
                            {
                                juce::Random random (3);
                                const auto& params = p.getParameters();
                                while (running.load())
                                {
                                    auto* parameter = params[random.nextInt (params.size())];
                                    parameter->beginChangeGesture();
                                    parameter->setValueNotifyingHost (random.nextFloat());
                                    parameter->endChangeGesture();
                                    p.fittedGainForHost = random.nextDouble() * 12.0;
                                }
                            });

    auto buffer = makeNoise (2, 256, 0.5f);
    juce::MidiBuffer midi;
    bool allFinite = true;
    for (int block = 0; block < 2000; ++block)
    {
        auto io = makeNoise (2, 256, 0.5f, block);
        p.processBlock (io, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < io.getNumSamples(); ++i)
                allFinite = allFinite && std::isfinite (io.getSample (ch, i));
        if (block % 100 == 0)
            p.handOverFittedGain(); // the message thread's timer runs meanwhile
    }
    running = false;
    automation.join();
    EXPECT_TRUE (allFinite);
}
