#pragma once

#include "ChainSettings.h"
#include "dsp/Decibels.h"
#include "dsp/Glide.h"
#include "voicing/Voicing.h"

#include <cmath>

namespace cadenzor
{
/** Places the song at the chosen loudness target: the fitted gain plus the target offset,
    ramped so target and gain changes never click. */
class TargetGainStage
{
public:
    /** Gain in dB for the block: the fitted gain refers to the signature level. */
    static double gainDb (const ChainSettings& settings) noexcept
    {
        const auto base = voicing::masteringLevelLufs (settings.target) + settings.loudness;
        return base - voicing::fittedGainLevelLufs() + settings.autoGain;
    }

    /** Slower than the other glides: a new fitted gain lands without a zipper. */
    static constexpr double gainGlideSeconds = 0.030;

    void prepare (double sampleRate) noexcept { gain.prepare (gainGlideSeconds, sampleRate); }
    void setTargets (const ChainSettings& settings) noexcept { gain.setTarget (dbToGain (gainDb (settings))); }
    void jumpToTargets (const ChainSettings& settings) noexcept
    {
        setTargets (settings);
        gain.jump();
    }

    double getCurrentGain() const noexcept { return gain.getValue(); }

    void process (double* left, double* right, std::size_t count) noexcept { gain.applyTo (left, right, count); }

private:
    Glide gain { 1.0 };
};
} // namespace cadenzor
