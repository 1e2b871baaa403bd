#include "OutputStage.h"

#include "dsp/Decibels.h"
#include "dsp/Tuning.h"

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
    outputStageGlide.setTarget (settings.outOn ? 1.0 : 0.0);
    guardGlide.setTarget (settings.outOn ? settings.tguard : 0.0);
    streamingGlide.setTarget (settings.target == 2 ? dbToGain (tuning::targetLevelStreaming - tuning::targetLevelSignature) : 1.0);

    streamingSafe = settings.ceilMode;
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

double OutputStage::clipSample (double x) const noexcept
{
    const auto magnitude = std::abs (x);
    if (magnitude <= clipThreshold)
        return x;

    const auto shaped = std::min (ceilingLinear, clipThreshold + knee * saturate ((magnitude - clipThreshold) / knee));
    return std::copysign (shaped, x);
}

double OutputStage::limitSample (double x) const noexcept
{
    // The clamp catches whatever the gain could not, such as a spike shorter than the attack.
    return std::clamp (x * limiterGain, -ceilingLinear, ceilingLinear);
}

void OutputStage::processCeiling (double& left, double& right) noexcept
{
    if (streamingSafe)
    {
        processSafeCeiling (left, right);
        return;
    }

    // Kept flowing so that switching to the streaming-safe mode plays on without a gap.
    shapedDelay[0].push (left);
    shapedDelay[1].push (right);

    const auto peak = std::max (std::abs (left), std::abs (right));
    followGain (limiterGain, peak > ceilingLinear ? ceilingLinear / peak : 1.0, releaseCoefficient);

    // The detector has seen each sample `lookahead` samples before it is played, so the gain
    // is already down when a peak arrives.
    double* channels[] = { &left, &right };
    for (std::size_t ch = 0; ch < 2; ++ch)
        *channels[ch] = lookaheadDelay[ch].push (*channels[ch]);

    outputStageMix = outputStageGlide.next();
    const auto guard = guardGlide.next();

    for (auto* x : channels)
    {
        const auto d = *x;
        const auto blended = clipSample (d) * (1.0 - guard) + limitSample (d) * guard;
        largestReduction = std::max (largestReduction, outputStageMix * (std::abs (d) - std::abs (blended)));
        *x = d + outputStageMix * (blended - d);
    }
}

void OutputStage::processSafeCeiling (double& left, double& right) noexcept
{
    // The soft clipper bounds sample peaks only; its rounded tops still overshoot between
    // samples. So the clipper (blended with the unclipped signal as Transient Guard says) runs
    // before the lookahead here, and the limiter's detector reads the true peak of that blend:
    // what will actually play. Its gain eases down over the lookahead instead of stepping.
    const auto guardNow = guardGlide.getValue();
    double shaped[] = { left, right };
    for (auto& x : shaped)
        x = clipSample (x) * (1.0 - guardNow) + x * guardNow;

    const auto truePeak = safeDetector.process (shaped[0], shaped[1]);
    const auto ramped = safeGainRamp.process (truePeak > ceilingLinear ? ceilingLinear / truePeak : 1.0);
    followGain (limiterGain, ramped, releaseCoefficient);

    outputStageMix = outputStageGlide.next();
    guardGlide.next();

    double* channels[] = { &left, &right };
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        const auto dry = lookaheadDelay[ch].push (*channels[ch]);
        const auto limited = limitSample (shapedDelay[ch].push (shaped[ch]));
        largestReduction = std::max (largestReduction, outputStageMix * (std::abs (dry) - std::abs (limited)));
        *channels[ch] = dry + outputStageMix * (limited - dry);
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
    const auto g = streamingGlide.next();
    left *= g;
    right *= g;
}
} // namespace cadenzor
