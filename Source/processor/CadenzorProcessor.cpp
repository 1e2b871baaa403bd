#include "CadenzorProcessor.h"

#include "StatePersistence.h"
#include "editor/CadenzorEditor.h"

namespace
{
constexpr int hostHandOverPeriodMs = 66;
constexpr double glideSeconds = 0.012;
constexpr double outputGainSeconds = 0.030;
constexpr double matchGainSeconds = 0.250;
} // namespace

CadenzorProcessor::CadenzorProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "Cadenzor", cadenzor::createParameterLayout())
{
    // Meters read sensibly before the first prepare, as at the most common rate.
    for (auto* meter : { &inputMeter, &outputMeter, &alignedInputMeter })
        meter->prepare (48000.0);
    startTimer (hostHandOverPeriodMs);
}

CadenzorProcessor::~CadenzorProcessor()
{
    stopTimer();
}

bool CadenzorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::stereo() && out != juce::AudioChannelSet::mono())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* CadenzorProcessor::createEditor()
{
    return new CadenzorEditor (*this);
}

//==============================================================================
int CadenzorProcessor::lookaheadFor (double sampleRate) noexcept
{
    // 2 ms, halves rounded away from zero
    return (int) std::round (0.002 * sampleRate);
}

void CadenzorProcessor::setStageCoefficients (double sampleRate) noexcept
{
    const auto glide = cadenzor::timeCoefficient (glideSeconds, sampleRate);
    toneCurve.setCoefficient (glide);
    stereo.setCoefficient (glide);
    targetGain.setCoefficient (cadenzor::timeCoefficient (outputGainSeconds, sampleRate));
    multiband.setCoefficient (glide);
    glue.setCoefficient (glide);
    warmth.setCoefficient (glide);
    output.setCoefficient (glide);
    monitoring.setCoefficients (glide, cadenzor::timeCoefficient (matchGainSeconds, sampleRate));
    masterMeasures.setCoefficients (cadenzor::timeCoefficient (3.0, sampleRate), cadenzor::timeCoefficient (0.030, sampleRate));
}

void CadenzorProcessor::setStageTargets (const cadenzor::ChainSettings& settings) noexcept
{
    toneCurve.setTargets (settings);
    stereo.setTargets (settings);
    targetGain.setTargets (settings);
    multiband.setTargets (settings);
    glue.setTargets (settings);
    warmth.setTargets (settings);
    output.setTargets (settings);
    monitoring.setTargets (monitorFlags, referenceView.length > 0);
}

void CadenzorProcessor::jumpStagesToTargets (const cadenzor::ChainSettings& settings) noexcept
{
    toneCurve.jumpToTargets (settings);
    stereo.jumpToTargets (settings);
    multiband.jumpToTargets (settings);
    glue.jumpToTargets (settings);
    warmth.jumpToTargets (settings);
    output.jumpToTargets (settings);
    monitoring.jumpToTargets (monitorFlags);
}

void CadenzorProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    chainSampleRate = sampleRate;
    processorSampleRate = sampleRate;
    passThrough = ! isSupportedRate (sampleRate);
    lookahead = lookaheadFor (sampleRate);

    toneCurve.prepare (sampleRate);
    totalLatency = toneCurve.getFirDelay() + cadenzor::DualCurveConvolver::blockSize + lookahead;

    // Parameters set or restored before this prepare must be heard as they are, with no ramp
    // from the values the processor was built with: take the snapshot before starting the glides.
    designToneFilters (lastSettings, true);
    const auto fresh = cadenzor::readChainSettings (raw);
    monitorFlags = cadenzor::readMonitorFlags (raw);
    designToneFilters (fresh, false);
    lastSettings = fresh;

    jumpStagesToTargets (lastSettings);

    output.prepare (sampleRate, lookahead);
    monitoring.prepare (sampleRate, totalLatency);
    for (auto* meter : { &inputMeter, &outputMeter, &alignedInputMeter })
        meter->prepare (sampleRate);
    listeningPass.prepare (sampleRate);
    outputTruePeak.prepare();
    truePeakMaxDb = -100.0;
    multiband.prepare (sampleRate);
    glue.reset();
    targetGain.jumpToTargets (lastSettings);
    // Every smoothing and fall-back time depends on the rate alone, so it is set here, once.
    setStageCoefficients (sampleRate);

    const auto preparedBlock = (size_t) juce::jmax (1, maximumExpectedSamplesPerBlock);
    workLeft.assign (preparedBlock, 0.0);
    workRight.assign (preparedBlock, 0.0);

    if (totalLatency != reportedLatency)
    {
        reportedLatency = totalLatency;
        setLatencySamples (totalLatency);
    }
    prepared = true;
}

