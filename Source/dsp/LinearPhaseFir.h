#pragma once

#include <array>
#include <vector>

namespace cadenzor
{

inline constexpr int linearPhaseFirNumBands = 31;

/** Odd tap count chosen so the frequency resolution stays similar across sample rates. */
int linearPhaseFirTapCount (double fs);

/** Designs a Hamming-windowed linear-phase FIR following a per-band dB curve, interpolated
    on a log-frequency axis. The group delay is (taps - 1) / 2 samples. When keepHighBoosts is
    false, boosts at bands above 1.8 kHz are dropped (cuts there stay). Allocates; not for the
    audio thread.
*/
std::vector<double> designLinearPhaseFir (const std::array<double, linearPhaseFirNumBands>& bandCentreHz,
                                          const std::array<double, linearPhaseFirNumBands>& curveDb,
                                          bool keepHighBoosts,
                                          double fs);

} // namespace cadenzor
