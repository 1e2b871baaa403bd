#include "chain/GainRefinement.h"
#include "realtime/AllocationCounter.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace cadenzor::test;
using State = cadenzor::ListeningPass::State;

namespace
{
constexpr int blockSize = 512;

/** Bass-heavy material: a loud kick and a slowly pulsing 45 Hz line under quiet noise, the
    kind the dynamics take well over a dB from, so the gain the pass fits before them falls
    short. */
juce::AudioBuffer<float> bassHeavy (double rate, double seconds)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    juce::Random random (7);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto beat = std::fmod (t, 0.5);
        const auto kick = std::exp (-beat * 18.0) * std::sin (2.0 * pi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat);
        const auto bass = (0.7 + 0.3 * std::sin (2.0 * pi * 0.5 * t)) * std::sin (2.0 * pi * 45.0 * t);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto noise = (random.nextFloat() * 2.0f - 1.0f);
            buffer.setSample (ch, i, (float) (0.3 * bass + 0.6 * kick + 0.02 * noise));
        }
    }
    return buffer;
}

/** The 95th percentile of the short-term loudness of `output` from `fromSample` on. */
double loudPartOf (const juce::AudioBuffer<float>& output, int fromSample, double rate)
{
    cadenzor::LoudnessMeter meter;
    meter.prepare (rate);
    meter.setRecording (true);
    for (int i = fromSample; i < output.getNumSamples(); ++i)
        meter.push (output.getSample (0, i), output.getSample (1, i));
    auto sorted = meter.getShortTermHistory();
    std::sort (sorted.begin(), sorted.end());
    return cadenzor::ListeningPass::percentile95 (sorted.data(), (int) sorted.size());
}

/** A processor at the defaults the page sets before a pass, playing looped material block by
    block in real time: the timer runs between blocks as a host's message thread would, and
    while the worker refines, the audio plays on (each block then waits a millisecond, so the
    worker gets its turn; the bounds only keep a broken refinement from hanging the test). */
struct RefiningProcessor
{
    explicit RefiningProcessor (double sampleRate = 48000.0)
        : rate (sampleRate)
        , material (bassHeavy (sampleRate, 20.0))
    {
        p = std::make_unique<CadenzorProcessor>();
        setRaw (*p, "dither", 0.0f);
        p->prepareToPlay (rate, blockSize);
    }

    juce::AudioBuffer<float> nextBlock (float gain = 1.0f)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int i = 0; i < blockSize; ++i, position = (position + 1) % material.getNumSamples())
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, gain * material.getSample (ch, position));
        return block;
    }

    void play (float gain = 1.0f)
    {
        auto block = nextBlock (gain);
        ScopedAllocationCounter counter;
        p->processBlock (block, midi);
        audioThreadAllocations += counter.count();
    }

    /** Plays until the pass has heard enough and holds its gain for the refinement. */
    bool listenUntilRefining (float gain = 1.0f)
    {
        p->handOver.listenStartRequest = true;
        for (int b = 0; b < (int) (45.0 * rate / blockSize); ++b)
        {
            p->handOverFittedGain();
            play (gain);
            if (pass().getState() == State::refining)
                return true;
        }
        return false;
    }

    /** Plays on in real time until `done`, with the timer between blocks. */
    template <typename Done>
    bool playUntil (Done&& done, float gain = 1.0f)
    {
        const auto giveUpAt = juce::Time::getMillisecondCounter() + 120000;
        while (juce::Time::getMillisecondCounter() < giveUpAt)
        {
            p->handOverFittedGain();
            play (gain);
            if (done())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    bool playUntilPublished()
    {
        return playUntil ([this]
                          { return p->handOver.listenFinished.load(); });
    }

    /** The master as it plays on after the button, from the latency on. */
    double loudPartPlayingOn (double seconds)
    {
        juce::AudioBuffer<float> out (2, (int) (seconds * rate));
        for (int start = 0; start + blockSize <= out.getNumSamples(); start += blockSize)
        {
            p->handOverFittedGain();
            auto block = nextBlock();
            p->processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, blockSize);
        }
        return loudPartOf (out, p->getLatencySamples(), rate);
    }

    const cadenzor::ListeningPass& pass() const { return p->getChain().getListeningPass(); }

    double rate;
    juce::AudioBuffer<float> material;
    int position = 0;
    std::unique_ptr<CadenzorProcessor> p;
    juce::MidiBuffer midi;
    long audioThreadAllocations = 0;
};

