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
        Bands bands;
        const auto m = split (left, right, bands);
        if (m <= OnOffFade::silentMix)
            return;

        const auto lowGain = dynamics::dbToGain (bands.gLow);
        const auto highGain = dynamics::dbToGain (bands.gHigh);
        left = rejoin (left, bands.lowL, bands.midL, bands.highL, lowGain, highGain, m);
        right = rejoin (right, bands.lowR, bands.midR, bands.highR, lowGain, highGain, m);
    }

    /** The same over a run of pairs, in two passes a chunk at a time: the crossovers and the
        envelopes, where each sample waits for the one before, then the band gains and the sum,
        which do not, so their exponentials run on several samples at once. */
    [[gnu::always_inline]] void process (double* left, double* right, std::size_t count) noexcept
    {
        for (std::size_t start = 0; start < count; start += chunkLength)
        {
            const auto length = std::min (chunkLength, count - start);
            std::array<Bands, chunkLength> bands;
            std::array<double, chunkLength> mixes;
            for (std::size_t i = 0; i < length; ++i)
                mixes[i] = split (left[start + i], right[start + i], bands[i]);

            for (std::size_t i = 0; i < length; ++i)
            {
                const auto& b = bands[i];
                const auto m = mixes[i];
                const auto lowGain = dynamics::dbToGain (b.gLow);
                const auto highGain = dynamics::dbToGain (b.gHigh);
                const auto l = left[start + i], r = right[start + i];
                left[start + i] = m <= OnOffFade::silentMix ? l : rejoin (l, b.lowL, b.midL, b.highL, lowGain, highGain, m);
                right[start + i] = m <= OnOffFade::silentMix ? r : rejoin (r, b.lowR, b.midR, b.highR, lowGain, highGain, m);
            }
        }
    }

private:
    static constexpr std::size_t chunkLength = 64;

    /** One pair split into its three bands, and the gains in dB for the low and high band.
        Left unset until split() fills it, so a chunk's worth costs nothing to declare. */
    struct Bands
    {
        double lowL, lowR, midL, midR, highL, highR;
        double gLow, gHigh;
    };

    /** One channel: the bands summed again with their gains, blended in by the switch's mix. */
    static double rejoin (double x, double low, double mid, double high, double lowGain, double highGain, double m) noexcept
    {
        return x + m * (low * lowGain + mid + high * highGain - x);
    }

    /** Steps the switch; while it is heard, also the crossovers and the envelopes, and works out
        the band gains. Returns the switch's mix. */
    [[gnu::always_inline]] double split (double left, double right, Bands& bands) noexcept
    {
        const auto m = mix.next();
        if (m <= OnOffFade::silentMix)
        {
            bands = {}; // not heard, but read by the pass over the chunk
            return m;
        }

        auto& b = bands;
        b.lowL = left, b.lowR = right;
        for (auto& f : lowSplitLow)
            f.process (b.lowL, b.lowR);

        auto restL = left, restR = right;
        for (auto& f : lowSplitHigh)
            f.process (restL, restR);

        b.midL = restL, b.midR = restR;
        for (auto& f : highSplitLow)
            f.process (b.midL, b.midR);

        b.highL = restL, b.highR = restR;
        for (auto& f : highSplitHigh)
            f.process (b.highL, b.highR);

        dynamics::follow (lowEnvelope, dynamics::powerOf (b.lowL, b.lowR), envelopeCoefficient);
        dynamics::follow (highEnvelope, dynamics::powerOf (b.highL, b.highR), envelopeCoefficient);

        b.gLow = bandGainDb (dynamics::powerToDb (lowEnvelope) - lowThresholdDb);
        b.gHigh = bandGainDb (dynamics::powerToDb (highEnvelope) - highThresholdDb);
        lowestLowDb = std::min (lowestLowDb, b.gLow);
        lowestHighDb = std::min (lowestHighDb, b.gHigh);
        return m;
    }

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
        double gainDb;
        const auto m = detect (left, right, gainDb);
        if (gainDb < 0.0)
        {
            const auto g = 1.0 + (dynamics::dbToGain (gainDb) - 1.0) * m;
            left *= g;
            right *= g;
        }
    }

    /** The same over a run of pairs, in two passes a chunk at a time: the detector and the
        smoothers, where each sample waits for the one before, then the gains, which do not
        depend on each other, so their exponentials run on several samples at once. A gain of
        0 dB or more multiplies by exactly 1, which leaves the pair as it is. */
    [[gnu::always_inline]] void process (double* left, double* right, std::size_t count) noexcept
    {
        for (std::size_t start = 0; start < count; start += chunkLength)
        {
            const auto length = std::min (chunkLength, count - start);
            std::array<double, chunkLength> gainsDb, mixes;
            for (std::size_t i = 0; i < length; ++i)
                mixes[i] = detect (left[start + i], right[start + i], gainsDb[i]);

            for (std::size_t i = 0; i < length; ++i)
            {
                const auto g = gainsDb[i] < 0.0 ? 1.0 + (dynamics::dbToGain (gainsDb[i]) - 1.0) * mixes[i] : 1.0;
                left[start + i] *= g;
                right[start + i] *= g;
            }
        }
    }

private:
    static constexpr std::size_t chunkLength = 64;

    /** Steps the switch, the detector and the smoothers on one pair; returns the switch's mix. */
    [[gnu::always_inline]] double detect (double left, double right, double& gainDb) noexcept
    {
        const auto m = mix.next();

        dynamics::follow (envelope, dynamics::powerOf (left, right), detectorCoefficient);
        // Clearly under the threshold the logarithm can only say "no reduction".
        const auto over = envelope < powerSurelyUnderThreshold ? 0.0 : dynamics::powerToDb (envelope) - thresholdDb;
        const auto target = over > 0.0 ? -over * reductionTerm : 0.0;

        // The faster smoother catches onsets, the slower one holds through short gaps.
        gainDb = std::min (firstGain.step (target), secondGain.step (target));
        lowestGainDb = std::min (lowestGainDb, m * gainDb);
        return m;
    }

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