void CadenzorProcessor::designToneFilters (const cadenzor::ChainSettings& settings, bool force) noexcept
{
    if (! force && cadenzor::toneSettingsEqual (settings, lastSettings))
        return;

    const auto rate = processorSampleRate;
    toneEq.design (settings, fittedTone, rate);
    stereo.designMonoBelow (settings.monoBelow, rate);
    masterMeasures.designFilters (rate);
    ++toneDesignCount;
}

void CadenzorProcessor::applyFittedGainHandOver (cadenzor::ChainSettings& settings) noexcept
{
    const auto pending = pendingFittedGain.load();
    if (! isFittedGainPresent (pending))
        return;

    // Once the parameter has caught up with the fitted value, its own value is used again.
    if (std::abs (settings.autoGain - pending) < 0.02)
        pendingFittedGain.store (noFittedGain);
    else
        settings.autoGain = pending;
}

void CadenzorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    // A host that plays before preparing hears its audio unchanged until it does.
    if (numChannels <= 0 || numSamples <= 0 || ! prepared)
        return;

    auto settings = cadenzor::readChainSettings (raw);
    applyFittedGainHandOver (settings);

    designToneFilters (settings, false);
    lastSettings = settings;

    monitorFlags = cadenzor::readMonitorFlags (raw);
    pickUpReference();

    const auto startRequested = listenStartRequest.exchange (false);
    const auto cancelRequested = listenCancelRequest.exchange (false);
    listeningPass.handleRequests (startRequested, cancelRequested);

    // Only a block longer than the host promised can allocate here.
    workLeft.resize ((size_t) numSamples);
    workRight.resize ((size_t) numSamples);

    // One bad sample from a host or a file must cost that sample, not the filter states and with
    // them everything that follows: it is heard as silence.
    const auto finiteOrSilence = [] (float x) noexcept
    { return std::isfinite (x) ? (double) x : 0.0; };
    const auto* inLeft = buffer.getReadPointer (0);
    const auto* inRight = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
    for (int i = 0; i < numSamples; ++i)
    {
        workLeft[(size_t) i] = finiteOrSilence (inLeft[i]);
        workRight[(size_t) i] = finiteOrSilence (inRight[i]);
    }

    if (passThrough)
    {
        passThroughDelayed (numSamples);
        writeBlockOutput (buffer, numSamples);
        return;
    }

    writeInputScope (buffer);

    setStageTargets (settings);
    multiband.prepareBlock (settings, processorSampleRate);
    glue.prepareBlock (settings, processorSampleRate);
    punch.prepareBlock (settings, processorSampleRate);
    warmth.prepareBlock (settings);

    stereo.beginBlock();
    multiband.beginBlockMeters();
    glue.beginBlockMeters();
    output.beginBlockMeters();
    auto blockTruePeak = 0.0;

    for (size_t i = 0; i < (size_t) numSamples; ++i)
    {
        auto left = workLeft[i];
        auto right = workRight[i];
        auto dryLeft = left;
        auto dryRight = right;

        inputMeter.push (left, right);
        processSample (left, right);
        const auto masterLeft = left;
        const auto masterRight = right;

        monitoring.processDryPath (dryLeft, dryRight);
        alignedInputMeter.push (dryLeft, dryRight);
        outputMeter.push (masterLeft, masterRight);
        if ((i & 255) == 0)
            monitoring.updateLevelMatch (outputMeter.shortTermLufs(), alignedInputMeter.shortTermLufs());
        monitoring.processMix (left, right, dryLeft, dryRight);
        monitoring.processReference (left, right, outputMeter.shortTermLufs());
        monitoring.processChecks (left, right);

        if (settings.dither)
            dither.process (left, right);

        workLeft[i] = left;
        workRight[i] = right;

        blockTruePeak = std::max (blockTruePeak, outputTruePeak.process (masterLeft, masterRight));
        masterMeasures.process (masterLeft, masterRight);
    }

    // The maximum in dB is the dB of the maximum: one logarithm per block instead of per sample.
    truePeakMaxDb = std::max (truePeakMaxDb, 20.0 * std::log10 (std::max (1e-12, blockTruePeak)));

    computeBlockValues();
    listeningPass.endBlock (numSamples, lastSettings.autoGain);

    writeBlockOutput (buffer, numSamples);
    writeOutputScope (numSamples);
    adoptListeningResults();
    publishLiveValues();
}

