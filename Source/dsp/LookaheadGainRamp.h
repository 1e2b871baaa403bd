#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace cadenzor
{
/** Turns the gain each sample needs into a gain that eases down ahead of it: the lowest need
    of the last `holdSamples`, averaged over the last `rampSamples`. A gain of g needed at
    sample n is fully reached `rampSamples - 1` samples later and stays at or below g until
    `holdSamples + rampSamples - 2` samples after n. With the audio delayed to match, the gain is
    already down before a peak plays, stays down for as long as the hold reaches past it, and
    gets there along a straight ramp rather than a step.

    Call prepare from preparation code; process is real-time safe. */
class LookaheadGainRamp
{
public:
    /** Sizes both windows; allocates. Starts at unity gain. */
    void prepare (int holdSamples, int rampSamples)
    {
        hold = (std::size_t) std::max (1, holdSamples);
        window = (std::size_t) std::max (1, rampSamples);
        held.assign (window, 1.0);
        candidates.assign (hold + 1, {});
        reset();
    }

    void reset() noexcept
    {
        std::fill (held.begin(), held.end(), 1.0);
        heldSum = (double) window;
        heldIndex = 0;
        first = 0;
        count = 0;
        time = 0;
    }

    /** Takes the gain needed now (at most 1); returns the gain for this sample time. */
    double process (double needed) noexcept
    {
        ++time;

        // Running minimum: a candidate older than the hold, or no lower than a newer one, can
        // never be the minimum again.
        while (count > 0 && back().gain >= needed)
            --count;
        candidates[wrap (first + count)] = { needed, time };
        ++count;
        if (candidates[first].time + hold <= time)
        {
            first = wrap (first + 1);
            --count;
        }
        const auto lowest = candidates[first].gain;

        heldSum += lowest - held[heldIndex];
        held[heldIndex] = lowest;
        if (++heldIndex == window)
        {
            // Re-add once per window so rounding never lets the average creep above a need.
            heldIndex = 0;
            heldSum = 0.0;
            for (auto h : held)
                heldSum += h;
        }
        return heldSum / (double) window;
    }

private:
    struct Candidate
    {
        double gain = 1.0;
        unsigned long long time = 0;
    };

    Candidate& back() noexcept { return candidates[wrap (first + count - 1)]; }

    /** An index at most one lap past the end, brought back into the ring (no division: this
        runs a few times per sample). */
    std::size_t wrap (std::size_t index) const noexcept { return index >= candidates.size() ? index - candidates.size() : index; }

    std::size_t hold = 1, window = 1;
    std::vector<double> held;
    double heldSum = 1.0;
    std::size_t heldIndex = 0;

    std::vector<Candidate> candidates;
    std::size_t first = 0, count = 0;
    unsigned long long time = 0;
};
} // namespace cadenzor
