#pragma once

#include "ChainSettings.h"
#include "dsp/Biquad.h"
#include "dsp/Decibels.h"
#include "dsp/Glide.h"
#include "dsp/Smoother.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace cadenzor
{
/** The level every dynamics threshold hangs from: the chosen target plus the loudness trim, so
    the stages compress the same relative amount whatever target the song is mastered to. */
double dynamicsReferenceDb (const ChainSettings& settings) noexcept;

namespace dynamics
{
    /** Keeps the logarithms finite in digital silence. */
    inline constexpr double powerFloor = 1.0e-12;

    inline double powerOf (double left, double right) noexcept { return (left * left + right * right) * 0.5; }
    inline double powerToDb (double power) noexcept { return powerRatioToDb (power + powerFloor); }
    using cadenzor::dbToGain;
    inline void follow (double& envelope, double target, double coefficient) noexcept
    {
        envelope = onePoleStep (envelope, target, coefficient);
    }
} // namespace dynamics

/** Three-band "Multiband Hold": holds the low and high bands against the mids, either pulling
    them down above a threshold (tC > 0) or lifting them by up to 3 dB (tC < 0). */
class MultibandStage
{
public:
    static constexpr double lowCrossoverHz = 98.34;
    static constexpr double highCrossoverHz = 1661.2;

    /** Designs the crossovers, times the envelopes and the switch, and clears the band
        envelopes; filter states are kept. */
    void prepare (double sampleRate) noexcept;
    /** The switch, thresholds and gain law for the block. */
    void setTargets (const ChainSettings& settings) noexcept;
    void jumpToTargets (const ChainSettings& settings) noexcept;
    /** Clears the band envelopes; the crossover states carry on so nothing clicks. */
    void reset() noexcept;

    void beginBlockMeters() noexcept { lowestLowDb = lowestHighDb = 0.0; }
    double getLowestLowBandGainDb() const noexcept { return lowestLowDb; }
    double getLowestHighBandGainDb() const noexcept { return lowestHighDb; }

    // Always inlined: it is the largest stage, and it must be compiled for the processor the
    // chain's sample loop was picked for.
    [[gnu::always_inline]] void process (double& left, double& right) noexcept
    {
        const auto m = mix.next();
        if (m <= OnOffFade::silentMix)
            return;

        auto lowL = left, lowR = right;
        for (auto& f : lowSplitLow)
            f.process (lowL, lowR);

        auto restL = left, restR = right;
        for (auto& f : lowSplitHigh)
            f.process (restL, restR);

        auto midL = restL, midR = restR;
        for (auto& f : highSplitLow)
            f.process (midL, midR);

        auto highL = restL, highR = restR;
        for (auto& f : highSplitHigh)
            f.process (highL, highR);

        dynamics::follow (lowEnvelope, dynamics::powerOf (lowL, lowR), envelopeCoefficient);
        dynamics::follow (highEnvelope, dynamics::powerOf (highL, highR), envelopeCoefficient);

        const auto gLow = bandGainDb (dynamics::powerToDb (lowEnvelope) - lowThresholdDb);
        const auto gHigh = bandGainDb (dynamics::powerToDb (highEnvelope) - highThresholdDb);
        lowestLowDb = std::min (lowestLowDb, gLow);
        lowestHighDb = std::min (lowestHighDb, gHigh);

        const auto lowGain = dynamics::dbToGain (gLow);
        const auto highGain = dynamics::dbToGain (gHigh);
        const auto yL = lowL * lowGain + midL + highL * highGain;
        const auto yR = lowR * lowGain + midR + highR * highGain;
        left += m * (yL - left);
        right += m * (yR - right);
    }

private:
    /** Hard knee both ways: compression above the threshold, or a lift that starts 6 dB below
        it and is capped at 3 dB so a quiet band is never pumped up. */
    double bandGainDb (double overDb) const noexcept
    {
        if (compressing)
            return -std::max (overDb, 0.0) * reductionTerm;

        return std::min (0.5 * liftTerm * std::max (overDb + 6.0, 0.0), 3.0);
    }

    using FourthOrder = std::array<Biquad, 2>; // two identical sections: Linkwitz-Riley
    FourthOrder lowSplitLow, lowSplitHigh, highSplitLow, highSplitHigh;

    OnOffFade mix;
    double lastActiveTrim = 0.0;
    double lowEnvelope = 0.0, highEnvelope = 0.0;
    double envelopeCoefficient = 0.0;
    double lowThresholdDb = 0.0, highThresholdDb = 0.0;
    bool compressing = false;
    double reductionTerm = 0.0, liftTerm = 0.0;
    double lowestLowDb = 0.0, lowestHighDb = 0.0;
};

/** "Glue" bus compressor. The detector and gain smoothers always run, so switching it on lands
    straight on the reduction the music already calls for. */
class GlueStage
{
public:
    /** Times the detector and the switch and clears the detector and both gain smoothers. */
    void prepare (double sampleRate) noexcept;
    /** The switch, threshold, ratio and gain smoother times for the block; punch reshapes the times. */
    void setTargets (const ChainSettings& settings) noexcept;
    void jumpToTargets (const ChainSettings& settings) noexcept
    {
        setTargets (settings);
        mix.jump();
    }
    /** Clears the detector and both gain smoothers. */
    void reset() noexcept;

    void beginBlockMeters() noexcept { lowestGainDb = 0.0; }
    /** Applied reduction, already scaled by the switch glide. */
    double getLowestGlueGainDb() const noexcept { return lowestGainDb; }

    [[gnu::always_inline]] void process (double& left, double& right) noexcept
    {
        const auto m = mix.next();

        dynamics::follow (envelope, dynamics::powerOf (left, right), detectorCoefficient);
        // Clearly under the threshold the logarithm can only say "no reduction".
        const auto over = envelope < powerSurelyUnderThreshold ? 0.0 : dynamics::powerToDb (envelope) - thresholdDb;
        const auto target = over > 0.0 ? -over * reductionTerm : 0.0;

        // The faster smoother catches onsets, the slower one holds through short gaps.
        const auto gainDb = std::min (firstGain.step (target), secondGain.step (target));
        lowestGainDb = std::min (lowestGainDb, m * gainDb);

        if (gainDb < 0.0)
        {
            const auto g = 1.0 + (dynamics::dbToGain (gainDb) - 1.0) * m;
            left *= g;
            right *= g;
        }
    }

private:
    OnOffFade mix;
    Smoother firstGain, secondGain;
    double sampleRate = 48000.0;
    double envelope = 0.0;
    double detectorCoefficient = 0.0;
    double thresholdDb = 0.0;
    double powerSurelyUnderThreshold = 0.0;
    double reductionTerm = 0.0;
    double lowestGainDb = 0.0;
};

/** "Punch" transient shaper: compares a fast and a slow power envelope and lifts (or softens)
    whatever rises faster than the music around it. */
class PunchStage
{
public:
    /** Below this the control is treated as neutral and the signal passes untouched. */
    static constexpr double neutralPunch = 0.005;

    /** Times the envelopes; they carry on from where they were. */
    void prepare (double sampleRate) noexcept;
    /** Punch amount for the block. */
    void setTargets (const ChainSettings& settings) noexcept;
    void jumpToTargets (const ChainSettings& settings) noexcept { setTargets (settings); }

    [[gnu::always_inline]] void process (double& left, double& right) noexcept
    {
        const auto p = dynamics::powerOf (left, right);

        // Tracking exactly while neutral means turning punch up mid-song starts from the
        // current level instead of firing on the whole song as one onset.
        if (! active)
        {
            fastEnvelope = slowEnvelope = p;
            return;
        }

        dynamics::follow (fastEnvelope, p, p > fastEnvelope ? fastRise : fastFall);
        dynamics::follow (slowEnvelope, p, p > slowEnvelope ? slowRise : slowFall);

        const auto r = powerRatioToDb ((fastEnvelope + dynamics::powerFloor) / (slowEnvelope + dynamics::powerFloor));
        const auto t = r < 0.0 ? 0.0 : std::min (r, maximumRiseDb);
        const auto g = dynamics::dbToGain (t * gainTerm);
        left *= g;
        right *= g;
    }

private:
    static constexpr double maximumRiseDb = 12.0;

    bool active = false;
    double gainTerm = 0.0;
    double fastEnvelope = 0.0, slowEnvelope = 0.0;
    double fastRise = 0.0, fastFall = 0.0, slowRise = 0.0, slowFall = 0.0;
};

/** "Warmth" tanh saturation, normalised so full scale always lands on the same level and the
    drive only changes how soon the curve bends. */
class WarmthStage
{
public:
    void prepare (double sampleRate) noexcept { mix.prepare (controlGlideSeconds, sampleRate); }
    /** The switch, the drive and its normaliser for the block. */
    void setTargets (const ChainSettings& settings) noexcept;
    void jumpToTargets (const ChainSettings& settings) noexcept
    {
        setTargets (settings);
        mix.jump();
    }

    [[gnu::always_inline]] void process (double& left, double& right) noexcept
    {
        const auto m = mix.next();
        if (drive <= minimumDrive || m <= OnOffFade::silentMix)
            return;

        left += m * (saturate (drive * left) * outputScale - left);
        right += m * (saturate (drive * right) * outputScale - right);
    }

    /** With the switch settled, no sample depends on the one before, so the curve runs on
        several samples at once. */
    [[gnu::always_inline]] void process (double* left, double* right, std::size_t count) noexcept
    {
        if (! mix.hasLanded())
        {
            for (std::size_t i = 0; i < count; ++i)
                process (left[i], right[i]);
            return;
        }

        const auto m = mix.getTarget();
        if (drive <= minimumDrive || m <= OnOffFade::silentMix)
            return;

        // Locals, which the writes to the audio cannot be changing under the loop.
        const auto d = drive, scale = outputScale;
        for (auto* channel : { left, right })
            for (std::size_t i = 0; i < count; ++i)
                channel[i] += m * (saturate (d * channel[i]) * scale - channel[i]);
    }

private:
    static constexpr double minimumDrive = 0.0001;

    OnOffFade mix;
    double drive = 0.0;
    double outputScale = 0.0; // normaliser / drive
};
} // namespace cadenzor