void CadenzorProcessor::writeBlockOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.getNumChannels() >= 2)
    {
        auto* outLeft = buffer.getWritePointer (0);
        auto* outRight = buffer.getWritePointer (1);
        for (int i = 0; i < numSamples; ++i)
        {
            outLeft[i] = (float) workLeft[(size_t) i];
            outRight[i] = (float) workRight[(size_t) i];
        }
    }
    else
    {
        auto* out = buffer.getWritePointer (0);
        for (int i = 0; i < numSamples; ++i)
            out[i] = (float) ((workLeft[(size_t) i] + workRight[(size_t) i]) * 0.5);
    }
}

void CadenzorProcessor::passThroughDelayed (int numSamples) noexcept
{
    // The aligned dry path is exactly the reported latency long, so the host's compensation
    // still lines the track up.
    for (size_t i = 0; i < (size_t) numSamples; ++i)
        monitoring.processDryPath (workLeft[i], workRight[i]);
}

void CadenzorProcessor::adoptListeningResults() noexcept
{
    auto gainDb = 0.0;
    if (listeningPass.takeFit (fittedTone, gainDb))
    {
        // The corrections act from the next sample on, the gain from the next block on.
        designToneFilters (lastSettings, true);
        publishFittedGain (gainDb);
        listenFinished.exchange (true);
    }

    if (listeningPass.takeLoweredGain (gainDb))
    {
        publishFittedGain (gainDb);
        const juce::SpinLock::ScopedTryLockType lock (liveLock);
        if (lock.isLocked())
            liveValues.louder = true; // a busy editor misses the notice, never the gain change
    }
}

void CadenzorProcessor::publishFittedGain (double gainDb) noexcept
{
    pendingFittedGain.exchange (gainDb);
    fittedGainForHost.exchange (gainDb);
}

void CadenzorProcessor::writeInputScope (const juce::AudioBuffer<float>& buffer) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (scopeLock);
    if (! lock.isLocked())
        return;

    const auto* in0 = buffer.getReadPointer (0);
    const auto* in1 = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        inputScopeRing[(size_t) ((scopeWriteIndex + i) % scopeSize)] = (in0[i] + in1[i]) * 0.5f;
}

void CadenzorProcessor::writeOutputScope (int numSamples) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (scopeLock);
    if (! lock.isLocked())
        return;

    for (int i = 0; i < numSamples; ++i)
        outputScopeRing[(size_t) ((scopeWriteIndex + i) % scopeSize)] = (float) ((workLeft[(size_t) i] + workRight[(size_t) i]) * 0.5);
    scopeWriteIndex = (scopeWriteIndex + numSamples) % scopeSize;
}

