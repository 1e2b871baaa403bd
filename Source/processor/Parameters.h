#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace cadenzor
{
/** The 31 host-visible parameters, in the order the host sees them. */
enum class ParamIndex : int
{
    amount,
    loudness,
    lowEnd,
    width,
    air,
    tW,
    tA,
    tC,
    tG,
    tO,
    warmOn,
    airOn,
    mbOn,
    glueOn,
    outOn,
    ab,
    target,
    lm,
    delta,
    ref,
    check,
    ceilMode,
    dither,
    clip,
    tilt,
    presence,
    match,
    punch,
    tguard,
    monoBelow,
    autoGain
};

static constexpr int numParameters = 31;

/** Parameter identifiers, indexed by ParamIndex. */
extern const std::array<const char*, numParameters> parameterIds;

inline const char* parameterId (ParamIndex index) { return parameterIds[(size_t) index]; }

/** Builds the parameter layout in host order; called once while the processor builds its tree. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Caches the tree's raw-value atomics so the audio thread never looks parameters up by name. */
class RawParameterValues
{
public:
    explicit RawParameterValues (juce::AudioProcessorValueTreeState& tree);

    float get (ParamIndex index) const noexcept
    {
        return values[(size_t) index]->load (std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<float>*, numParameters> values {};
};
} // namespace cadenzor
