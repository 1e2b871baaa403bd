#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace cadenzor
{

/** Fixed integer delay, used to keep dry paths aligned with latent processing. */
class DelayLine
{
public:
    DelayLine() { setDelay (0); }

    /** Reallocates, so call it from preparation code only. Negative delays act as 0. */
    void setDelay (int newDelay)
    {
        delay = std::max (newDelay, 0);
        ring.assign (static_cast<std::size_t> (delay) + 1, 0.0);
        index = 0;
    }

    int getDelay() const noexcept { return delay; }

    void clear() noexcept { std::fill (ring.begin(), ring.end(), 0.0); }

    double push (double x) noexcept
    {
        ring[index] = x;

        if (++index == ring.size())
            index = 0;

        // The slot we land on was written `delay` pushes ago (or just now when delay is 0).
        return ring[index];
    }

private:
    std::vector<double> ring;
    std::size_t index = 0;
    int delay = 0;
};

} // namespace cadenzor
