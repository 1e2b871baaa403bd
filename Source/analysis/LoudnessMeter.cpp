#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace cadenzor
{

namespace
{
    // BS.1770 offset so that a 1 kHz sine reads its level in dBFS after K-weighting.
    constexpr double loudnessOffset = -0.691;
    constexpr double powerFloor = 1e-12;
    constexpr double relativeGateLu = -10.0;
    constexpr double subBlockSeconds = 0.1;

    // Analogue prototypes of the two K-weighting stages. The tangent arguments are
    // pi * 1681.974450955533 Hz and pi * 38.13547087602444 Hz; at 48 kHz the bilinear
    // transform of these reproduces the published BS.1770 coefficients, and at other rates
    // it gives the same curve instead of the 48 kHz coefficients played at the wrong speed.
    constexpr double shelfTanArgument = 5284.078578647628;
    constexpr double shelfQ = 0.7071752369554196;
    constexpr double shelfHighGain = 1.5848647011308556;
    constexpr double shelfBandGain = 1.2587209302328275;
    constexpr double highPassTanArgument = 119.8061151453059;
    constexpr double highPassQ = 0.5003270373238773;

    BiquadCoefficients shelfStage (double fs)
    {
        const double k = std::tan (shelfTanArgument / fs);
        const double kk = k * k;
        const double a0 = 1.0 + k / shelfQ + kk;

        BiquadCoefficients c;
        c.b0 = (shelfHighGain + shelfBandGain * k / shelfQ + kk) / a0;
        c.b1 = 2.0 * (kk - shelfHighGain) / a0;
        c.b2 = (shelfHighGain - shelfBandGain * k / shelfQ + kk) / a0;
        c.a1 = 2.0 * (kk - 1.0) / a0;
        c.a2 = (1.0 - k / shelfQ + kk) / a0;
        return c;
    }

    BiquadCoefficients highPassStage (double fs)
    {
        const double k = std::tan (highPassTanArgument / fs);
        const double kk = k * k;
        const double a0 = 1.0 + k / highPassQ + kk;

        // The numerator stays (1, -2, 1) like the reference filter's; dividing it by a0 too
        // would lower every reading by about 0.04 dB and break agreement with other meters.
        BiquadCoefficients c;
        c.b0 = 1.0;
        c.b1 = -2.0;
        c.b2 = 1.0;
        c.a1 = 2.0 * (kk - 1.0) / a0;
        c.a2 = (1.0 - k / highPassQ + kk) / a0;
        return c;
    }

    void reserveHistory (std::vector<double>& history)
    {
        if (history.capacity() < LoudnessMeter::historyCapacity)
            history.reserve (LoudnessMeter::historyCapacity);
    }

    /** Appends without ever letting the vector reallocate on the audio thread. */
    void appendIfRoom (std::vector<double>& history, double value, bool mayGrow) noexcept
    {
        // Checked against the fixed limit as well as the capacity: the audio thread must never
        // be the one to grow a history.
        if (mayGrow || (history.size() < LoudnessMeter::historyCapacity && history.size() < history.capacity()))
            history.push_back (value);
    }
} // namespace

LoudnessMeter::LoudnessMeter()
{
    // Silent until prepared: a meter pushed before prepare() reads the floor, not garbage.
    const BiquadCoefficients silent { 0.0, 0.0, 0.0, 0.0, 0.0 };
    stage1.setCoefficients (silent);
    stage2.setCoefficients (silent);
}

void LoudnessMeter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    stage1.setCoefficients (shelfStage (sampleRate));
    stage2.setCoefficients (highPassStage (sampleRate));

    // std::round rounds halves away from zero. Below 5 Hz this is 0, and a length of 0 never
    // completes a sub-block, so the readings simply stay at the floor.
    blockLength = std::max (0, static_cast<int> (std::round (subBlockSeconds * sampleRate)));

    reserveHistory (shortTermHistory);
    reserveHistory (sortScratch);
    reserveHistory (gatingBlockHistory);

    restart();
}

void LoudnessMeter::restart() noexcept
{
    stage1.reset();
    stage2.reset();
    blockRing.fill (0.0);
    blockSum = 0.0;
    blockCount = 0;
    ringIndex = 0;
    ringFill = 0;
    shortTermHistory.clear();
    gatingBlockHistory.clear();
    updateReadings();
}

void LoudnessMeter::updateReadings() noexcept
{
    momentary = powerToLufs (meanOfLastSubBlocks (momentarySubBlocks));
    shortTerm = powerToLufs (meanOfLastSubBlocks (ringSize));
}

void LoudnessMeter::completeSubBlock() noexcept
{
    blockRing[static_cast<std::size_t> (ringIndex)] = blockSum / blockCount;
    ringIndex = (ringIndex + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);
    blockSum = 0.0;
    blockCount = 0;
    updateReadings();

    if (! recording)
        return;

    if (ringFill >= momentarySubBlocks)
        appendIfRoom (gatingBlockHistory, meanOfLastSubBlocks (momentarySubBlocks), historiesGrow);

    if (ringFill >= ringSize)
        appendIfRoom (shortTermHistory, powerToLufs (meanOfLastSubBlocks (ringSize)), historiesGrow);
}

double LoudnessMeter::meanOfLastSubBlocks (int count) const noexcept
{
    const int n = std::min (ringFill, count);

    if (n == 0)
        return 0.0;

    double sum = 0.0;

    for (int i = 1; i <= n; ++i)
        sum += blockRing[static_cast<std::size_t> ((ringIndex - i + ringSize) % ringSize)];

    return sum / n;
}

double LoudnessMeter::powerToLufs (double meanPower) noexcept
{
    return 10.0 * std::log10 (std::max (powerFloor, meanPower)) + loudnessOffset;
}

double LoudnessMeter::gatedLoudness (const std::vector<double>& blockPowers) noexcept
{
    const auto gatedMean = [&blockPowers] (double threshold, double& mean)
    {
        double sum = 0.0;
        int count = 0;

        for (const double p : blockPowers)
        {
            const double l = powerToLufs (p);

            if (l > threshold && l > integratedFloorLufs)
            {
                sum += p;
                ++count;
            }
        }

        mean = count > 0 ? sum / count : 0.0;
        return count > 0;
    };

    double absoluteMean = 0.0;

    if (! gatedMean (integratedFloorLufs, absoluteMean))
        return integratedFloorLufs;

    const double relativeThreshold = powerToLufs (absoluteMean) + relativeGateLu;
    double relativeMean = 0.0;

    if (! gatedMean (relativeThreshold, relativeMean))
        return integratedFloorLufs;

    return powerToLufs (relativeMean);
}

} // namespace cadenzor
