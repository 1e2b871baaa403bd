#pragma once

#include "ChainSettings.h"
#include "dsp/Decibels.h"
#include "dsp/DelayLine.h"
#include "dsp/Glide.h"
#include "dsp/LookaheadGainRamp.h"
#include "dsp/MersenneTwister.h"
#include "dsp/TruePeakDetector.h"
#include "dsp/TruePeakEstimator.h"

#include <algorithm>
#include <cmath>

namespace cadenzor
{
/** The last stages of the master: the ceiling stage (a soft clipper and a 2 ms lookahead
    limiter, blended by "Transient Guard"), the second true-peak stage of the streaming-safe
    mode, and the streaming-preview turn-down.

    The detector, the limiter gain and the clipper run whatever the stage switch says, so
    switching the stage on fades in a gain that has already settled. */
class OutputStage
{
public:
    /** Sizes the lookahead delays, resets both limiter gains and times the glides; allocates. */
    void prepare (double sampleRate, int lookaheadSamples);

    /** Takes the block's settings: glide targets, ceiling and clip threshold. */
    void setTargets (const ChainSettings& settings) noexcept;
    void jumpToTargets (const ChainSettings& settings) noexcept;

    /** Clipper and lookahead limiter; the result is delayed by the lookahead. In the
        streaming-safe mode the limiter watches the true peak of what the clipper and the guard
        blend will play, so the ceiling holds between samples as well. */
    void processCeiling (double& left, double& right) noexcept;

    /** Streaming-safe mode only: pulls the estimated true peak of the ceiling stage's output
        under the ceiling. No lookahead, so it relies on the first stage doing most of it. */
    void processSecondTruePeak (double& left, double& right) noexcept;

    void processStreamingPreview (double* left, double* right, std::size_t count) noexcept { streamingGlide.applyTo (left, right, count); }

    /** The three in order over a run of pairs, each over the whole run before the next. */
    void process (double* left, double* right, std::size_t count) noexcept;

    /** Block meter: the largest amount (linear) by which the ceiling stage lowered a sample. */
    void beginBlockMeters() noexcept { largestReduction = 0.0; }
    double getLargestReduction() const noexcept { return largestReduction; }

    /** The block's ceiling (linear) that the ceiling stage holds. */
    double getCeiling() const noexcept { return ceilingLinear; }

private:
    /** Drops at once to a lower gain, recovers towards a higher one with the release. */
    static void followGain (double& gain, double target, double release) noexcept
    {
        if (target < gain)
            gain = target;
        else
            gain = target + (gain - target) * release;
    }

    double clipSample (double x) const noexcept;
    double limitSample (double x) const noexcept;
    void processSafeCeiling (double& left, double& right) noexcept;

    DelayLine lookaheadDelay[2];
    DelayLine shapedDelay[2]; // streaming-safe mode: the clipper/guard blend, ahead of the limiter
    LookaheadGainRamp safeGainRamp;
    TruePeakDetector safeDetector; // streaming-safe mode: reads what the limiter will play
    TruePeakEstimator safeStageTruePeak;
    double releaseCoefficient = 0.0;
    double limiterGain = 1.0, secondLimiterGain = 1.0;

    Glide outputStageGlide { 0.0 }, guardGlide { 0.0 }, streamingGlide { 0.0 };
    double outputStageMix = 1.0;

    bool streamingSafe = false;
    double ceilingLinear = 1.0, clipThreshold = 1.0, knee = 0.0;
    double largestReduction = 0.0;
};

// The per-sample work, always inlined into the chain's sample loop so it is compiled for the
// processor the loop was picked for (see CpuClones.h).
[[gnu::always_inline]] inline double OutputStage::clipSample (double x) const noexcept
{
    const auto magnitude = std::abs (x);
    if (magnitude <= clipThreshold)
        return x;

    const auto shaped = std::min (ceilingLinear, clipThreshold + knee * saturate ((magnitude - clipThreshold) / knee));
    return std::copysign (shaped, x);
}

[[gnu::always_inline]] inline double OutputStage::limitSample (double x) const noexcept
{
    // The clamp catches whatever the gain could not, such as a spike shorter than the attack.
    return std::clamp (x * limiterGain, -ceilingLinear, ceilingLinear);
}

[[gnu::always_inline]] inline void OutputStage::processCeiling (double& left, double& right) noexcept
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

[[gnu::always_inline]] inline void OutputStage::processSafeCeiling (double& left, double& right) noexcept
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

[[gnu::always_inline]] inline void OutputStage::processSecondTruePeak (double& left, double& right) noexcept
{
    if (! streamingSafe)
        return;

    const auto truePeak = safeStageTruePeak.process (left, right);
    followGain (secondLimiterGain, truePeak > ceilingLinear ? ceilingLinear / truePeak : 1.0, releaseCoefficient);

    const auto g = 1.0 + (secondLimiterGain - 1.0) * outputStageMix;
    left *= g;
    right *= g;
}

[[gnu::always_inline]] inline void OutputStage::process (double* left, double* right, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        processCeiling (left[i], right[i]);
    if (streamingSafe)
        for (std::size_t i = 0; i < count; ++i)
            processSecondTruePeak (left[i], right[i]);
    processStreamingPreview (left, right, count);
}

/** 16-bit TPDF dither: one step peak, no noise shaping. The generator runs for the life of the
    processor, so two instances produce the same sequence. */
class DitherStage
{
public:
    void process (double& left, double& right) noexcept
    {
        left += triangular();
        right += triangular();
    }

private:
    double uniform() noexcept
    {
        const auto w1 = (double) generator();
        const auto w2 = (double) generator();
        return (w1 + w2 * 4294967296.0) / 18446744073709551616.0;
    }

    double triangular() noexcept
    {
        const auto u1 = uniform();
        const auto u2 = uniform();
        return (u1 - u2) / 32768.0;
    }

    MersenneTwister generator { 1234 };
};
} // namespace cadenzor
