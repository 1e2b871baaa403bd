#pragma once

#include "processor/CadenzorProcessor.h"
#include "support/Signals.h"

#include <cmath>
#include <functional>
#include <vector>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace cadenzor::test
{
/** Runs the message loop for a while, as a host's message thread would between callbacks. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

inline juce::RangedAudioParameter& param (CadenzorProcessor& p, const char* id)
{
    auto* parameter = p.parameters.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

/** Sets a parameter in raw units through its normal path, as a host would. */
inline void setRaw (CadenzorProcessor& p, const char* id, float value)
{
    auto& parameter = param (p, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

inline float getRaw (CadenzorProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

/** Amount 0, every stage switch off, 0 dB of gain and no monitoring: the chain is a pure delay. */
inline void setNeutral (CadenzorProcessor& p)
{
    setRaw (p, "amount", 0.0f);
    for (auto* id : { "warmOn", "airOn", "mbOn", "glueOn", "outOn" })
        setRaw (p, id, 0.0f);
    setRaw (p, "autoGain", 0.0f);
    setRaw (p, "lm", 0.0f);
}

/** Processes `input` (channels x samples) in blocks and returns the output; `afterBlock`, when
    given, runs after each block with the block's first sample index, as a host's other thread
    would between callbacks. */
inline juce::AudioBuffer<float> processInBlocks (CadenzorProcessor& p, const juce::AudioBuffer<float>& input, int blockSize, const std::function<void (int)>& afterBlock = {})
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        p.processBlock (view, midi);
        if (afterBlock)
            afterBlock (start);
    }
    return output;
}

inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float level, int seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}
} // namespace cadenzor::test