double signatureLevel() { return cadenzor::tuning::targetLevelSignature; }

int runningThreads()
{
    const auto tasks = std::filesystem::directory_iterator ("/proc/self/task");
    return (int) std::distance (std::filesystem::begin (tasks), std::filesystem::end (tasks));
}
} // namespace

// The dynamics take several dB from bass-heavy material, so the pass's own fit misses the
// target; the refined gain lands the master's loud part on it. Until then nothing is published:
// the page goes on showing the pass at full progress, and the gain stays the parameter's.
TEST (GainRefinement, TheButtonLandsTheLoudPartWhereTheDynamicsTakeLoudnessAway)
{
    RefiningProcessor r;
    const auto gainBefore = getRaw (*r.p, "autoGain");
    ASSERT_TRUE (r.listenUntilRefining());
    const auto unrefined = r.pass().getFittedGainDb();

    for (int b = 0; b < 3; ++b) // the worker has not been woken yet: nothing can be published
    {
        r.play();
        EXPECT_FALSE (r.p->handOver.listenFinished.load());
        EXPECT_FALSE (cadenzor::EditorHandOver::isFittedGainPresent (r.p->handOver.pendingFittedGain.load()));
        EXPECT_FALSE (cadenzor::EditorHandOver::isFittedGainPresent (r.p->handOver.fittedGainForHost.load()));
        const auto live = r.p->handOver.takeLiveValues();
        EXPECT_EQ (live.listen, (int) State::listening) << "the page stays in its analyzing state";
        EXPECT_DOUBLE_EQ (live.pct, 1.0);
    }
    EXPECT_FLOAT_EQ (getRaw (*r.p, "autoGain"), gainBefore);

    ASSERT_TRUE (r.playUntilPublished());
    EXPECT_EQ (r.p->handOver.takeLiveValues().listen, (int) State::finished);
    const auto refined = r.pass().getFittedGainDb();
    EXPECT_DOUBLE_EQ (r.p->handOver.pendingFittedGain.load(), refined);
    EXPECT_GT (refined - unrefined, 1.0) << "bass-heavy material needs more gain than the fit gives it";
    EXPECT_EQ (r.audioThreadAllocations, 0) << "recording, handing over and taking up the result";

    const auto landed = r.loudPartPlayingOn (25.0);
    EXPECT_NEAR (landed, signatureLevel(), 0.5);

    // The same material mastered at the pass's own fit falls short by more than the promise.
    RefiningProcessor unrefinedMaster;
    setRaw (*unrefinedMaster.p, "autoGain", (float) unrefined);
    EXPECT_LT (unrefinedMaster.loudPartPlayingOn (25.0), signatureLevel() - 0.5);
}

// A start or a cancel while the worker refines makes its result stale: it is never published,
// and a new pass publishes its own.
TEST (GainRefinement, ACancelOrANewPassWhileRefiningIsNeverOvertakenByTheOldResult)
{
    for (const auto restart : { false, true })
    {
        SCOPED_TRACE (restart ? "master again" : "cancel");
        RefiningProcessor r;
        ASSERT_TRUE (r.listenUntilRefining());
        r.p->handOverFittedGain(); // the worker starts
        if (restart)
            r.p->handOver.listenStartRequest = true;
        else
            r.p->handOver.listenCancelRequest = true;
        r.play();
        EXPECT_EQ (r.pass().getState(), restart ? State::listening : State::idle);

        ASSERT_TRUE (r.playUntil ([&r]
                                  { return r.p->isGainRefinementIdle(); }));
        for (int b = 0; b < 10; ++b)
            r.play();
        EXPECT_FALSE (r.p->handOver.listenFinished.load()) << "the stale refinement was published";
        EXPECT_FALSE (cadenzor::EditorHandOver::isFittedGainPresent (r.p->handOver.pendingFittedGain.load()));
        EXPECT_NE (r.pass().getState(), State::finished);

        if (restart)
        {
            // Twice as loud: the new pass's own gain, refined, is the one published.
            ASSERT_TRUE (r.playUntil ([&r]
                                      { return r.p->handOver.listenFinished.load(); },
                                      2.0f));
            EXPECT_EQ (r.pass().getState(), State::finished);
        }
    }
}

