#pragma once

#include "ChainSettings.h"
#include "DynamicsStages.h"
#include "LiveValues.h"
#include "MonitoringStage.h"
#include "OutputStage.h"
#include "TargetGainStage.h"
#include "ToneCurveStage.h"
#include "ToneEqStage.h"
#include "ToneTape.h"
#include "analysis/FittedTone.h"
#include "analysis/ListenRecording.h"
#include "analysis/ListeningPass.h"
#include "analysis/LoudnessMeter.h"
#include "analysis/MasterMeasures.h"
#include "dsp/TruePeakEstimator.h"

#include <juce_core/juce_core.h>

#include <array>

namespace cadenzor
{
/** The whole signal path of the plug-in on a stereo pair of doubles: the master's stages, the
    monitoring that turns it into what the user hears, the meters and the listening pass.

    Every stage has one form: prepare (rate), setTargets (the block's settings), jumpToTargets
    and process (one pair; a stage may also process a run of pairs, which must give the same
    samples). Adding one means writing its class and a line in prepare, setTargets/jumpToTargets
    and processStretch. */
class MasterChain
{
public:
    MasterChain();
    MasterChain (const MasterChain&) = delete;

    /** 2 ms of lookahead for the limiter, halves rounded away from zero. */
    static int lookaheadFor (double sampleRate) noexcept;
    /** Rates every stage is designed and tested for; outside them the audio passes through
        unchanged, delayed by the reported latency. */
    static constexpr double lowestSupportedRate = 22050.0;
    static constexpr double highestSupportedRate = 384000.0;
    static bool isSupportedRate (double rate) noexcept { return rate >= lowestSupportedRate && rate <= highestSupportedRate; }

    /** Sizes and designs everything for the rate and clears the dynamics; allocates. Settings
        made before it are heard as they are, with no glide from the previous ones. */
    void prepare (double sampleRate, const ChainSettings& settings, const MonitorFlags& flags);

    /** One block, in place. Returns what it measured; in pass-through the audio is only delayed
        and nothing is measured. */
    const LiveValues& process (const ChainSettings& settings, const MonitorFlags& flags, double* left, double* right, int numSamples) noexcept;

    bool isPassingThrough() const noexcept { return passThrough; }

    /** Start and cancel from the page, taken at the start of a block. */
    void handleListenRequests (bool start, bool cancel) noexcept { listeningPass.handleRequests (start, cancel); }

    /** What the listening pass decided in the last block: a fitted gain (the tone corrections
        are already in the filters) or a gain lowered by the loudness guard. */
    struct ListeningNews
    {
        bool fitted = false, lowered = false;
        /** The pass fitted and holds its gain (`gainDb`) until refinedGain() hands a corrected
            one; the tone corrections are in the filters already. */
        bool refining = false;
        double gainDb = 0.0;
    };
    ListeningNews takeListeningNews() noexcept;

    /** Records the chain's input into `recording` while the pass listens, and makes a fit hold
        its gain for refining (see ListeningPass::holdGainForRefinement); null for neither. Set
        between blocks. */
    void recordListening (ListenRecording* recording) noexcept
    {
        listenRecording = recording;
        listeningPass.holdGainForRefinement (recording != nullptr);
    }
    /** Between blocks: the refined gain for a pass that is refining; see ListeningPass. */
    void refinedGain (double gainDb) noexcept { listeningPass.refinedGain (gainDb); }

    /** The reference the monitoring plays from the start of the next sample; null for none. */
    void useReference (const ReferenceView* reference) noexcept;

    int getLatency() const noexcept { return totalLatency; }
    int getLookahead() const noexcept { return lookahead; }
    int getFirDelay() const noexcept { return toneCurve.getFirDelay(); }
    const ChainSettings& getLastSettings() const noexcept { return lastSettings; }
    const MonitorFlags& getMonitorFlags() const noexcept { return monitorFlags; }
    double getOutputGain() const noexcept { return targetGain.getCurrentGain(); }
    const LoudnessMeter& getInputMeter() const noexcept { return inputMeter; }
    const LoudnessMeter& getOutputMeter() const noexcept { return outputMeter; }
    int getToneDesignCount() const noexcept { return toneDesignCount; }
    FittedTone getFittedTone() const noexcept { return fittedTone; }

