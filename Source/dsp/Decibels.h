#pragma once

#include <cmath>

namespace cadenzor
{
/** Linear gain of a level in dB (amplitude, 20 dB per decade). */
inline double dbToGain (double db) noexcept
{
    return std::pow (10.0, db / 20.0);
}
} // namespace cadenzor
