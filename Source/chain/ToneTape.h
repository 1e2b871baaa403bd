#pragma once

#include <cstddef>

namespace cadenzor
{
/** What the tone stages (the tone curve and the tone EQ) made over one render, for offline work
    that renders the same song again from the same state with only what follows them changed, as
    a pass after a gain correction does. Played back, it stands in for those stages sample for
    sample, and the render costs them nothing.

    The chain calls it from its block loop. An implementation may wait on a disk, so a tape is
    for offline rendering only, never in a host. */
class ToneTape
{
public:
    virtual ~ToneTape() = default;

    /** Whether the chain plays the tape instead of running the tone stages; otherwise it
        records what they make. */
    virtual bool isPlaying() const noexcept = 0;

    /** The next pairs the tone stages made. */
    virtual void record (const double* left, const double* right, std::size_t count) noexcept = 0;

    /** The next pairs, as they were recorded. */
    virtual void play (double* left, double* right, std::size_t count) noexcept = 0;
};
} // namespace cadenzor
