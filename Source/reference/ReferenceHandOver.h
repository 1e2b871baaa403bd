#pragma once

#include "ReferenceTrack.h"

#include <atomic>
#include <memory>
#include <vector>

namespace cadenzor
{
/** Passes loaded reference tracks from the message thread to the audio thread without either
    side waiting and without trusting the audio thread to keep up.

    The audio thread announces every record it may still read: the one it plays, and, for the
    moment of a switch, the one it is about to play. The message thread frees a replaced record
    only once it is neither published nor announced, so a record survives however late the next
    block comes. The audio thread only loads and stores pointers; every allocation and every
    free happens on the message thread. */
class ReferenceHandOver
{
public:
    ReferenceHandOver() = default;

    /** Frees every record; the audio thread must no longer run. */
    ~ReferenceHandOver();

    //==============================================================================
    /** Message thread: makes `record` the one the audio thread picks up next, then frees the
        replaced records it can. */
    void publish (std::unique_ptr<ReferenceTrack> record);

    /** Message thread: frees the replaced records the audio thread can no longer reach. */
    void reclaim();

    /** Message thread: the newest record, or null. */
    const ReferenceTrack* getPublished() const noexcept { return published.load(); }

    /** Message thread: whether `record` is still owned here (published, or replaced but not yet
        freed). */
    bool holds (const ReferenceTrack* record) const noexcept;

    /** Message thread: how many records are owned here. */
    int getNumHeldRecords() const noexcept { return (int) records.size(); }

    //==============================================================================
    struct Pick
    {
        const ReferenceTrack* track = nullptr;
        bool changed = false;
    };

    /** Audio thread, once at the start of each block: the record to play in this block, and
        whether it differs from the previous block's. Never waits, never frees. If a newer
        record is published while it switches, the switch is simply retried in the next block. */
    Pick pickUp() noexcept;

private:
    std::atomic<const ReferenceTrack*> published { nullptr };
    std::atomic<const ReferenceTrack*> announcedActive { nullptr };
    std::atomic<const ReferenceTrack*> announcedCandidate { nullptr };
    const ReferenceTrack* active = nullptr; // audio thread only

    std::vector<std::unique_ptr<ReferenceTrack>> records; // message thread only

    ReferenceHandOver (const ReferenceHandOver&) = delete;
    ReferenceHandOver& operator= (const ReferenceHandOver&) = delete;
};
} // namespace cadenzor
