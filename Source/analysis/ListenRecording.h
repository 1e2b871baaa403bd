#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

namespace cadenzor
{
/** The chain's input while the listening pass listens, kept so that the fitted gain can be tried
    on the very stretch the pass heard (see GainRefinement).

    A ring of the last `capacitySeconds` at the prepared rate: a listen that took longer (long
    silences count as heard time only while there is sound) keeps its newest part, which ends
    where the fit was made. Samples are kept as the host's floats, so nothing is rounded.

    Threads: the audio thread records, and hands the recording over when a pass finishes; from
    then until the next pass starts it never writes to it. A worker copies a handed-over
    recording under `lock`; the audio thread only ever tries that lock, to take the recording
    back for a new pass, and records nothing until it has it. prepare() may wait for a copy
    under way (at most one copy of the ring) and allocates; it is never called while a block
    is processed. */
class ListenRecording
{
public:
    /** 30 s of sound and as much again of pauses within them: 23 MB at 48 kHz. */
    static constexpr double capacitySeconds = 60.0;

    /** Sizes the ring for the rate, allocating only when the size changes, which empties it.
        At the same size a listen under way starts its recording again, as the pass's loudness
        history does, and a recording handed over stays for the refinement reading it. */
    void prepare (double sampleRate)
    {
        const auto frames = (std::size_t) std::ceil (capacitySeconds * sampleRate);
        const juce::SpinLock::ScopedLockType held (lock);
        if (frames != left.size())
        {
            left.assign (frames, 0.0f);
            right.assign (frames, 0.0f);
            clear();
            handedOver.store (false, std::memory_order_release);
            reclaimWanted = false;
        }
        else if (! handedOver.load (std::memory_order_acquire))
        {
            clear();
        }
    }

    //==============================================================================
    /** Audio thread, when a pass starts: forget the last listen and record afresh as soon as
        the recording is back from a worker. */
    void beginPass() noexcept
    {
        reclaimWanted = true;
        tryReclaim();
    }

    /** Audio thread: pairs of the chain's input, while the pass listens. */
    void record (const double* l, const double* r, std::size_t count) noexcept
    {
        if (reclaimWanted && ! tryReclaim())
            return;
        if (handedOver.load (std::memory_order_relaxed) || left.empty())
            return;
        const auto size = left.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            left[writeIndex] = (float) l[i];
            right[writeIndex] = (float) r[i];
            writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
        }
        filled = std::min (size, filled + count);
    }

    /** Audio thread, when the pass has fitted: from now on only a worker reads it. */
    void handOver() noexcept { handedOver.store (true, std::memory_order_release); }

    //==============================================================================
    /** Worker: copies a handed-over recording, oldest pair first, when `stillWanted` says under
        the lock that its job is current. False, leaving the copies empty, when not. */
    template <typename StillWanted>
    bool copyTo (std::vector<float>& outLeft, std::vector<float>& outRight, StillWanted&& stillWanted) const
    {
        outLeft.clear();
        outRight.clear();
        const juce::SpinLock::ScopedLockType held (lock);
        if (! handedOver.load (std::memory_order_acquire) || ! stillWanted())
            return false;
        const auto size = left.size();
        const auto first = filled < size ? 0 : writeIndex;
        outLeft.resize (filled);
        outRight.resize (filled);
        for (std::size_t i = 0; i < filled; ++i)
        {
            outLeft[i] = left[(first + i) % size];
            outRight[i] = right[(first + i) % size];
        }
        return true;
    }

    /** Any thread, while the audio thread does not record: what a synchronous refinement reads. */
    std::size_t size() const noexcept { return filled; }
    std::size_t capacity() const noexcept { return left.size(); }

private:
    bool tryReclaim() noexcept
    {
        const juce::SpinLock::ScopedTryLockType held (lock);
        if (! held.isLocked())
            return false;
        clear();
        handedOver.store (false, std::memory_order_release);
        reclaimWanted = false;
        return true;
    }

    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    std::vector<float> left, right;
    std::size_t writeIndex = 0, filled = 0;
    std::atomic<bool> handedOver { false };
    bool reclaimWanted = false; // audio thread only
    mutable juce::SpinLock lock;
};
} // namespace cadenzor
