#pragma once

#include "ChainSettingsReader.h"
#include "Parameters.h"
#include "StatePersistence.h"
#include "analysis/BandAnalysis.h"
#include "analysis/ListeningPass.h"
#include "analysis/LiveValues.h"
#include "analysis/LoudnessMeter.h"
#include "analysis/MasterMeasures.h"
#include "chain/DynamicsStages.h"
#include "chain/MonitoringStage.h"
#include "chain/OutputStage.h"
#include "chain/TargetGainStage.h"
#include "chain/ToneCurveStage.h"
#include "chain/ToneEqStage.h"
#include "dsp/TruePeakEstimator.h"
#include "reference/ReferenceHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The plug-in: host contract, parameters, saved state and the block pipeline that orders the
    chain's stages. */
class CadenzorProcessor : public juce::AudioProcessor,
                          private juce::Timer
{
public:
    CadenzorProcessor();
    ~CadenzorProcessor() override;

    const juce::String getName() const override { return "Cadenzor"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.2; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Signature"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    /** The page's own view settings (JSON text), kept with the project and opaque here. Safe
        to read and replace from any thread but the audio thread. */
    cadenzor::ViewSettingsText uiState;

    /** Written by the listening pass when it fits a gain; -1000 means nothing is pending. */
    static constexpr double noFittedGain = -1000.0;
    static bool isFittedGainPresent (double v) noexcept { return v > -999.0; }
    std::atomic<double> fittedGainForHost { noFittedGain };
    std::atomic<double> pendingFittedGain { noFittedGain };
    std::atomic<bool> listenStartRequest { false }, listenCancelRequest { false }, listenFinished { false };

    int getTotalLatency() const noexcept { return totalLatency; }
    int getLookahead() const noexcept { return lookahead; }
    int getFirDelay() const noexcept { return toneCurve.getFirDelay(); }
    /** Any thread: the rate of the last prepare. */
    double getChainSampleRate() const noexcept { return chainSampleRate.load(); }

    /** Rates every stage is designed and tested for; outside them the audio passes through
        unchanged, delayed by the reported latency. */
    static constexpr double lowestSupportedRate = 22050.0;
    static constexpr double highestSupportedRate = 384000.0;
    static bool isSupportedRate (double rate) noexcept { return rate >= lowestSupportedRate && rate <= highestSupportedRate; }
    const cadenzor::ChainSettings& getLastSettings() const noexcept { return lastSettings; }
    const cadenzor::MonitorFlags& getMonitorFlags() const noexcept { return monitorFlags; }
    double getOutputGain() const noexcept { return targetGain.getCurrentGain(); }
    const cadenzor::LoudnessMeter& getInputMeter() const noexcept { return inputMeter; }
    const cadenzor::LoudnessMeter& getOutputMeter() const noexcept { return outputMeter; }
    double getTruePeakMaxDb() const noexcept { return truePeakMaxDb; }
    int getToneDesignCount() const noexcept { return toneDesignCount; }
    cadenzor::FittedTone getFittedTone() const noexcept { return fittedTone; }
    const cadenzor::ListeningPass& getListeningPass() const noexcept { return listeningPass; }

    //==============================================================================
    static constexpr int scopeSize = 4096;

    /** Editor side: both scope rings, oldest sample first. Waits for the audio thread's write. */
    void copyScopes (float* input, float* output);
    /** Editor side: the values last published; clears the true-peak maximum and the louder
        notice so each is reported once. */
    cadenzor::LiveValues takeLiveValues();
    /** The locks the audio thread only ever tries; the editor (and tests) may hold them. */
    juce::SpinLock& getLiveLock() noexcept { return liveLock; }
    juce::SpinLock& getScopeLock() noexcept { return scopeLock; }
    int getScopeWriteIndex() const noexcept { return scopeWriteIndex; }

    //==============================================================================
    /** Message thread: makes a loaded reference the one the audio thread plays from the start of
        its next block, under the given name and band levels. */
    void installReference (std::unique_ptr<cadenzor::ReferenceTrack> track, const juce::String& name, const cadenzor::BandLevels& spectrum);
    /** Message thread: the loaded reference's file name without extension; empty before a load. */
    const juce::String& getReferenceName() const noexcept { return referenceName; }
    /** Message thread: the loaded reference's band levels in dB. */
    const cadenzor::BandLevels& getReferenceSpectrum() const noexcept { return referenceSpectrum; }
    bool hasReferenceTrack() const noexcept { return hasReference.load(); }
    const cadenzor::ReferenceHandOver& getReferenceHandOver() const noexcept { return referenceHandOver; }

    /** Runs the timer's hand-over once, as the 66 ms timer would; for offline drivers. */
    void handOverFittedGain() { timerCallback(); }

    static int lookaheadFor (double sampleRate) noexcept;

private:
    void timerCallback() override;

    void setStageCoefficients (double sampleRate) noexcept;
    void setStageTargets (const cadenzor::ChainSettings& settings) noexcept;
    void jumpStagesToTargets (const cadenzor::ChainSettings& settings) noexcept;
    void applyFittedGainHandOver (cadenzor::ChainSettings& settings) noexcept;
    /** Recomputes every parameter-dependent filter when a tone value changed since the last
        block, or always when forced (after a prepare or a new fit). */
    void designToneFilters (const cadenzor::ChainSettings& settings, bool force) noexcept;
    void processSample (double& left, double& right) noexcept;
    void passThroughDelayed (int numSamples) noexcept;
    void writeBlockOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void writeInputScope (const juce::AudioBuffer<float>& buffer) noexcept;
    void writeOutputScope (int numSamples) noexcept;
    void computeBlockValues() noexcept;
    void publishLiveValues() noexcept;
    void adoptListeningResults() noexcept;
    void publishFittedGain (double gainDb) noexcept;

    cadenzor::RawParameterValues raw { parameters };

    void pickUpReference() noexcept;

    juce::String referenceName;
    cadenzor::BandLevels referenceSpectrum {};
    std::atomic<bool> hasReference { false };
    cadenzor::ReferenceHandOver referenceHandOver;
    cadenzor::ReferenceView referenceView; // audio thread: the record of this block
    cadenzor::MonitorFlags monitorFlags;
    // Written by prepareToPlay on whichever thread the host uses, read by the editor.
    std::atomic<double> chainSampleRate { 48000.0 };
    bool prepared = false, passThrough = false;
    cadenzor::ChainSettings lastSettings;

    cadenzor::ToneCurveStage toneCurve;
    cadenzor::ToneEqStage toneEq;
    cadenzor::FittedTone fittedTone;
    int toneDesignCount = 0;
    cadenzor::StereoStage stereo;
    cadenzor::TargetGainStage targetGain;
    cadenzor::MultibandStage multiband;
    cadenzor::GlueStage glue;
    cadenzor::PunchStage punch;
    cadenzor::WarmthStage warmth;
    cadenzor::OutputStage output;
    cadenzor::MonitoringStage monitoring;
    cadenzor::DitherStage dither;

    cadenzor::LoudnessMeter inputMeter, outputMeter, alignedInputMeter;
    cadenzor::ListeningPass listeningPass;
    cadenzor::MasterMeasures masterMeasures;
    cadenzor::BlockValues blockValues;

    juce::SpinLock liveLock;
    cadenzor::LiveValues liveValues;
    juce::SpinLock scopeLock;
    std::vector<float> inputScopeRing = std::vector<float> ((size_t) scopeSize, 0.0f);
    std::vector<float> outputScopeRing = std::vector<float> ((size_t) scopeSize, 0.0f);
    int scopeWriteIndex = 0;
    cadenzor::TruePeakEstimator outputTruePeak;
    double truePeakMaxDb = -100.0;

    int lookahead = 96;
    int totalLatency = 0;
    int reportedLatency = -1;

    std::vector<double> workLeft, workRight;
    double processorSampleRate = 48000.0; // the audio thread's own copy of the rate

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadenzorProcessor)
};
