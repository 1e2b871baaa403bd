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

void MasterChain::setUnwatched (bool shouldBeUnwatched) noexcept
{
    unwatched = shouldBeUnwatched;
    monitoring.setChecksStayWarm (! unwatched);
}

void MasterChain::copyStateFrom (const MasterChain& other)
{
    const auto ownReference = referenceView;
    const auto ownUnwatched = unwatched;
    auto* const ownTape = toneTape;
    auto* const ownRecording = listenRecording;
    *this = other;
    useReference (&ownReference);
    setUnwatched (ownUnwatched);
    useToneTape (ownTape);
    recordListening (ownRecording);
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
    // The switches were set for the whole block, so whether the meters are heard holds for it.
    const auto metersHeard = ! unwatched || monitoring.readsLoudness();
    toneEq.beginBlock();
    stereo.beginBlock();
    multiband.beginBlockMeters();
    glue.beginBlockMeters();
    output.beginBlockMeters();

    for (size_t offset = 0; offset < (size_t) numSamples; offset += stretchLength)
        processStretch (settings, left + offset, right + offset, std::min (stretchLength, (size_t) numSamples - offset), offset, metersHeard);

    measureBlock();
    listeningPass.endBlock (numSamples, lastSettings.autoGain);
    values.listen = listeningPass.getPublishedState();
    values.pct = listeningPass.getProgress();
    return values;
}

namespace
{
    /** Runs one stage over a stretch of samples. Stage by stage, each stage's loop is short
        enough for the processor to work on several samples at once; sample by sample through
        the whole chain, every sample waited for the one before it. A stage that can do better
        than a pair at a time (a landed glide as a plain multiply, the output stage's parts one
        after the other) has a process over a run of pairs. Plain loops, no lambdas: a lambda
        the compiler leaves out of line runs the baseline code, not the clone's. */
    template <typename Stage>
    [[gnu::always_inline]] inline void runStage (Stage& stage, double* left, double* right, std::size_t count) noexcept
    {
        if constexpr (requires { stage.process (left, right, count); })
            stage.process (left, right, count);
        else
            for (std::size_t i = 0; i < count; ++i)
                stage.process (left[i], right[i]);
    }
} // namespace

// Inlined into the block loop, so it is compiled for the processor the loop was picked for.
[[gnu::always_inline]] inline void MasterChain::runMeters (const double* left, const double* right, std::size_t count, std::size_t firstIndex) noexcept
{
    std::copy_n (left, count, masterLeft.begin());
    std::copy_n (right, count, masterRight.begin());

    // The meters, sample by sample, as the level match reads them as they stand; a stretch
    // never straddles a level-match update, so the mix after it hears the new target from the
    // stretch's first pair, as it would sample by sample. Every meter runs in this one loop: each
    // is a chain of filters whose every sample waits for the one before, and here the processor
    // works on all of them side by side instead of on one at a time, and on the level match's
    // gliding gain, another such chain. Apart from the two the level match reads, the meters'
    // readings are only taken at the end of the block.
    static_assert ((levelMatchPeriodMask + 1) % stretchLength == 0);
    for (std::size_t i = 0; i < count; ++i)
    {
        inputMeter.push (dryLeft[i], dryRight[i]);
        monitoring.processDryPath (dryLeft[i], dryRight[i]);
        alignedInputMeter.push (dryLeft[i], dryRight[i]);
        outputMeter.push (masterLeft[i], masterRight[i]);
        masterMeasures.process (masterLeft[i], masterRight[i]);
        if (((firstIndex + i) & levelMatchPeriodMask) == 0)
            monitoring.updateLevelMatch (outputMeter.shortTermLufs(), alignedInputMeter.shortTermLufs());
        matchedGains[i] = monitoring.nextLevelMatchGain();
        outputShortTermLufs[i] = outputMeter.shortTermLufs();
    }

    for (std::size_t i = 0; i < count; ++i)
        outputTruePeak.push (masterLeft[i], masterRight[i]);
}

// Inlined into the block loop, so it is compiled for the processor the loop was picked for.
[[gnu::always_inline]] inline void MasterChain::processStretch (const ChainSettings& settings, double* left, double* right, std::size_t count, std::size_t firstIndex, bool metersHeard) noexcept
{
    std::copy_n (left, count, dryLeft.begin());
    std::copy_n (right, count, dryRight.begin());

    // The master, stage by stage. No stage reads another's state, so each may run ahead.
    if (toneTape != nullptr && toneTape->isPlaying())
        toneTape->play (left, right, count);
    else
    {
        runStage (toneCurve, left, right, count);
        runStage (toneEq, left, right, count);
        if (toneTape != nullptr)
            toneTape->record (left, right, count);
    }
    listeningPass.pushTap (left, right, count);
    if (listenRecording != nullptr && listeningPass.isListening())
        listenRecording->record (dryLeft.data(), dryRight.data(), count);
    runStage (stereo, left, right, count);
    runStage (targetGain, left, right, count);
    runStage (multiband, left, right, count);
    runStage (glue, left, right, count);
    runStage (punch, left, right, count);
    runStage (warmth, left, right, count);
    runStage (output, left, right, count);

    // What the user hears: the master against the aligned dry path, a reference, the checks.
    if (metersHeard)
        runMeters (left, right, count, firstIndex);
    else
        // Only the dry path, which the mix still takes; the matched gains stand as they were,
        // unread.
        for (std::size_t i = 0; i < count; ++i)
            monitoring.processDryPath (dryLeft[i], dryRight[i]);

    monitoring.processMix (left, right, dryLeft.data(), dryRight.data(), matchedGains.data(), count);
    monitoring.processReference (left, right, outputShortTermLufs.data(), count);
    monitoring.processChecks (left, right, count);
    if (settings.dither)
        for (std::size_t i = 0; i < count; ++i)
            dither.process (left[i], right[i]);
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

ListeningFit MasterChain::getFit() const noexcept
{
    // A guard that does not watch judges nothing by its level until the next fit replaces it.
    const auto watching = listeningPass.isGuardWatching();
    return { fittedTone, watching, watching ? listeningPass.getGuardReferenceLufs() : ListeningFit::unheardLufs };
}

void MasterChain::restore (const ListeningFit& fit, const ChainSettings& settings, const MonitorFlags& flags) noexcept
{
    fittedTone = fit.tone;
    listeningPass.resumeFrom (fit.guardWatching, fit.guardReferenceLufs);
    designToneFilters (settings, true);
    lastSettings = settings;
    monitorFlags = flags;
    jumpToTargets (settings);
}

MasterChain::ListeningNews MasterChain::takeListeningNews() noexcept
{
    ListeningNews news;
    auto gainDb = 0.0;
    auto held = false;
    if (listeningPass.takeFit (fittedTone, gainDb, held))
    {
        // The corrections act from the next sample on, the gain from the next block on.
        designToneFilters (lastSettings, true);
        news.fitted = ! held;
        news.refining = held;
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
