#pragma once

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace cadenzor
{
/** Builds the host's parameters from the table, in its order; called once while the processor
    builds its tree. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Caches the tree's raw-value atomics, in table order, so the audio thread never looks
    parameters up by name. */
class RawParameterValues
{
public:
    explicit RawParameterValues (juce::AudioProcessorValueTreeState& tree);

    float get (std::size_t index) const noexcept { return values[index]->load (std::memory_order_relaxed); }

private:
    std::array<std::atomic<float>*, numParameters> values {};
};
} // namespace cadenzor
