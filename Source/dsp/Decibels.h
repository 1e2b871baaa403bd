#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

// The dynamics stages convert levels every sample. The natural exp and log are a little over
// twice as fast as pow (10, x) and log10 in glibc, and give the same value to within a few parts
// in 1e16, far below anything a 24-bit or float output can hold.
namespace cadenzor
{
/** e to the x, within four units in the last place of std::exp over [-708, 709]; below that it
    gives e^-708 (about 3e-308), above it e^709, and NaN stays NaN.

    The chain needs several of these per sample. glibc's exp is a call the compiler cannot look
    into, through a wrapper that checks for errors; this is a dozen multiply-adds without a
    branch, which the compiler interleaves with the work around it and, where the samples do
    not depend on each other, runs on several at once. */
[[gnu::always_inline]] inline double exponential (double x) noexcept
{
    // Selects of values, not std::min and std::max, whose references keep the compiler from
    // running the loops around this on several samples at once.
    x = x < -708.0 ? -708.0 : x;
    x = x > 709.0 ? 709.0 : x;

    // x = k ln 2 + r with k whole and |r| <= ln 2 / 2. Adding 1.5 * 2^52 rounds x / ln 2 to a
    // whole number and leaves it in the low bits of the sum. ln 2 comes in two parts, the first
    // short enough that k times it is exact.
    constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52
    const auto shifted = x * std::numbers::log2e + roundingShift;
    const auto k = shifted - roundingShift;
    const auto r = (x - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;

    // e^r by its Taylor series to r^12: the first term left out is below 2e-16 of the sum.
    // Estrin's scheme: pairs, then pairs of pairs, so the multiply-adds need not wait in one line.
    const auto r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const auto p01 = 1.0 + r, p23 = 0.5 + r * (1.0 / 6.0), p45 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const auto p67 = 1.0 / 720.0 + r * (1.0 / 5040.0), p89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const auto p1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0), p12 = 1.0 / 479001600.0;
    const auto p03 = p01 + r2 * p23, p47 = p45 + r2 * p67, p811 = p89 + r2 * p1011;
    const auto p = p03 + r4 * p47 + r8 * (p811 + r4 * p12);

    // 2^k, built from its exponent bits; k lies within [-1022, 1023], so it is a normal number.
    const auto wholePart = std::bit_cast<std::int64_t> (shifted) - std::bit_cast<std::int64_t> (roundingShift);
    return p * std::bit_cast<double> ((wholePart + 1023) << 52);
}

/** Linear gain of a level in dB (amplitude, 20 dB per decade). */
[[gnu::always_inline]] inline double dbToGain (double db) noexcept
{
    return exponential (db * (std::numbers::ln10 / 20.0));
}

/** A power ratio in dB (10 dB per decade). */
inline double powerRatioToDb (double ratio) noexcept
{
    return std::log (ratio) * (10.0 / std::numbers::ln10);
}

/** tanh through one exp, where std::tanh goes through the slower expm1. The absolute error is
    a few parts in 1e16 (the relative error near zero is larger, the absolute error is what the
    ear and the meters see); saturates to exactly -1 and 1. */
[[gnu::always_inline]] inline double saturate (double x) noexcept
{
    return 1.0 - 2.0 / (exponential (2.0 * x) + 1.0);
}
} // namespace cadenzor
