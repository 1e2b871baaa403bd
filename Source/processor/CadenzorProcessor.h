#pragma once

#include "ChainSettingsReader.h"
#include "EditorHandOver.h"
#include "FitHandOver.h"
#include "GainRefiner.h"
#include "Parameters.h"
#include "StatePersistence.h"
#include "analysis/BandAnalysis.h"
#include "chain/MasterChain.h"
#include "reference/ReferenceHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The plug-in: the host contract, parameters and saved state around the master chain, and the
    hand-over of values and requests between the audio thread and the editor. */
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

    /** The page's requests, the fitted gain, the live values and the scopes, between threads. */
    cadenzor::EditorHandOver handOver;

    /** Any thread but the audio thread: the listening fit a save holds now. */
    cadenzor::ListeningFit getSavedFit() const { return fitHandOver.forSaving(); }

    /** The chain as the audio thread last left it; for tests and offline drivers. */
    const cadenzor::MasterChain& getChain() const noexcept { return chain; }
    /** Any thread: no refinement of a fitted gain is waiting for the worker or under way. */
    bool isGainRefinementIdle() const noexcept { return gainRefiner.isIdle(); }
    /** Any thread: the rate of the last prepare. */
    double getChainSampleRate() const noexcept { return chainSampleRate.load(); }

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

    /** For offline drivers with no editor, whose monitoring stays as it is set: leaves out the
        scopes and the meters nothing heard depends on (MasterChain::setUnwatched). What comes
        out is the same; the live values mean nothing. Call between blocks. */
    void setUnwatched (bool shouldBeUnwatched) noexcept;

    /** For offline drivers that render one song several times from one state: see
        MasterChain::useToneTape. Call between blocks. */
    void useToneTape (cadenzor::ToneTape* tape) noexcept { chain.useToneTape (tape); }

    /** For offline drivers that listen once and render several times: takes on the chain of a
        processor made alike and prepared alike, as it stands, and the fitted gain it is still
        playing, handed to this one's parameter as it was to the other's. Allocates. */
    void carryOnFrom (const CadenzorProcessor& other);

private:
    void timerCallback() override;
    void pickUpReference() noexcept;
    void writeBlockOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    /** The listening pass fitted in this block and holds its gain: the refinement starts, or,
        in an offline render, is made here and now and the news is the refined fit's. */
    void startRefinement (cadenzor::MasterChain::ListeningNews& news);
    /** The parameters as this block plays them: the fitted gain until the parameter holds it. */
    cadenzor::ChainSettings readSettingsForBlock() noexcept;

    cadenzor::RawParameterValues raw { parameters };
    cadenzor::FitHandOver fitHandOver;

    juce::String referenceName;
    cadenzor::BandLevels referenceSpectrum {};
    std::atomic<bool> hasReference { false };
    cadenzor::ReferenceHandOver referenceHandOver;

    // Written by prepareToPlay on whichever thread the host uses, read by the editor.
    std::atomic<double> chainSampleRate { 48000.0 };
    bool prepared = false;
    bool unwatched = false;
    int reportedLatency = -1;

    cadenzor::MasterChain chain;
    std::vector<double> workLeft, workRight;

    // The listened stretch, and the worker that tries the fitted gain on it. Declared after the
    // chain that records into it; the refiner, which reads it, goes first.
    cadenzor::ListenRecording listenRecording;
    cadenzor::GainRefiner gainRefiner { listenRecording };
    /** Audio played while the worker refines; past the longest wait the pass keeps its own fit. */
    double refiningSamples = 0.0;
    static constexpr double longestRefinementSeconds = 10.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadenzorProcessor)
};
