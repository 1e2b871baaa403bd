#pragma once

#include <cmath>
#include <numbers>

// The dynamics stages convert levels every sample. The natural exp and log are a little over
// twice as fast as pow (10, x) and log10 in glibc, and give the same value to within a few parts
// in 1e16, far below anything a 24-bit or float output can hold.
namespace cadenzor
{
/** Linear gain of a level in dB (amplitude, 20 dB per decade). */
inline double dbToGain (double db) noexcept
{
    return std::exp (db * (std::numbers::ln10 / 20.0));
}

/** A power ratio in dB (10 dB per decade). */
inline double powerRatioToDb (double ratio) noexcept
{
    return std::log (ratio) * (10.0 / std::numbers::ln10);
}

/** tanh through one exp, where std::tanh goes through the slower expm1. The absolute error is
    a few parts in 1e16 (the relative error near zero is larger, the absolute error is what the
    ear and the meters see); saturates to exactly -1 and 1. */
inline double saturate (double x) noexcept
{
    return 1.0 - 2.0 / (std::exp (2.0 * x) + 1.0);
}
} // namespace cadenzor