// A processor destroyed while its worker refines stops the worker and waits for it: nothing is
// left running. A prepare at the same rate lets the refinement finish; a new rate keeps the
// pass's own fit rather than a pass that waits for ever.
TEST (GainRefinement, DestructionOrANewRateWhileRefiningLeavesNothingWaiting)
{
    {
        RefiningProcessor r;
        ASSERT_TRUE (r.listenUntilRefining());
        const auto threadsBefore = runningThreads(); // the worker starts when it is first needed
        r.p->handOverFittedGain();
        r.play();
        EXPECT_FALSE (r.p->isGainRefinementIdle());
        EXPECT_EQ (runningThreads(), threadsBefore + 1);
        r.p.reset();
        // The framework's timer thread may go with the last timer; the worker must.
        EXPECT_LE (runningThreads(), threadsBefore);
    }

    {
        // A host that prepares again at the same rate changes nothing the refinement needs.
        RefiningProcessor same;
        ASSERT_TRUE (same.listenUntilRefining());
        const auto unrefined = same.pass().getFittedGainDb();
        same.p->prepareToPlay (same.rate, blockSize);
        ASSERT_TRUE (same.playUntilPublished());
        EXPECT_GT (std::abs (same.pass().getFittedGainDb() - unrefined), 0.5) << "the refined gain, not the pass's own";
    }

    RefiningProcessor r;
    ASSERT_TRUE (r.listenUntilRefining());
    const auto unrefined = r.pass().getFittedGainDb();
    r.p->handOverFittedGain();
    r.p->prepareToPlay (44100.0, blockSize);
    r.play();
    EXPECT_TRUE (r.p->handOver.listenFinished.load());
    EXPECT_DOUBLE_EQ (r.p->handOver.pendingFittedGain.load(), unrefined);
    ASSERT_TRUE (r.playUntil ([&r]
                              { return r.p->isGainRefinementIdle(); }));
    EXPECT_DOUBLE_EQ (r.pass().getFittedGainDb(), unrefined) << "the stale refinement was taken up";
}

// Offline (the command-line tool, a host's bounce) the refinement is made in the block that
// fitted, so the master does not depend on a thread's timing: it is the same to the last bit,
// and the same gain as the worker refines in real time.
TEST (GainRefinement, OfflineTheRefinedFitIsPublishedInTheBlockThatFittedAndMatchesTheWorkers)
{
    const auto listenOffline = []
    {
        RefiningProcessor r;
        r.p->setNonRealtime (true);
        r.p->handOver.listenStartRequest = true;
        for (int b = 0; b < (int) (45.0 * r.rate / blockSize) && ! r.p->handOver.listenFinished.load(); ++b)
        {
            r.play();
            EXPECT_NE (r.pass().getState(), State::refining);
        }
        EXPECT_TRUE (r.p->handOver.listenFinished.load());
        return r.pass().getFittedGainDb();
    };
    const auto offline = listenOffline();
    EXPECT_DOUBLE_EQ (listenOffline(), offline);

    RefiningProcessor live;
    ASSERT_TRUE (live.listenUntilRefining());
    ASSERT_TRUE (live.playUntilPublished());
    EXPECT_DOUBLE_EQ (live.pass().getFittedGainDb(), offline);
}

// A host whose message thread never runs the processor's timer never wakes the worker: the pass
// keeps its own fit after ten seconds of audio instead of showing its analysis for ever.
TEST (GainRefinement, WithoutTheTimerThePassKeepsItsOwnFitAfterAWhile)
{
    RefiningProcessor r;
    ASSERT_TRUE (r.listenUntilRefining());
    const auto unrefined = r.pass().getFittedGainDb();
    int blocks = 0;
    while (! r.p->handOver.listenFinished.load() && blocks < (int) (20.0 * r.rate / blockSize))
    {
        r.play();
        ++blocks;
    }
    EXPECT_NEAR (blocks * blockSize / r.rate, 10.0, 0.1);
    EXPECT_DOUBLE_EQ (r.p->handOver.pendingFittedGain.load(), unrefined);
    EXPECT_EQ (r.pass().getState(), State::finished);
    EXPECT_EQ (r.audioThreadAllocations, 0);
}
