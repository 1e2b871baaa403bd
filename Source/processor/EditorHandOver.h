#pragma once

#include "chain/LiveValues.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

namespace cadenzor
{
/** Everything that crosses between the audio thread and the others: the page's requests, the
    fitted gain on its way to the host's parameter, the live values and the scope rings. The
    audio thread only ever tries the locks; a busy editor misses a frame, never the audio. */
class EditorHandOver
{
public:
    //==============================================================================
    /** Written by the listening pass when it fits a gain; -1000 means nothing is pending. */
    static constexpr double noFittedGain = -1000.0;
    static bool isFittedGainPresent (double v) noexcept { return v > -999.0; }
    /** Read by the message thread's timer, which sets the parameter as a host gesture. */
    std::atomic<double> fittedGainForHost { noFittedGain };
    /** Read by the audio thread, which plays the fitted gain until the parameter catches up. */
    std::atomic<double> pendingFittedGain { noFittedGain };
    std::atomic<bool> listenStartRequest { false }, listenCancelRequest { false }, listenFinished { false };

    /** Audio thread: a new fitted (or guard-lowered) gain for both readers. */
    void publishFittedGain (double gainDb) noexcept;
    /** Audio thread: the block plays the pending fitted gain until the parameter holds it. */
    double autoGainForBlock (double parameterGainDb) noexcept;

    //==============================================================================
    /** Audio thread: hands over a block's values unless the editor is reading; the highest true
        peak carries over until a hand-over succeeds, so no peak goes unseen. */
    void publishLiveValues (const LiveValues& block) noexcept;
    /** After a prepare: a peak measured before it says nothing about what plays now. */
    void forgetTruePeak() noexcept { unseenTruePeakDb = -100.0; }
    /** Audio thread: the guard lowered the gain; the notice is shown once. */
    void announceLouder() noexcept;
    /** Editor side: the values last published; clears the true-peak maximum and the louder
        notice so each is reported once. */
    LiveValues takeLiveValues();

    //==============================================================================
    static constexpr int scopeSize = 4096;

    /** Audio thread: the mid of the host's input, before anything else happens to it. */
    void writeInputScope (const juce::AudioBuffer<float>& buffer) noexcept;
    /** Audio thread: the mid of what the block sends back, then the ring moves on. */
    void writeOutputScope (const double* left, const double* right, int numSamples) noexcept;
    /** Editor side: both scope rings, oldest sample first. Waits for the audio thread's write. */
    void copyScopes (float* input, float* output);

    /** The locks the audio thread only ever tries; the editor (and tests) may hold them. */
    juce::SpinLock& getLiveLock() noexcept { return liveLock; }
    juce::SpinLock& getScopeLock() noexcept { return scopeLock; }
    int getScopeWriteIndex() const noexcept { return scopeWriteIndex; }

private:
    juce::SpinLock liveLock;
    LiveValues liveValues;
    double unseenTruePeakDb = -100.0;

    juce::SpinLock scopeLock;
    std::vector<float> inputScopeRing = std::vector<float> ((size_t) scopeSize, 0.0f);
    std::vector<float> outputScopeRing = std::vector<float> ((size_t) scopeSize, 0.0f);
    int scopeWriteIndex = 0;
};
} // namespace cadenzor
