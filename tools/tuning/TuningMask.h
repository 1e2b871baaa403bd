#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

/** The masking shared by the tuning-data generator and the code it generates. A value is stored as
    its bit pattern XOR a word drawn from a per-constant seed, so the readable numbers never sit in
    the binary; the same maths unmasks them while the plug-in loads.

    Everything here is plain C++ (no JUCE): the generator is a host tool built before the plug-in. */
namespace cadenzor::tuning::masking
{
static constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

/** The splitmix64 finaliser: every input bit reaches every output bit, and it is a bijection, so
    two elements never share a mask. */
constexpr std::uint64_t splitmix64 (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/** The mask for element `index` of the constant (or table) seeded with `seed`. */
constexpr std::uint64_t maskWord (std::uint64_t seed, std::size_t index) noexcept
{
    return splitmix64 (seed + static_cast<std::uint64_t> (index) * golden);
}

/** A fixed seed per constant, from its name within cadenzor::tuning (FNV-1a over the qualified
    name), so regenerating gives the same bytes and equal values under different names differ. */
constexpr std::uint64_t seedFor (std::string_view name) noexcept
{
    constexpr std::string_view qualifier = "cadenzor::tuning::";
    std::uint64_t hash = 0xCBF29CE484222325ull;

    for (const auto part : { qualifier, name })
    {
        for (const auto c : part)
        {
            hash ^= static_cast<std::uint8_t> (c);
            hash *= 0x100000001B3ull;
        }
    }

    return hash;
}

constexpr std::uint64_t mask (double value, std::uint64_t seed, std::size_t index = 0) noexcept
{
    return std::bit_cast<std::uint64_t> (value) ^ maskWord (seed, index);
}

constexpr double unmask (std::uint64_t stored, std::uint64_t seed, std::size_t index = 0) noexcept
{
    return std::bit_cast<double> (stored ^ maskWord (seed, index));
}

/** Unmasks a whole table. The stored words are volatile in the generated code: each read is then
    a real load, so the optimiser cannot fold the unmasking into plain constants in the binary. */
template <std::size_t size>
std::array<double, size> unmaskTable (const volatile std::uint64_t (&stored)[size], std::uint64_t seed) noexcept
{
    std::array<double, size> values {};

    for (std::size_t i = 0; i < size; ++i)
        values[i] = unmask (stored[i], seed, i);

    return values;
}
} // namespace cadenzor::tuning::masking
