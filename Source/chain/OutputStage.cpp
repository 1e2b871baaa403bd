#include "OutputStage.h"

#include "dsp/Decibels.h"
#include "dsp/Tuning.h"
#include "voicing/Voicing.h"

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

    double ceilingDbFor (const ChainSettings& settings) noexcept
    {
        const auto base = settings.streamingSafeCeiling ? tuning::ceilingSafeDb : tuning::ceilingExactDb;
        return base + (settings.outputOn ? ceilingTrimRangeDb * settings.ceilingTrim : 0.0);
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
    for (auto& d : shapedDelay)
        d.setDelay (lookaheadSamples);
    // A true-peak reading describes the signal lagSamples back, and the peak it finds is made of
    // the samples around it: the gain must be down, and flat, across that whole neighbourhood
    // when it plays, so the ramp ends that much earlier and the hold reaches that much further.
    constexpr int neighbourhood = TruePeakDetector::numTaps / 2;
    const auto ramp = lookaheadSamples - TruePeakDetector::lagSamples + 1 - neighbourhood;
    safeGainRamp.prepare (ramp + 2 * neighbourhood + 1, ramp);
    safeDetector.reset();

    releaseCoefficient = timeCoefficient (limiterReleaseSeconds, sampleRate);
    limiterGain = 1.0;
    secondLimiterGain = 1.0;
    safeStageTruePeak.prepare();
    for (auto* glide : { &outputStageGlide, &guardGlide, &streamingGlide })
        glide->prepare (controlGlideSeconds, sampleRate);
}

void OutputStage::setTargets (const ChainSettings& settings) noexcept
{
    outputStageGlide.setTarget (settings.outputOn ? 1.0 : 0.0);
    guardGlide.setTarget (settings.outputOn ? settings.transientGuard : 0.0);
    streamingGlide.setTarget (settings.target == voicing::streamingPreview ? dbToGain (voicing::previewTurnDownDb()) : 1.0);

    streamingSafe = settings.streamingSafeCeiling;
    ceilingLinear = dbToGain (ceilingDbFor (settings));
    clipThreshold = ceilingLinear * dbToGain (-std::max (clipDepthDbFor (settings), minimumClipDepthDb));
    knee = ceilingLinear - clipThreshold;
}

void OutputStage::jumpToTargets (const ChainSettings& settings) noexcept
{
    setTargets (settings);
    for (auto* glide : { &outputStageGlide, &guardGlide, &streamingGlide })
        glide->jump();
    outputStageMix = outputStageGlide.getValue();
}

} // namespace cadenzor
