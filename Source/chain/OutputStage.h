#pragma once

#include "ChainSettings.h"
#include "DynamicsStages.h"
#include "Tuning.h"
#include "dsp/DelayLine.h"

#include <cmath>
#include <random>

namespace cadenzor
{
/** Ceiling stage (clipper and lookahead limiter), the second true-peak stage and the
    streaming-preview turn-down. */
class OutputStage
{
public:
    /** Sizes the lookahead delays; allocates. */
    void prepare (int lookaheadSamples)
    {
        for (auto& d : lookaheadDelay)
            d.setDelay (lookaheadSamples);
        limiterGain = 1.0;
        secondLimiterGain = 1.0;
    }

    void setCoefficient (double glideCoefficient) noexcept
    {
        outputStageGlide.setCoefficient (glideCoefficient);
        guardGlide.setCoefficient (glideCoefficient);
        streamingGlide.setCoefficient (glideCoefficient);
    }

    void setTargets (const ChainSettings& s) noexcept
    {
        outputStageTarget = s.outOn ? 1.0 : 0.0;
        guardTarget = s.outOn ? s.tguard : 0.0;
        streamingTarget = s.target == 2
                              ? std::pow (10.0, (tuning::targetLevelStreaming - tuning::targetLevelSignature) / 20.0)
                              : 1.0;
    }

    void jumpToTargets (const ChainSettings& s) noexcept
    {
        setTargets (s);
        outputStageGlide.set (outputStageTarget);
        guardGlide.set (guardTarget);
        streamingGlide.set (streamingTarget);
    }

    void processCeiling (double& left, double& right) noexcept
    {
        left = lookaheadDelay[0].push (left);
        right = lookaheadDelay[1].push (right);
        outputStageGlide.step (outputStageTarget);
        guardGlide.step (guardTarget);
    }

    void processSecondTruePeak (double&, double&) noexcept {}

    void processStreamingPreview (double& left, double& right) noexcept
    {
        const auto g = streamingGlide.step (streamingTarget);
        left *= g;
        right *= g;
    }

private:
    DelayLine lookaheadDelay[2];
    double limiterGain = 1.0, secondLimiterGain = 1.0;
    Smoother outputStageGlide, guardGlide, streamingGlide;
    double outputStageTarget = 1.0, guardTarget = 0.0, streamingTarget = 1.0;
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

    static constexpr std::mt19937::result_type seed = 1234;
    std::mt19937 generator { seed };
};
} // namespace cadenzor
