#include "CadenzorProcessor.h"

#include "StatePersistence.h"
#include "editor/CadenzorEditor.h"

namespace
{
constexpr int hostHandOverPeriodMs = 66;
} // namespace

CadenzorProcessor::CadenzorProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "Cadenzor", cadenzor::createParameterLayout())
{
    chain.recordListening (&listenRecording);
    startTimer (hostHandOverPeriodMs);
}

CadenzorProcessor::~CadenzorProcessor()
{
    stopTimer();
    // The refiner's destructor stops its worker before the recording it reads goes.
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
void CadenzorProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto rateChanged = prepared && ! juce::exactlyEqual (sampleRate, chainSampleRate.load());
    chainSampleRate = sampleRate;

    // A new rate makes a new recording: a refinement under way can no longer be made, and the
    // pass keeps its own fit rather than wait for one.
    listenRecording.prepare (sampleRate);
    if (rateChanged)
    {
        gainRefiner.invalidate();
        chain.refinedGain (chain.getListeningPass().getFittedGainDb());
    }

    // Parameters set or restored before this prepare must be heard as they are, with no ramp
    // from the values the processor was built with.
    chain.prepare (sampleRate, cadenzor::readChainSettings (raw), cadenzor::readMonitorFlags (raw));
    handOver.forgetTruePeak();

    const auto preparedBlock = (size_t) juce::jmax (1, maximumExpectedSamplesPerBlock);
    workLeft.assign (preparedBlock, 0.0);
    workRight.assign (preparedBlock, 0.0);

    if (chain.getLatency() != reportedLatency)
    {
        reportedLatency = chain.getLatency();
        setLatencySamples (reportedLatency);
    }
    prepared = true;
}

void CadenzorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    // A host that plays before preparing hears its audio unchanged until it does.
    if (numChannels <= 0 || numSamples <= 0 || ! prepared)
        return;

    // A restored project is heard as it was saved from this block on, with no glide from what
    // played before it; the settings are read after it was taken up, so they are its own.
    fitHandOver.pickUpRestored ([this] (const cadenzor::ListeningFit& fit)
                                { chain.restore (fit, readSettingsForBlock(), cadenzor::readMonitorFlags (raw)); });
    const auto settings = readSettingsForBlock();
    const auto flags = cadenzor::readMonitorFlags (raw);
    pickUpReference();
    const auto start = handOver.listenStartRequest.exchange (false);
    const auto cancel = handOver.listenCancelRequest.exchange (false);
    if (start || cancel)
        gainRefiner.invalidate();
    if (start)
        listenRecording.beginPass();
    chain.handleListenRequests (start, cancel);
    auto refinedGainDb = 0.0;
    if (gainRefiner.takeResult (refinedGainDb))
        chain.refinedGain (refinedGainDb);
    else if (chain.getListeningPass().getState() == cadenzor::ListeningPass::State::refining)
    {
        // A host whose message thread never gets round to the timer would leave the pass
        // refining for ever: after a while it keeps its own fit.
        refiningSamples += numSamples;
        if (refiningSamples > longestRefinementSeconds * chainSampleRate.load())
        {
            gainRefiner.invalidate();
            chain.refinedGain (chain.getListeningPass().getFittedGainDb());
        }
    }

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

    if (! chain.isPassingThrough() && ! unwatched)
        handOver.writeInputScope (buffer);

    const auto& values = chain.process (settings, flags, workLeft.data(), workRight.data(), numSamples);
    writeBlockOutput (buffer, numSamples);
    if (chain.isPassingThrough())
        return;

    if (! unwatched)
        handOver.writeOutputScope (workLeft.data(), workRight.data(), numSamples);
    auto news = chain.takeListeningNews();
    if (news.refining)
        startRefinement (news);
    if (news.fitted || news.lowered)
        handOver.publishFittedGain (news.gainDb);
    if (news.fitted)
        handOver.listenFinished.exchange (true);
    if (news.lowered)
        handOver.announceLouder();
    handOver.publishLiveValues (values);
    fitHandOver.publishIfChanged (chain.getFit());
}

cadenzor::ChainSettings CadenzorProcessor::readSettingsForBlock() noexcept
{
    auto settings = cadenzor::readChainSettings (raw);
    settings.autoGain = handOver.autoGainForBlock (settings.autoGain);
    return settings;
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

void CadenzorProcessor::startRefinement (cadenzor::MasterChain::ListeningNews& news)
{
    listenRecording.handOver();
    cadenzor::GainRefiner::Job job;
    job.sampleRate = chainSampleRate.load();
    job.settings = chain.getLastSettings();
    job.tone = chain.getFittedTone();
    job.fittedGainDb = news.gainDb;
    job.generation = gainRefiner.newGeneration();
    refiningSamples = 0;
    if (! isNonRealtime())
    {
        gainRefiner.post (job); // the timer wakes the worker
        return;
    }

    // An offline render has no time to keep and must come out the same every time: the
    // refinement is made here, and the refined fit published in this very block.
    chain.refinedGain (gainRefiner.refineNow (job).gainDb);
    const auto refinedNews = chain.takeListeningNews();
    news.fitted = refinedNews.fitted;
    news.refining = false;
    news.gainDb = refinedNews.gainDb;
}

void CadenzorProcessor::setUnwatched (bool shouldBeUnwatched) noexcept
{
    unwatched = shouldBeUnwatched;
    chain.setUnwatched (shouldBeUnwatched);
}

void CadenzorProcessor::carryOnFrom (const CadenzorProcessor& other)
{
    chain.copyStateFrom (other.chain);
    fitHandOver.publishIfChanged (chain.getFit());

    // The same value through the same hand-over gives the parameter the very value the other's
    // holds; copying the parameter's normalised value could round it differently.
    const auto fitted = other.handOver.pendingFittedGain.load();
    if (cadenzor::EditorHandOver::isFittedGainPresent (fitted))
    {
        handOver.publishFittedGain (fitted);
        handOverFittedGain();
    }
}

//==============================================================================
void CadenzorProcessor::timerCallback()
{
    gainRefiner.wakeIfPosted();
    const auto fitted = handOver.fittedGainForHost.exchange (cadenzor::EditorHandOver::noFittedGain);
    if (! cadenzor::EditorHandOver::isFittedGainPresent (fitted))
        return;

    auto* parameter = parameters.getParameter (cadenzor::parameterId ("autoGain"));
    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) fitted));
    parameter->endChangeGesture();
}

//==============================================================================
void CadenzorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    cadenzor::writeState (parameters, { uiState.get(), fitHandOver.forSaving() }, destData);
}

void CadenzorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    cadenzor::StateExtras restored;
    if (! cadenzor::readState (parameters, restored, data, sizeInBytes))
        return;

    uiState = restored.uiState;
    // A fitted gain still on its way to the parameter belongs to what was there before: the
    // restored parameter holds the project's own.
    handOver.fittedGainForHost = cadenzor::EditorHandOver::noFittedGain;
    handOver.pendingFittedGain = cadenzor::EditorHandOver::noFittedGain;
    fitHandOver.restore (restored.fit);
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

    cadenzor::ReferenceView view;
    if (pick.track != nullptr)
    {
        const auto length = std::min (pick.track->left.size(), pick.track->right.size());
        view = { pick.track->left.data(), pick.track->right.data(), (int) length, pick.track->loudnessLufs };
    }
    chain.useReference (&view);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CadenzorProcessor();
}
