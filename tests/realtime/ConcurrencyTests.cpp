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
                                    p.handOver.fittedGainForHost = random.nextDouble() * 12.0;
                                } });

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
            p.offline().runHostTimer(); // the message thread's timer runs meanwhile
    }
    running = false;
    automation.join();
    EXPECT_TRUE (allFinite);
}

// The editor's side of the hand-over, from its own thread, while blocks run and a listening pass
// starts, finishes and is cancelled: the audio thread never waits and every copy is consistent.
TEST (Concurrency, EditorReadsLiveValuesAndScopesWhileAudioRuns)
{
    CadenzorProcessor p;
    p.prepareToPlay (48000.0, 512);
    std::atomic<bool> running { true };
    std::atomic<int> ticks { 0 };

    std::thread editor ([&p, &running, &ticks]
                        {
                            std::vector<float> input ((size_t) cadenzor::EditorHandOver::scopeSize);
                            std::vector<float> output ((size_t) cadenzor::EditorHandOver::scopeSize);
                            while (running.load())
                            {
                                (void) p.handOver.listenFinished.exchange (false);
                                const auto live = p.handOver.takeLiveValues();
                                p.handOver.copyScopes (input.data(), output.data());
                                if (! std::isfinite (live.lufs) || live.listen < 0 || live.listen > 3)
                                    ADD_FAILURE() << "inconsistent live values";
                                const auto tick = ticks.fetch_add (1);
                                if (tick % 50 == 0)
                                    p.handOver.listenStartRequest.exchange (true);
                                if (tick % 450 == 0)
                                    p.handOver.listenCancelRequest.exchange (true);
                                p.offline().runHostTimer();
                                std::this_thread::yield();
                            } });

    juce::MidiBuffer midi;
    for (int block = 0; block < 4000; ++block)
    {
        auto io = makeNoise (2, 512, 0.3f, block);
        p.processBlock (io, midi);
    }
    running = false;
    editor.join();
    EXPECT_GT (ticks.load(), 0);
}
