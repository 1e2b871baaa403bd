#pragma once

#include "analysis/BandAnalysis.h"
#include "analysis/FittedTone.h"
#include "analysis/LoudnessMeter.h"
#include "dsp/RealPowerSpectrum.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace cadenzor
{
/** Watches the tap's short-term loudness after a fit: a passage that stays more than 1.5 dB
    above the reference for over 3 s raises the reference to its loudness and reports by how
    much. */
class LoudnessGuard
{
public:
    static constexpr double marginDb = 1.5;
    static constexpr double holdSeconds = 3.0;

    /** A new pass: forget the passage being watched, keep the reference until the next fit. */
    void restart() noexcept
    {
        peakLufs = -70.0;
        aboveSamples = 0.0;
    }

    void setReference (double lufs) noexcept { referenceLufs = lufs; }
    double getReference() const noexcept { return referenceLufs; }

    /** One block end; returns the excess in dB when the reference had to be raised, else 0. */
    double update (double shortTermLufs, int numSamples, double sampleRate) noexcept
    {
        const auto threshold = referenceLufs + marginDb;
        if (shortTermLufs > threshold)
        {
            aboveSamples += numSamples;
            if (aboveSamples > holdSeconds * sampleRate)
                peakLufs = std::max (shortTermLufs, peakLufs);
        }
        else
        {
            aboveSamples = 0.0;
        }

        if (peakLufs <= threshold)
            return 0.0;

        // The count of samples above is kept: a passage that keeps rising is eased again as
        // soon as it clears the raised reference by the margin.
        const auto excess = peakLufs - referenceLufs;
        referenceLufs = peakLufs;
        peakLufs = -70.0;
        return excess;
    }

private:
    double referenceLufs = ListeningFit::unheardLufs;
    double peakLufs = -70.0;
    double aboveSamples = 0.0;
};

/** "Click To Master Now!" on the audio thread: waits for signal at the listening tap, listens to
    30 s of it, fits an output gain and three tone corrections, and afterwards guards against
    passages clearly louder than what it heard.

    Everything is sized at construction and in prepare(), so the per-sample and per-block steps
    never allocate. */
class ListeningPass
{
public:
    enum class State
    {
        idle = 0,
        waiting = 1,
        listening = 2,
        finished = 3,
        /** Heard enough and fitted, and the fitted gain is being tried on what it heard (see
            holdGainForRefinement); the page sees it still listening, at full progress. */
        refining = 4
    };

    static constexpr int frameSize = 4096;
    static constexpr int frameHop = 2048;
    static constexpr double listenSeconds = 30.0;
    static constexpr double signalThreshold = 1.0e-6; // mean square of the pair, about -60 dBFS

    /** Whether a pair is loud enough for the pass to count it as music. */
    static bool isHeard (double a, double b) noexcept { return (a * a + b * b) * 0.5 > signalThreshold; }
    static constexpr double lowestGainDb = -12.0;
    static constexpr double highestGainDb = 30.0;

    ListeningPass();

    /** Keeps the state and the fit; the meter's histories start again at the new rate. */
    void prepare (double sampleRate);

    /** The page's requests, consumed once per block. A cancel after a start in the same block
        wins. */
    void handleRequests (bool start, bool cancel) noexcept;

    /** With a hold, a fit gives its tone corrections at once but keeps its gain, and the pass
        stays refining until refinedGain() hands the corrected gain; without, the fitted gain is
        the pass's own. */
    void holdGainForRefinement (bool shouldHold) noexcept { holdsGain = shouldHold; }

    /** While refining: the corrected gain ends the pass as a fit without a hold would have
        ended it, and is taken as the fit's gain with the next takeFit. Otherwise ignored. */
    void refinedGain (double gainDb) noexcept;

    /** One pair from the listening tap (after the tone EQ). */
    void pushTap (double a, double b) noexcept
    {
        if (state == State::idle)
            return; // a start restarts the meter, so nothing heard until then can count

        if (state == State::finished || state == State::refining)
        {
            meter.push (a, b); // the guard reads the tap's short-term loudness
            return;
        }

        const auto heard = isHeard (a, b);
        if (state == State::waiting)
        {
            if (! heard)
                return;
            state = State::listening;
        }

        meter.push (a, b);
        if (heard)
            listenedSamples += 1.0;

        frame[(size_t) frameFill++] = (a + b) * 0.5;
        if (frameFill == frameSize)
            addSpectrumFrame();
    }

    /** A run of pairs from the tap, exactly as pair after pair. After a fit, the common case
        while playing, only the guard's meter hears them, and it takes the run as one. */
    void pushTap (const double* left, const double* right, std::size_t count) noexcept
    {
        if (state == State::finished || state == State::refining)
        {
            meter.push (left, right, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            pushTap (left[i], right[i]);
    }

    /** Block-end bookkeeping: finishes a pass that has heard enough, or runs the guard.
        `blockAutoGainDb` is the gain this block used; the guard lowers it in place. */
    void endBlock (int numSamples, double& blockAutoGainDb) noexcept;

    /** A fit made in this block, once: its tone corrections, and its gain unless it is held
        for refining (`gainHeld`). A refined gain comes as a fit of its own, with the same tone. */
    bool takeFit (FittedTone& tone, double& gainDb, bool& gainHeld) noexcept;
    bool takeFit (FittedTone& tone, double& gainDb) noexcept
    {
        auto held = false;
        return takeFit (tone, gainDb, held);
    }
    /** A gain the guard lowered in this block, once. */
    bool takeLoweredGain (double& gainDb) noexcept;

    /** Takes up where a saved project left off: any pass under way is dropped, and the guard
        watches against the given level or, without `guardWatching`, waits for the next fit.
        Either way it judges only what it hears from here on. */
    void resumeFrom (bool guardWatching, double guardReferenceLufs) noexcept;

    State getState() const noexcept { return state; }
    /** What the page is told: a pass that is refining is still listening. */
    int getPublishedState() const noexcept { return state == State::refining ? (int) State::listening : (int) state; }
    bool isListening() const noexcept { return state == State::listening; }
    /** 0..1 of the signal the pass needs; 1 while finished, the last value after a cancel. */
    double getProgress() const noexcept;
    double getFittedGainDb() const noexcept { return fittedGainDb; }
    double getGuardReferenceLufs() const noexcept { return guard.getReference(); }
    /** The guard only watches after a fit, until the next pass starts or is cancelled. */
    bool isGuardWatching() const noexcept { return state == State::finished; }
    double getListenedSamples() const noexcept { return listenedSamples; }
    int getFrameCount() const noexcept { return frameCount; }
    const LoudnessMeter& getMeter() const noexcept { return meter; }

    /** The 95th percentile of ascending values, interpolated between neighbours; -70 for none. */
    static double percentile95 (const double* sorted, int count) noexcept;

    /** The three tone corrections from mean band powers, against the target shape. */
    static FittedTone fitTone (const std::array<double, 31>& bandLevelsDb) noexcept;

    /** The gain that moves a 95th-percentile short-term loudness to the fit level. */
    static double fitGain (double p95Lufs) noexcept;

private:
    void addSpectrumFrame() noexcept;
    void finish() noexcept;
    void runGuard (int numSamples, double& blockAutoGainDb) noexcept;

    State state = State::idle;
    double sampleRate = 48000.0;
    double listenedSamples = 0.0;
    LoudnessMeter meter;

    std::array<double, frameSize> frame {};
    int frameFill = 0;
    RealPowerSpectrum spectrum;
    std::array<double, frameSize> windowed {};
    std::array<double, frameSize> window {};
    std::array<BinRange, 31> bins {};
    std::array<double, 31> bandPowerSums {};
    int frameCount = 0;

    double fittedGainDb = 6.0;
    FittedTone fittedTone;
    bool fitReady = false;
    bool holdsGain = false;
    bool gainHeld = false;

    LoudnessGuard guard;
    bool louderPending = false;
};
} // namespace cadenzor
