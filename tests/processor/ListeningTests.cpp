#include "realtime/AllocationCounter.h"
#include "support/RecordingListener.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace cadenzor::test;
using State = cadenzor::ListeningPass::State;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A prepared, neutral processor fed a steady stereo sine block by block. */
struct ListeningFixture : ::testing::Test
{
    CadenzorProcessor p;
    juce::AudioBuffer<float> block { 2, blockSize };
    juce::MidiBuffer midi;
    double phase = pi / 48.0;
    long allocations = 0;

    void SetUp() override
    {
        setNeutral (p);
        p.prepareToPlay (rate, blockSize);
    }

    void processSine (double amplitude)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = (float) (amplitude * std::sin (phase));
            phase += 2.0 * pi * 1000.0 / rate;
            block.setSample (0, i, x);
            block.setSample (1, i, x);
        }
        ScopedAllocationCounter counter;
        p.processBlock (block, midi);
        allocations += counter.count();
    }

    /** Plays until the pass reports its fit; returns the blocks it took. The timer runs between
        blocks as a host's message thread would, and while the worker refines the fitted gain the
        audio plays on in real time (the bound only keeps a broken refinement from hanging). */
    int listenUntilFinished (double amplitude)
    {
        p.handOver.listenStartRequest = true;
        const auto giveUpAt = juce::Time::getMillisecondCounter() + 120000;
        for (int b = 0; juce::Time::getMillisecondCounter() < giveUpAt; ++b)
        {
            p.handOverFittedGain();
            processSine (amplitude);
            if (p.handOver.listenFinished.load())
                return b + 1;
            if (p.getChain().getListeningPass().getState() == State::refining)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            else if (b > (int) (45.0 * rate / blockSize))
                return -1;
        }
        return -1;
    }
};
} // namespace

TEST_F (ListeningFixture, AFitIsPublishedInTheBlockThatFinishesAndHeardFromTheNextBlock)
{
    const auto designsBefore = p.getChain().getToneDesignCount();
    ASSERT_GT (listenUntilFinished (0.1), 0);

    // Through a neutral chain the loud part follows the gain dB for dB: the refined gain moves
    // what the pass heard onto the target exactly.
    const auto& pass = p.getChain().getListeningPass();
    const auto fitted = pass.getFittedGainDb();
    EXPECT_NEAR (pass.getGuardReferenceLufs(), -20.0 - 0.691 + 0.7, 1.0) << "a 1 kHz sine at -20 dBFS, K-weighted";
    EXPECT_NEAR (fitted, cadenzor::tuning::targetLevelSignature - pass.getGuardReferenceLufs(), 0.1);
    EXPECT_DOUBLE_EQ (p.handOver.pendingFittedGain.load(), fitted);
    EXPECT_DOUBLE_EQ (p.handOver.fittedGainForHost.load(), fitted);
    EXPECT_GT (p.getChain().getToneDesignCount(), designsBefore) << "tone corrections act at once";
    EXPECT_GT (p.getChain().getFittedTone().lowDb, 0.0) << "a lone 1 kHz tone has no low end";

    const auto live = p.handOver.takeLiveValues();
    EXPECT_EQ (live.listen, (int) State::finished) << "the same publication reports the finish";
    EXPECT_DOUBLE_EQ (live.pct, 1.0);

    EXPECT_NEAR (getRaw (p, "autoGain"), 0.0f, 1e-6f) << "the host's parameter waits for the timer";
    processSine (0.1);
    EXPECT_DOUBLE_EQ (p.getChain().getLastSettings().autoGain, fitted) << "the very next block uses the fit";

    RecordingListener listener;
    p.addListener (&listener);
    p.handOverFittedGain();
    p.handOverFittedGain();
    p.removeListener (&listener);
    const auto autoGainIndex = (int) cadenzor::parameterIndex ("autoGain");
    EXPECT_EQ (listener.gestureBegins, std::vector<int> { autoGainIndex });
    EXPECT_EQ (listener.gestureEnds, std::vector<int> { autoGainIndex });
    EXPECT_NEAR (getRaw (p, "autoGain"), (float) fitted, 1e-3f);

    EXPECT_EQ (allocations, 0) << "including the block that sorted and fitted";
}

TEST_F (ListeningFixture, RequestsReachThePassAndItsProgressIsPublished)
{
    p.handOver.listenStartRequest = true;
    p.handOver.listenCancelRequest = true;
    processSine (0.0);
    EXPECT_EQ (p.handOver.takeLiveValues().listen, (int) State::idle);

    p.handOver.listenStartRequest = true;
    processSine (0.0);
    EXPECT_EQ (p.handOver.takeLiveValues().listen, (int) State::waiting);

    for (int b = 0; b < 300; ++b) // 3.2 s
        processSine (0.1);
    const auto live = p.handOver.takeLiveValues();
    EXPECT_EQ (live.listen, (int) State::listening);
    // The tap sits after the linear-phase tone curve, so it hears the song that much later.
    const auto tapDelay = p.getChain().getLatency() - p.getChain().getLookahead();
    EXPECT_NEAR (live.pct, (300.0 * blockSize - tapDelay) / (30.0 * rate), 1e-4);

    p.handOver.listenCancelRequest = true;
    processSine (0.1);
    EXPECT_EQ (p.handOver.takeLiveValues().listen, (int) State::idle);
    EXPECT_FALSE (p.handOver.listenStartRequest.load());
    EXPECT_FALSE (p.handOver.listenCancelRequest.load());
}

// The guard eases the gain for a louder passage; an editor holding the live lock at that moment
// misses the notice but never the gain change.
class LouderNotice : public ListeningFixture,
                     public ::testing::WithParamInterface<bool>
{
};

TEST_P (LouderNotice, IsDroppedWhileTheEditorHoldsTheLockButTheGainChangeStands)
{
    const bool editorHoldsLock = GetParam();
    {
        ASSERT_GT (listenUntilFinished (0.1), 0);
        processSine (0.1);
        p.handOverFittedGain();
        const auto fitted = p.getChain().getListeningPass().getFittedGainDb();
        (void) p.handOver.takeLiveValues();

        std::atomic<bool> holding { false }, release { false };
        std::thread editor;
        if (editorHoldsLock)
        {
            editor = std::thread ([&]
                                  {
                                      const juce::SpinLock::ScopedLockType lock (p.handOver.getLiveLock());
                                      holding = true;
                                      while (! release.load())
                                          std::this_thread::yield(); });
            while (! holding.load())
                std::this_thread::yield();
        }

        const auto louder = 0.1 * std::pow (10.0, 4.0 / 20.0);
        for (int b = 0; b < (int) (7.0 * rate / blockSize); ++b)
            processSine (louder);

        release = true;
        if (editor.joinable())
            editor.join();

        EXPECT_NEAR (p.handOver.pendingFittedGain.load(), fitted - 4.0, 0.2);
        EXPECT_NEAR (p.handOver.fittedGainForHost.load(), fitted - 4.0, 0.2);
        EXPECT_EQ (p.handOver.takeLiveValues().louder, ! editorHoldsLock);
        EXPECT_FALSE (p.handOver.takeLiveValues().louder) << "reported once";
        EXPECT_EQ (allocations, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (EditorLock, LouderNotice, ::testing::Values (false, true));
