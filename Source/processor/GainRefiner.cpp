#include "GainRefiner.h"

#include <vector>

namespace cadenzor
{
namespace
{
    /** Long enough for any refinement to notice the request at its next block. */
    constexpr int stopTimeoutMs = 30000;
} // namespace

GainRefiner::GainRefiner (ListenRecording& recordingToRefineFrom)
    : juce::Thread ("Cadenzor gain refinement")
    , recording (recordingToRefineFrom)
{
}

GainRefiner::~GainRefiner()
{
    invalidate();
    signalThreadShouldExit();
    notify();
    stopThread (stopTimeoutMs);
}

void GainRefiner::post (const Job& job) noexcept
{
    postedJob.write (job);
    postedGeneration.store (job.generation, std::memory_order_release);
}

bool GainRefiner::takeResult (double& gainDb) noexcept
{
    const auto made = resultGeneration.load (std::memory_order_acquire);
    if (made == 0 || made != generation.load (std::memory_order_acquire))
        return false;
    gainDb = resultGainDb.load (std::memory_order_relaxed);
    resultGeneration.store (0, std::memory_order_relaxed);
    return true;
}

void GainRefiner::wakeIfPosted()
{
    const auto posted = postedGeneration.load (std::memory_order_acquire);
    if (posted == wokenFor)
        return;
    wokenFor = posted;
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);
    notify();
}

GainRefinement::Result GainRefiner::refine (const Job& job)
{
    std::vector<float> left, right;
    if (! recording.copyTo (left, right, [this, &job]
                            { return isCurrent (job.generation); }))
    {
        GainRefinement::Result stale;
        stale.gainDb = job.fittedGainDb;
        stale.stopped = true;
        return stale;
    }

    GainRefinement::Input input;
    input.left = left.data();
    input.right = right.data();
    input.length = (int) left.size();
    input.sampleRate = job.sampleRate;
    input.settings = job.settings;
    input.tone = job.tone;
    input.fittedGainDb = job.fittedGainDb;
    return GainRefinement::refine (input, [this, &job]
                                   { return threadShouldExit() || ! isCurrent (job.generation); });
}

void GainRefiner::run()
{
    while (! threadShouldExit())
    {
        const auto posted = postedGeneration.load (std::memory_order_acquire);
        if (posted == refinedFor)
        {
            wait (-1);
            continue;
        }
        // The slot may already hold a job posted after `posted`; it overtakes that one.
        const auto job = postedJob.read();
        refinedFor = job.generation;
        if (! isCurrent (job.generation))
        {
            settledGeneration.store (job.generation, std::memory_order_release);
            continue;
        }

        // A refinement that cannot be made leaves the pass's own fit, never a pass that waits
        // for ever.
        GainRefinement::Result result;
        try
        {
            result = refine (job);
        }
        catch (const std::bad_alloc&)
        {
            result.gainDb = job.fittedGainDb;
        }
        if (! result.stopped && isCurrent (job.generation))
        {
            resultGainDb.store (result.gainDb, std::memory_order_relaxed);
            resultGeneration.store (job.generation, std::memory_order_release);
        }
        settledGeneration.store (job.generation, std::memory_order_release);
    }
}
} // namespace cadenzor
