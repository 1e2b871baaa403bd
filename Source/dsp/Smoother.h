#pragma once

#include <cmath>

namespace cadenzor
{

/** One-pole coefficient that covers 1 - 1/e (about 63.2 %) of a step in `seconds`. */
inline double timeCoefficient (double seconds, double sampleRate)
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

/** Exponential one-pole smoother for parameters and envelopes. */
class Smoother
{
public:
    void set (double v) noexcept { value = v; }
    void setCoefficient (double c) noexcept { coefficient = c; }
    double getValue() const noexcept { return value; }

    double step (double target) noexcept
    {
        value = target + (value - target) * coefficient;
        return value;
    }

private:
    double value = 0.0;
    double coefficient = 0.0;
};

} // namespace cadenzor