    /** What the listening pass left that is still heard: the tone corrections and the guard. */
    ListeningFit getFit() const noexcept;
    /** Takes up a restored project as a prepare takes up its settings: the saved fit's tone
        corrections are in the filters and every control stands at its setting from the next
        sample on, with no glide from what played before, and the guard watches as it did (see
        ListeningPass::resumeFrom). Call between blocks. */
    void restore (const ListeningFit& fit, const ChainSettings& settings, const MonitorFlags& flags) noexcept;
    const ListeningPass& getListeningPass() const noexcept { return listeningPass; }

    /** For an offline render with no editor and monitoring that stays as it is set: the input
        and output meters, the master's measures, the true-peak meter and the resting checks'
        filters are left out while nothing heard depends on them (see
        MonitoringStage::readsLoudness), so the readings of a block mean nothing, and a meter
        starts cold if the monitoring comes to need it. What comes out is the same. */
    void setUnwatched (bool shouldBeUnwatched) noexcept;

    /** For offline renders of one song from one state: records what the tone stages make into
        `tape`, or, while it plays, takes it from there instead of running them. Null for
        neither. Set between blocks. */
    void useToneTape (ToneTape* tape) noexcept { toneTape = tape; }

    /** Takes on another chain's whole state (where its filters, glides and meters stand, what
        its listening pass heard and fitted) but keeps its own reference track, which plays from
        its start, whether it is watched, its tone tape and its listen recording. For offline work that listens once
        and renders from there several times. Allocates. */
    void copyStateFrom (const MasterChain& other);

private:
    // Only copyStateFrom copies: a plain copy would also take the other's reference track.
    MasterChain& operator= (const MasterChain&) = default;

    void setTargets (const ChainSettings& settings) noexcept;
    void jumpToTargets (const ChainSettings& settings) noexcept;
    /** Recomputes every parameter-dependent filter when a tone value changed since the last
        block, or always when forced (after a prepare or a new fit). */
    void designToneFilters (const ChainSettings& settings, bool force) noexcept;
    void processStretch (const ChainSettings& settings, double* left, double* right, std::size_t count, std::size_t firstIndex, bool metersHeard) noexcept;
    void runMeters (const double* left, const double* right, std::size_t count, std::size_t firstIndex) noexcept;
    void measureBlock() noexcept;

    double sampleRate = 48000.0;
    bool passThrough = false;
    bool unwatched = false;
    int lookahead = 96;
    int totalLatency = 0;
    ChainSettings lastSettings;
    MonitorFlags monitorFlags;
    ReferenceView referenceView;
    ToneTape* toneTape = nullptr;
    ListenRecording* listenRecording = nullptr;

    ToneCurveStage toneCurve;
    ToneEqStage toneEq;
    FittedTone fittedTone;
    int toneDesignCount = 0;
    StereoStage stereo;
    TargetGainStage targetGain;
    MultibandStage multiband;
    GlueStage glue;
    PunchStage punch;
    WarmthStage warmth;
    OutputStage output;
    MonitoringStage monitoring;
    DitherStage dither;

    LoudnessMeter inputMeter, outputMeter, alignedInputMeter;
    ListeningPass listeningPass;
    MasterMeasures masterMeasures;
    TruePeakEstimator outputTruePeak;
    LiveValues values;

    // A block is worked through in stretches this long, each stage over the whole stretch.
    static constexpr std::size_t stretchLength = 64;
    std::array<double, stretchLength> dryLeft {}, dryRight {}, masterLeft {}, masterRight {}, outputShortTermLufs {}, matchedGains {};
};
} // namespace cadenzor
