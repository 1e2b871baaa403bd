#pragma once

#include "ChainSettings.h"
#include "dsp/Smoother.h"

#include <cmath>

namespace cadenzor
{
/** A stage switch that crossfades instead of jumping. */
class StageSwitchGlide
{
public:
    void setCoefficient (double c) noexcept { glide.setCoefficient (c); }
    void setTarget (bool on) noexcept { target = on ? 1.0 : 0.0; }
    void jump() noexcept { glide.set (target); }
    double step() noexcept { return glide.step (target); }
    double getValue() const noexcept { return glide.getValue(); }

private:
    Smoother glide;
    double target = 1.0;
};

/** Three-band "Multiband Hold". */
class MultibandStage
{
public:
    void setCoefficient (double c) noexcept { mix.setCoefficient (c); }
    void setTargets (const ChainSettings& s) noexcept { mix.setTarget (s.mbOn && std::abs (s.tC) > 0.001); }
    void jumpToTargets (const ChainSettings& s) noexcept
    {
        setTargets (s);
        mix.jump();
    }
    void reset() noexcept {}
    void process (double&, double&) noexcept { mix.step(); }

private:
    StageSwitchGlide mix;
};

/** "Glue" bus compressor. */
class GlueStage
{
public:
    void setCoefficient (double c) noexcept { mix.setCoefficient (c); }
    void setTargets (const ChainSettings& s) noexcept { mix.setTarget (s.glueOn); }
    void jumpToTargets (const ChainSettings& s) noexcept
    {
        setTargets (s);
        mix.jump();
    }
    void reset() noexcept {}
    void process (double&, double&) noexcept { mix.step(); }

private:
    StageSwitchGlide mix;
};

/** "Punch" transient shaper. */
class PunchStage
{
public:
    void process (double&, double&) noexcept {}
};

/** "Warmth" saturation. */
class WarmthStage
{
public:
    void setCoefficient (double c) noexcept { mix.setCoefficient (c); }
    void setTargets (const ChainSettings& s) noexcept { mix.setTarget (s.warmOn); }
    void jumpToTargets (const ChainSettings& s) noexcept
    {
        setTargets (s);
        mix.jump();
    }
    void process (double&, double&) noexcept { mix.step(); }

private:
    StageSwitchGlide mix;
};
} // namespace cadenzor
