#pragma once

#include "Smoother.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

namespace cadenzor
{
/** A control value that glides toward its target along a one-pole curve, so no change ever
    clicks. Its time is set once, in prepare; the stages set the target per block and step it
    per sample. */
class Glide
{
public:
    explicit Glide (double start = 0.0) noexcept
        : target (start)
    {
        smoother.set (start);
    }

    void prepare (double seconds, double sampleRate) noexcept { smoother.setCoefficient (timeCoefficient (seconds, sampleRate)); }
    /** Stages set their targets every block. Rounding stalls a one-pole glide a few hundred
        least steps short of its target (the step shrinks below half a step of the value), so a
        glide within a hair of its target, -200 dB of the target's size, lands on it here: a
        settled control is exactly its target, and a landed glide is a constant. */
    void setTarget (double newTarget) noexcept
    {
        target = newTarget;
        if (std::abs (smoother.getValue() - target) <= landingDistance * std::max (1.0, std::abs (target)))
            smoother.set (target);
    }
    /** Lands on the target at once: after a prepare, settings are heard as they are. */
    void jump() noexcept { smoother.set (target); }

    double next() noexcept { return smoother.step (target); }

    /** Multiplies a run of pairs by the gliding value, a step per pair. Once the glide has
        landed exactly on its target every step returns the target, so a landed glide is a
        plain multiply the processor can do several pairs at a time. */
    void applyTo (double* left, double* right, std::size_t count) noexcept
    {
        if (hasLanded())
        {
            for (std::size_t i = 0; i < count; ++i)
            {
                left[i] *= target;
                right[i] *= target;
            }
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto g = next();
            left[i] *= g;
            right[i] *= g;
        }
    }

    bool hasLanded() const noexcept { return std::equal_to<>() (smoother.getValue(), target); }
    double getValue() const noexcept { return smoother.getValue(); }
    double getTarget() const noexcept { return target; }

private:
    static constexpr double landingDistance = 1.0e-10;

    Smoother smoother;
    double target = 0.0;
};

/** A stage switch that crossfades instead of jumping; stepped every sample, on or off, so a
    switch always fades from wherever the previous one left it. */
class OnOffFade
{
public:
    /** Below this the stage is treated as fully off and skipped. */
    static constexpr double silentMix = 0.0001;

    void prepare (double seconds, double sampleRate) noexcept { fade.prepare (seconds, sampleRate); }
    void setOn (bool on) noexcept { fade.setTarget (on ? 1.0 : 0.0); }
    void jump() noexcept { fade.jump(); }
    double next() noexcept { return fade.next(); }
    double getValue() const noexcept { return fade.getValue(); }
    /** Landed, every step returns the target: the mix is a constant. */
    bool hasLanded() const noexcept { return fade.hasLanded(); }
    double getTarget() const noexcept { return fade.getTarget(); }

private:
    Glide fade { 0.0 };
};
} // namespace cadenzor
