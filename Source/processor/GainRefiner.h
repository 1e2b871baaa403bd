#pragma once

#include "FitHandOver.h"
#include "analysis/ListenRecording.h"
#include "chain/ChainSettings.h"
#include "chain/GainRefinement.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace cadenzor
{
/** Refines a listening pass's fitted gain away from the audio thread (see GainRefinement): the
    audio thread posts a job when the pass has fitted, a worker thread masters the recorded stretch
    and leaves the corrected gain, and the audio thread takes it up at the start of a block.

    Every start, cancel or new rate makes a new generation; a result is only taken up for the
    current one, so a refinement overtaken by any of them is never heard, and the worker stops
    it at its next block. The audio thread never waits and never signals: the processor's
    message-thread timer wakes the worker (starting it the first time it is needed), so a job
    starts within one tick of the timer. Destruction stops the worker and waits for it. */
class GainRefiner : private juce::Thread
{
public:
    struct Job
    {
        std::uint32_t generation = 0;
        double sampleRate = 48000.0;
        ChainSettings settings;
        FittedTone tone;
        double fittedGainDb = 0.0;
    };

    explicit GainRefiner (ListenRecording& recordingToRefineFrom);
    ~GainRefiner() override;

    //==============================================================================
    /** Audio thread (or prepare): whatever is under way no longer counts. */
    void invalidate() noexcept { generation.fetch_add (1, std::memory_order_acq_rel); }

    /** Audio thread: a new generation for a job, which overtakes any before it. */
    std::uint32_t newGeneration() noexcept { return generation.fetch_add (1, std::memory_order_acq_rel) + 1; }

    /** Audio thread: a job for the worker, of a generation from newGeneration(). The recording
        must have been handed over. Never waits, never allocates. */
    void post (const Job& job) noexcept;

    /** Audio thread: the refined gain of the current generation's job, once. */
    bool takeResult (double& gainDb) noexcept;

    /** Any thread: no posted job waits for the worker or is being refined. */
    bool isIdle() const noexcept { return settledGeneration.load (std::memory_order_acquire) == postedGeneration.load (std::memory_order_acquire); }

    //==============================================================================
    /** Message thread, from the processor's timer: starts a job that was posted. */
    void wakeIfPosted();

    /** Any thread but the audio thread: the job refined here and now (offline renders, which
        must not depend on a thread's timing). The recording must have been handed over. */
    GainRefinement::Result refineNow (const Job& job) { return refine (job); }

private:
    void run() override;
    GainRefinement::Result refine (const Job& job);
    bool isCurrent (std::uint32_t jobGeneration) const noexcept { return generation.load (std::memory_order_acquire) == jobGeneration; }

    ListenRecording& recording;
    SequencedSlot<Job> postedJob;
    std::atomic<std::uint32_t> generation { 1 }, postedGeneration { 0 }, resultGeneration { 0 }, settledGeneration { 0 };
    std::atomic<double> resultGainDb { 0.0 };
    std::uint32_t wokenFor = 0;   // message thread
    std::uint32_t refinedFor = 0; // worker
};
} // namespace cadenzor
