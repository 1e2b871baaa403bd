#include "MasterChain.h"

#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>

namespace cadenzor
{
namespace
{
    constexpr double measureSlowSeconds = 3.0;
    constexpr double measureFastSeconds = 0.030;
    /** The level match follows the loudness readings this often, in samples. */
    constexpr std::size_t levelMatchPeriodMask = 255;
} // namespace

MasterChain::MasterChain()
{
    // Meters read sensibly before the first prepare, as at the most common rate.
    for (auto* meter : { &inputMeter, &outputMeter, &alignedInputMeter })
        meter->prepare (48000.0);
}

int MasterChain::lookaheadFor (double rate) noexcept
{
    return (int) std::round (0.002 * rate);
}

void MasterChain::prepare (double rate, const ChainSettings& settings, const MonitorFlags& flags)
{
    sampleRate = rate;
    passThrough = ! isSupportedRate (rate);
    lookahead = lookaheadFor (rate);

    toneCurve.prepare (rate);
    totalLatency = toneCurve.getFirDelay() + DualCurveConvolver::blockSize + lookahead;
    stereo.prepare (rate);
    targetGain.prepare (rate);
    multiband.prepare (rate);
    glue.prepare (rate);
    punch.prepare (rate);
    warmth.prepare (rate);
    output.prepare (rate, lookahead);
    monitoring.prepare (rate, totalLatency);

    for (auto* meter : { &inputMeter, &outputMeter, &alignedInputMeter })
        meter->prepare (rate);
    listeningPass.prepare (rate);
    outputTruePeak.prepare();
    masterMeasures.setCoefficients (timeCoefficient (measureSlowSeconds, rate), timeCoefficient (measureFastSeconds, rate));

    designToneFilters (lastSettings, true);
    designToneFilters (settings, false);
    lastSettings = settings;
    monitorFlags = flags;
    jumpToTargets (settings);
}

void MasterChain::setTargets (const ChainSettings& settings) noexcept
{
    toneCurve.setTargets (settings);
    stereo.setTargets (settings);
    targetGain.setTargets (settings);
    multiband.setTargets (settings);
    glue.setTargets (settings);
    punch.setTargets (settings);
    warmth.setTargets (settings);
    output.setTargets (settings);
    monitoring.setTargets (monitorFlags, referenceView.length > 0);
}

void MasterChain::jumpToTargets (const ChainSettings& settings) noexcept
{
    toneCurve.jumpToTargets (settings);
    stereo.jumpToTargets (settings);
    targetGain.jumpToTargets (settings);
    multiband.jumpToTargets (settings);
    glue.jumpToTargets (settings);
    punch.jumpToTargets (settings);
    warmth.jumpToTargets (settings);
    output.jumpToTargets (settings);
    monitoring.jumpToTargets (monitorFlags);
}

void MasterChain::designToneFilters (const ChainSettings& settings, bool force) noexcept
{
    if (! force && toneSettingsEqual (settings, lastSettings))
        return;

    toneEq.design (settings, fittedTone, sampleRate);
    stereo.designMonoBelow (settings.monoBelow, sampleRate);
    masterMeasures.designFilters (sampleRate);
    ++toneDesignCount;
}

void MasterChain::useReference (const ReferenceView* reference) noexcept
{
    referenceView = reference != nullptr ? *reference : ReferenceView {};
    // A newly loaded reference plays from its first sample.
    monitoring.setReference (&referenceView);
    monitoring.resetReferencePosition();
}

CADENZOR_CLONE_FOR_AVX2_FMA const LiveValues& MasterChain::process (const ChainSettings& settings, const MonitorFlags& flags, double* left, double* right, int numSamples) noexcept
{
    designToneFilters (settings, false);
    lastSettings = settings;
    monitorFlags = flags;

    if (passThrough)
    {
        // The aligned dry path is exactly the reported latency long, so the host's compensation
        // still lines the track up.
        for (size_t i = 0; i < (size_t) numSamples; ++i)
            monitoring.processDryPath (left[i], right[i]);
        return values;
    }

    setTargets (settings);
    toneEq.beginBlock();
    stereo.beginBlock();
    multiband.beginBlockMeters();
    glue.beginBlockMeters();
    output.beginBlockMeters();

    for (size_t i = 0; i < (size_t) numSamples; ++i)
    {
        auto l = left[i], r = right[i];
        auto dryLeft = l, dryRight = r;

        inputMeter.push (l, r);
        processSample (l, r);
        const auto masterLeft = l, masterRight = r;

        // What the user hears: the master against the aligned dry path, a reference, the checks.
        monitoring.processDryPath (dryLeft, dryRight);
        alignedInputMeter.push (dryLeft, dryRight);
        outputMeter.push (masterLeft, masterRight);
        if ((i & levelMatchPeriodMask) == 0)
            monitoring.updateLevelMatch (outputMeter.shortTermLufs(), alignedInputMeter.shortTermLufs());
        monitoring.processMix (l, r, dryLeft, dryRight);
        monitoring.processReference (l, r, outputMeter.shortTermLufs());
        monitoring.processChecks (l, r);
        if (settings.dither)
            dither.process (l, r);

        left[i] = l;
        right[i] = r;

        outputTruePeak.push (masterLeft, masterRight);
        masterMeasures.process (masterLeft, masterRight);
    }

    measureBlock();
    listeningPass.endBlock (numSamples, lastSettings.autoGain);
    values.listen = (int) listeningPass.getState();
    values.pct = listeningPass.getProgress();
    return values;
}

// Inlined into the sample loop, so it is compiled for the processor the loop was picked for.
[[gnu::always_inline]] inline void MasterChain::processSample (double& left, double& right) noexcept
{
    // The master, stage by stage.
    toneCurve.process (left, right);
    toneEq.process (left, right);
    listeningPass.pushTap (left, right);
    stereo.process (left, right);
    targetGain.process (left, right);
    multiband.process (left, right);
    glue.process (left, right);
    punch.process (left, right);
    warmth.process (left, right);
    output.processCeiling (left, right);
    output.processSecondTruePeak (left, right);
    output.processStreamingPreview (left, right);
}

void MasterChain::measureBlock() noexcept
{
    values.inLufs = inputMeter.shortTermLufs();
    values.lufs = outputMeter.shortTermLufs();
    values.lufsM = outputMeter.momentaryLufs();
    // The maximum in dB is the dB of the maximum: one logarithm per block instead of per sample.
    values.tp = 20.0 * std::log10 (std::max (1e-12, outputTruePeak.takePeak()));
    values.punch = masterMeasures.punchDb();
    values.glue = glue.getLowestGlueGainDb();
    values.mbLo = multiband.getLowestLowBandGainDb();
    values.mbHi = multiband.getLowestHighBandGainDb();

    // How far over the ceiling the clipper had to reach in this block; exactly 0 when it did nothing.
    const auto removed = output.getLargestReduction();
    const auto ceiling = output.getCeiling();
    values.clip = removed > 0.0 ? 20.0 * std::log10 (ceiling + removed) - 20.0 * std::log10 (ceiling) : 0.0;

    values.side = MasterMeasures::sideRatioDb (stereo.getMidEnergy(), stereo.getSideEnergy());
    values.low = masterMeasures.getLowFollower();
    values.high = masterMeasures.getHighFollower();
}

MasterChain::ListeningNews MasterChain::takeListeningNews() noexcept
{
    ListeningNews news;
    auto gainDb = 0.0;
    if (listeningPass.takeFit (fittedTone, gainDb))
    {
        // The corrections act from the next sample on, the gain from the next block on.
        designToneFilters (lastSettings, true);
        news.fitted = true;
        news.gainDb = gainDb;
    }
    if (listeningPass.takeLoweredGain (gainDb))
    {
        news.lowered = true;
        news.gainDb = gainDb;
    }
    return news;
}
} // namespace cadenzor
