#pragma once

#include "ChainSettings.h"
#include "dsp/DelayLine.h"
#include "dsp/Glide.h"
#include "dsp/LookaheadGainRamp.h"
#include "dsp/MersenneTwister.h"
#include "dsp/TruePeakDetector.h"
#include "dsp/TruePeakEstimator.h"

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

    void processStreamingPreview (double& left, double& right) noexcept;

    /** Block meter: the largest amount (linear) by which the ceiling stage lowered a sample. */
    void beginBlockMeters() noexcept { largestReduction = 0.0; }
    double getLargestReduction() const noexcept { return largestReduction; }

    /** The block's ceiling (linear) that the ceiling stage holds. */
    double getCeiling() const noexcept { return ceilingLinear; }

private:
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
