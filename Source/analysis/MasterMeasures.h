#pragma once

#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace cadenzor
{
/** The master's punch (held peak over slow mean power) and the low and high band followers the
    page animates as kick and hats. States run on for the life of the plug-in. */
class MasterMeasures
{
public:
    static constexpr double lowBandHz = 120.0;
    static constexpr double highBandHz = 6000.0;

    /** Band filter coefficients for the rate; states are kept. */
    void designFilters (double sampleRate) noexcept
    {
        lowBandFilter.setCoefficients (BiquadCoefficients::lowPass (lowBandHz, sampleRate));
        highBandFilter.setCoefficients (BiquadCoefficients::highPass (highBandHz, sampleRate));
    }

    /** Per block: the 3 s and 30 ms fall-back coefficients. */
    void setCoefficients (double threeSeconds, double thirtyMs) noexcept
    {
        c3 = threeSeconds;
        c30 = thirtyMs;
    }

    void process (double left, double right) noexcept
    {
        punchPeak = std::max ({ std::abs (left), std::abs (right), punchPeak * c3 });
        const auto p = (left * left + right * right) * 0.5;
        punchPower = p + (punchPower - p) * c3;
        const auto mid = (left + right) * 0.5;
        lowFollower = std::max (std::abs (lowBandFilter.process (mid)), lowFollower * c30);
        highFollower = std::max (std::abs (highBandFilter.process (mid)), highFollower * c30);
    }

    double punchDb() const noexcept
    {
        return 20.0 * std::log10 (std::max (1e-12, punchPeak)) - 10.0 * std::log10 (punchPower + 1e-12);
    }
    double getLowFollower() const noexcept { return lowFollower; }
    double getHighFollower() const noexcept { return highFollower; }

    /** Side-to-mid energy ratio in dB of one block's sums. */
    static double sideRatioDb (double midEnergy, double sideEnergy) noexcept
    {
        return 10.0 * std::log10 ((sideEnergy + 1e-12) / (midEnergy + 1e-12));
    }

private:
    Biquad lowBandFilter, highBandFilter;
    double c3 = 0.0, c30 = 0.0;
    double punchPeak = 0.0, punchPower = 0.0, lowFollower = 0.0, highFollower = 0.0;
};
} // namespace cadenzor
