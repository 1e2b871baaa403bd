#pragma once

#include "ChainSettings.h"
#include "dsp/Decibels.h"
#include "dsp/Smoother.h"
#include "dsp/Tuning.h"

#include <cmath>

namespace cadenzor
{
/** Places the song at the chosen loudness target: the fitted gain plus the target offset,
    ramped so target and gain changes never click. */
class TargetGainStage
{
public:
    TargetGainStage() noexcept { gain.set (1.0); }

    /** Gain in dB for the block: the fitted gain refers to the signature level. */
    static double gainDb (const ChainSettings& settings) noexcept
    {
        const auto base = (settings.target == 0 ? tuning::targetLevelClub : tuning::targetLevelSignature)
                          + settings.loudness;
        return base - tuning::targetLevelSignature + settings.autoGain;
    }

    void setCoefficient (double coefficient) noexcept { gain.setCoefficient (coefficient); }
    void setTargets (const ChainSettings& settings) noexcept { target = dbToGain (gainDb (settings)); }
    void jumpToTargets (const ChainSettings& settings) noexcept
    {
        setTargets (settings);
        gain.set (target);
    }

    double getCurrentGain() const noexcept { return gain.getValue(); }

    void process (double& left, double& right) noexcept
    {
        const auto g = gain.step (target);
        left *= g;
        right *= g;
    }

private:
    Smoother gain;
    double target = 1.0;
};
} // namespace cadenzor
