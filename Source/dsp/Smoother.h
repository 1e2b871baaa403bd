#pragma once

#include <cmath>

namespace cadenzor
{

/** One-pole coefficient that covers 1 - 1/e (about 63.2 %) of a step in `seconds`. */
inline double timeCoefficient (double seconds, double sampleRate)
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

/** One step of a one-pole curve toward `target`: the whole of every glide and envelope here. */
inline double onePoleStep (double value, double target, double coefficient) noexcept
{
    return target + (value - target) * coefficient;
}

/** Exponential one-pole smoother for envelopes whose time changes with the settings; control
    glides use Glide, which owns its target. */
class Smoother
{
public:
    void set (double v) noexcept { value = v; }
    void setCoefficient (double c) noexcept { coefficient = c; }
    double getValue() const noexcept { return value; }

    double step (double target) noexcept
    {
        value = onePoleStep (value, target, coefficient);
        return value;
    }

private:
    double value = 0.0;
    double coefficient = 0.0;
};

} // namespace cadenzor
