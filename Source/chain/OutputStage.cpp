#include "OutputStage.h"

#include "Tuning.h"
#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace cadenzor
{
namespace
{
constexpr double limiterReleaseSeconds = 0.060;

/** How far the "Output Ceiling" trim moves the ceiling at either end, in dB. */
constexpr double ceilingTrimRangeDb = 0.5;

/** Clip character scales the depth up to 6x below centre and down to 0.05x above it. */
constexpr double clipDeepeningPerUnit = 5.0;
constexpr double clipShallowingPerUnit = 0.95;

/** A threshold closer to the ceiling than this would make the tanh knee a hard corner. */
constexpr double minimumClipDepthDb = 0.05;

/** Drops at once to a lower gain, recovers towards a higher one with the release. */
void followGain (double& gain, double target, double release) noexcept
{
    if (target < gain)
        gain = target;
    else
        gain = target + (gain - target) * release;
}

double ceilingDbFor (const ChainSettings& settings) noexcept
{
    const auto base = settings.ceilMode ? tuning::ceilingSafeDb : tuning::ceilingExactDb;
    return base + (settings.outOn ? ceilingTrimRangeDb * settings.tO : 0.0);
}

double clipDepthDbFor (const ChainSettings& settings) noexcept
{
    const auto c = settings.clip;
    return (1.0 + c * (c < 0.0 ? -clipDeepeningPerUnit : -clipShallowingPerUnit)) * tuning::clipDepthDb;
}
} // namespace

void OutputStage::prepare (double sampleRate, int lookaheadSamples)
{
    for (auto& d : lookaheadDelay)
        d.setDelay (lookaheadSamples);

    releaseCoefficient = timeCoefficient (limiterReleaseSeconds, sampleRate);
    limiterGain = 1.0;
    secondLimiterGain = 1.0;
    limiterTruePeak.prepare();
    safeStageTruePeak.prepare();
}

void OutputStage::setCoefficient (double glideCoefficient) noexcept
{
    outputStageGlide.setCoefficient (glideCoefficient);
    guardGlide.setCoefficient (glideCoefficient);
    streamingGlide.setCoefficient (glideCoefficient);
}

void OutputStage::setTargets (const ChainSettings& settings) noexcept
{
    outputStageTarget = settings.outOn ? 1.0 : 0.0;
    guardTarget = settings.outOn ? settings.tguard : 0.0;
    streamingTarget = settings.target == 2 ? dbToGain (tuning::targetLevelStreaming - tuning::targetLevelSignature)
                                           : 1.0;

    streamingSafe = settings.ceilMode;
    ceilingLinear = dbToGain (ceilingDbFor (settings));
    clipThreshold = ceilingLinear * dbToGain (-std::max (clipDepthDbFor (settings), minimumClipDepthDb));
    knee = ceilingLinear - clipThreshold;
}

void OutputStage::jumpToTargets (const ChainSettings& settings) noexcept
{
    setTargets (settings);
    outputStageGlide.set (outputStageTarget);
    guardGlide.set (guardTarget);
    streamingGlide.set (streamingTarget);
    outputStageMix = outputStageTarget;
}

double OutputStage::clipSample (double x) const noexcept
{
    const auto magnitude = std::abs (x);
    if (magnitude <= clipThreshold)
        return x;

    const auto shaped = std::min (ceilingLinear, clipThreshold + knee * std::tanh ((magnitude - clipThreshold) / knee));
    return std::copysign (shaped, x);
}

double OutputStage::limitSample (double x) const noexcept
{
    // The clamp catches whatever the gain could not, such as a spike shorter than the attack.
    return std::clamp (x * limiterGain, -ceilingLinear, ceilingLinear);
}

void OutputStage::processCeiling (double& left, double& right) noexcept
{
    auto peak = std::max (std::abs (left), std::abs (right));
    if (streamingSafe)
        peak = std::max (peak, limiterTruePeak.process (left, right));

    followGain (limiterGain, peak > ceilingLinear ? ceilingLinear / peak : 1.0, releaseCoefficient);

    // The detector has seen each sample `lookahead` samples before it is played, so the gain
    // is already down when a peak arrives.
    double* channels[] = { &left, &right };
    for (std::size_t ch = 0; ch < 2; ++ch)
        *channels[ch] = lookaheadDelay[ch].push (*channels[ch]);

    outputStageMix = outputStageGlide.step (outputStageTarget);
    const auto guard = guardGlide.step (guardTarget);

    for (auto* x : channels)
    {
        const auto d = *x;
        const auto blended = clipSample (d) * (1.0 - guard) + limitSample (d) * guard;
        largestReduction = std::max (largestReduction, outputStageMix * (std::abs (d) - std::abs (blended)));
        *x = d + outputStageMix * (blended - d);
    }
}

void OutputStage::processSecondTruePeak (double& left, double& right) noexcept
{
    if (! streamingSafe)
        return;

    const auto truePeak = safeStageTruePeak.process (left, right);
    followGain (secondLimiterGain, truePeak > ceilingLinear ? ceilingLinear / truePeak : 1.0, releaseCoefficient);

    const auto g = 1.0 + (secondLimiterGain - 1.0) * outputStageMix;
    left *= g;
    right *= g;
}

void OutputStage::processStreamingPreview (double& left, double& right) noexcept
{
    const auto g = streamingGlide.step (streamingTarget);
    left *= g;
    right *= g;
}
} // namespace cadenzor
