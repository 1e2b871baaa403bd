#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cadenzor
{
/** The 32-bit Mersenne Twister, giving exactly std::mt19937's numbers for the same seed.

    The standard library refills its state one word at a time; here the refill is written as
    plain loops over words whose inputs are already settled, which the compiler runs four
    words to a vector register. Real-time safe. */
class MersenneTwister
{
public:
    explicit MersenneTwister (std::uint32_t seed) noexcept
    {
        state[0] = seed;
        for (std::size_t i = 1; i < n; ++i)
            state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + static_cast<std::uint32_t> (i);
        index = n;
    }

    std::uint32_t operator()() noexcept
    {
        if (index == n)
            refill();

        auto y = state[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

private:
    static constexpr std::size_t n = 624, m = 397;

    static std::uint32_t twist (std::uint32_t current, std::uint32_t next, std::uint32_t far) noexcept
    {
        const auto y = (current & 0x80000000u) | (next & 0x7fffffffu);
        return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
    }

    void refill() noexcept
    {
        // Words below n - m read words not yet refilled; the rest read words refilled at least
        // n - m words earlier, so neither loop reads a word it writes in the same step of four.
        for (std::size_t i = 0; i < n - m; ++i)
            state[i] = twist (state[i], state[i + 1], state[i + m]);
        for (std::size_t i = n - m; i < n - 1; ++i)
            state[i] = twist (state[i], state[i + 1], state[i + m - n]);
        state[n - 1] = twist (state[n - 1], state[0], state[m - 1]);
        index = 0;
    }

    std::array<std::uint32_t, n> state {};
    std::size_t index = n;
};
} // namespace cadenzor