void CadenzorProcessor::computeBlockValues() noexcept
{
    blockValues.inLufs = inputMeter.shortTermLufs();
    blockValues.lufs = outputMeter.shortTermLufs();
    blockValues.lufsM = outputMeter.momentaryLufs();
    blockValues.tp = truePeakMaxDb;
    blockValues.punch = masterMeasures.punchDb();
    blockValues.glue = glue.getLowestGlueGainDb();
    blockValues.mbLo = multiband.getLowestLowBandGainDb();
    blockValues.mbHi = multiband.getLowestHighBandGainDb();

    // How far over the ceiling the clipper had to reach in this block; exactly 0 when it did nothing.
    const auto removed = output.getLargestReduction();
    const auto ceiling = output.getCeiling();
    blockValues.clip = removed > 0.0 ? 20.0 * std::log10 (ceiling + removed) - 20.0 * std::log10 (ceiling) : 0.0;

    blockValues.side = cadenzor::MasterMeasures::sideRatioDb (stereo.getMidEnergy(), stereo.getSideEnergy());
    blockValues.low = masterMeasures.getLowFollower();
    blockValues.high = masterMeasures.getHighFollower();
}

void CadenzorProcessor::publishLiveValues() noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (liveLock);
    if (! lock.isLocked())
        return; // the running true-peak maximum carries over into the next publication

    auto& v = liveValues;
    v.inLufs = blockValues.inLufs;
    v.lufs = blockValues.lufs;
    v.lufsM = blockValues.lufsM;
    v.tp = truePeakMaxDb;
    v.punch = blockValues.punch;
    v.glue = blockValues.glue;
    v.mbLo = blockValues.mbLo;
    v.mbHi = blockValues.mbHi;
    v.clip = blockValues.clip;
    v.side = blockValues.side;
    v.low = blockValues.low;
    v.high = blockValues.high;
    v.listen = (int) listeningPass.getState();
    v.pct = listeningPass.getProgress();
    truePeakMaxDb = -100.0;
}

void CadenzorProcessor::copyScopes (float* input, float* outputSamples)
{
    const juce::SpinLock::ScopedLockType lock (scopeLock);
    for (int j = 0; j < scopeSize; ++j)
    {
        const auto index = (size_t) ((scopeWriteIndex + j) % scopeSize);
        input[j] = inputScopeRing[index];
        outputSamples[j] = outputScopeRing[index];
    }
}

cadenzor::LiveValues CadenzorProcessor::takeLiveValues()
{
    const juce::SpinLock::ScopedLockType lock (liveLock);
    const auto copy = liveValues;
    liveValues.tp = -100.0;
    liveValues.louder = false;
    return copy;
}

void CadenzorProcessor::processSample (double& left, double& right) noexcept
{
    // The master, stage by stage; the monitoring paths follow in the block loop.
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

//==============================================================================
void CadenzorProcessor::timerCallback()
{
    const auto fitted = fittedGainForHost.exchange (noFittedGain);
    if (! isFittedGainPresent (fitted))
        return;

    auto* parameter = parameters.getParameter (cadenzor::parameterId (cadenzor::ParamIndex::autoGain));
    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) fitted));
    parameter->endChangeGesture();
}

//==============================================================================
void CadenzorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    cadenzor::writeState (parameters, uiState.get(), destData);
}

void CadenzorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::String restoredUiState;
    if (cadenzor::readState (parameters, restoredUiState, data, sizeInBytes))
        uiState = restoredUiState;
}

//==============================================================================
void CadenzorProcessor::installReference (std::unique_ptr<cadenzor::ReferenceTrack> track, const juce::String& name, const cadenzor::BandLevels& spectrum)
{
    referenceHandOver.publish (std::move (track));
    referenceName = name;
    referenceSpectrum = spectrum;
    hasReference = true;
}

void CadenzorProcessor::pickUpReference() noexcept
{
    const auto pick = referenceHandOver.pickUp();
    if (! pick.changed)
        return;

    referenceView = {};
    if (pick.track != nullptr)
    {
        const auto length = std::min (pick.track->left.size(), pick.track->right.size());
        referenceView = { pick.track->left.data(), pick.track->right.data(), (int) length, pick.track->loudnessLufs };
    }
    // A newly loaded reference plays from its first sample.
    monitoring.setReference (&referenceView);
    monitoring.resetReferencePosition();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CadenzorProcessor();
}
