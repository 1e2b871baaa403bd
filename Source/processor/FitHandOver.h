#pragma once

#include "analysis/FittedTone.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace cadenzor
{
/** One value written by one thread at a time and read by any, with no lock: the writer never
    waits, and a reader that overlapped a write sees it and reads again (a sequence lock). The
    value travels as machine words, each one atomic, so no read is ever a data race. */
template <typename Value>
class SequencedSlot
{
public:
    static_assert (std::is_trivially_copyable_v<Value>);

    SequencedSlot() noexcept { write (Value {}); }

    /** One writer at a time. Never waits, never allocates. */
    void write (const Value& value) noexcept
    {
        Words words {};
        std::memcpy (words.data(), &value, sizeof (Value));
        const auto count = sequence.load (std::memory_order_relaxed);
        sequence.store (count + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        for (std::size_t i = 0; i < words.size(); ++i)
            stored[i].store (words[i], std::memory_order_relaxed);
        sequence.store (count + 2, std::memory_order_release);
    }

    /** False, leaving `value` alone, when a write overlapped the read. Never waits. */
    bool tryRead (Value& value) const noexcept
    {
        const auto before = sequence.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            return false;
        Words words {};
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = stored[i].load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) != before)
            return false;
        std::memcpy (static_cast<void*> (&value), words.data(), sizeof (Value));
        return true;
    }

    /** Reads again until no write overlaps; a write takes a few stores, so this waits only that
        long. Not for the audio thread. */
    Value read() const noexcept
    {
        Value value {};
        while (! tryRead (value))
        {
        }
        return value;
    }

private:
    using Words = std::array<std::uint64_t, (sizeof (Value) + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t)>;

    std::atomic<std::uint32_t> sequence { 0 };
    std::array<std::atomic<std::uint64_t>, std::tuple_size_v<Words>> stored {};
};

/** Carries the listening fit between the audio thread, where the chain holds it, and the threads
    a host saves and restores the project on, which may be any, while audio runs or before it
    starts.

    The audio thread publishes the fit whenever it changes and takes up a restored one at the
    start of a block; it never waits and never allocates. Saving and restoring take a lock
    against each other only. A save made between a restore and the block that takes it up holds
    the restored fit, so a project reopened and saved again before it plays loses nothing. */
class FitHandOver
{
public:
    //==============================================================================
    /** Audio thread, at the end of a block: the fit the chain holds now. */
    void publishIfChanged (const ListeningFit& fit) noexcept
    {
        if (fit == lastPublished)
            return;
        published.write (fit);
        lastPublished = fit;
    }

    /** Audio thread, at the start of a block: hands a fit restored since the last block to
        `takeUp`, once, and publishes it. If a restore is being written just then, the fit is
        taken up in the next block. */
    template <typename TakeUp>
    void pickUpRestored (TakeUp&& takeUp) noexcept
    {
        const auto generation = restoreGeneration.load (std::memory_order_acquire);
        if (generation == takenGeneration.load (std::memory_order_relaxed))
            return;

        ListeningFit fit;
        if (! restored.tryRead (fit))
            return;

        takeUp (fit);
        publishIfChanged (fit);
        // After the publication: a save that sees this generation taken reads the published fit.
        takenGeneration.store (generation, std::memory_order_release);
    }

    //==============================================================================
    /** Any thread but the audio thread: the fit the audio thread takes up from its next block. */
    void restore (const ListeningFit& fit)
    {
        const std::lock_guard<std::mutex> guard (lock);
        restored.write (fit);
        restoreGeneration.fetch_add (1, std::memory_order_release);
    }

    /** Any thread but the audio thread: what a save holds: a restored fit the audio thread has
        not taken up yet, or else the one it last published. */
    ListeningFit forSaving() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (restoreGeneration.load (std::memory_order_acquire) != takenGeneration.load (std::memory_order_acquire))
            return restored.read();
        return published.read();
    }

private:
    SequencedSlot<ListeningFit> published, restored;
    std::atomic<std::uint32_t> restoreGeneration { 0 }, takenGeneration { 0 };
    ListeningFit lastPublished; // audio thread only
    mutable std::mutex lock;
};
} // namespace cadenzor
