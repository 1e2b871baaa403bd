#include "EditorHandOver.h"

#include <algorithm>
#include <cmath>

namespace cadenzor
{
void EditorHandOver::publishFittedGain (double gainDb) noexcept
{
    pendingFittedGain.exchange (gainDb);
    fittedGainForHost.exchange (gainDb);
}

double EditorHandOver::autoGainForBlock (double parameterGainDb) noexcept
{
    const auto pending = pendingFittedGain.load();
    if (! isFittedGainPresent (pending))
        return parameterGainDb;

    // Once the parameter has caught up with the fitted value, its own value is used again.
    if (std::abs (parameterGainDb - pending) < 0.02)
    {
        pendingFittedGain.store (noFittedGain);
        return parameterGainDb;
    }
    return pending;
}

void EditorHandOver::publishLiveValues (const LiveValues& block) noexcept
{
    unseenTruePeakDb = std::max (unseenTruePeakDb, block.tp);

    const juce::SpinLock::ScopedTryLockType lock (liveLock);
    if (! lock.isLocked())
        return;

    const auto louder = liveValues.louder;
    liveValues = block;
    liveValues.louder = louder;
    liveValues.tp = unseenTruePeakDb;
    unseenTruePeakDb = -100.0;
}

void EditorHandOver::announceLouder() noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (liveLock);
    if (lock.isLocked())
        liveValues.louder = true; // a busy editor misses the notice, never the gain change
}

LiveValues EditorHandOver::takeLiveValues()
{
    const juce::SpinLock::ScopedLockType lock (liveLock);
    const auto copy = liveValues;
    liveValues.tp = -100.0;
    liveValues.louder = false;
    return copy;
}

void EditorHandOver::writeInputScope (const juce::AudioBuffer<float>& buffer) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (scopeLock);
    if (! lock.isLocked())
        return;

    const auto* in0 = buffer.getReadPointer (0);
    const auto* in1 = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        inputScopeRing[(size_t) ((scopeWriteIndex + i) % scopeSize)] = (in0[i] + in1[i]) * 0.5f;
}

void EditorHandOver::writeOutputScope (const double* left, const double* right, int numSamples) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (scopeLock);
    if (! lock.isLocked())
        return;

    for (int i = 0; i < numSamples; ++i)
        outputScopeRing[(size_t) ((scopeWriteIndex + i) % scopeSize)] = (float) ((left[i] + right[i]) * 0.5);
    scopeWriteIndex = (scopeWriteIndex + numSamples) % scopeSize;
}

void EditorHandOver::copyScopes (float* input, float* output)
{
    const juce::SpinLock::ScopedLockType lock (scopeLock);
    for (int j = 0; j < scopeSize; ++j)
    {
        const auto index = (size_t) ((scopeWriteIndex + j) % scopeSize);
        input[j] = inputScopeRing[index];
        output[j] = outputScopeRing[index];
    }
}
} // namespace cadenzor
