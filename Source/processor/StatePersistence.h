#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace cadenzor
{
/** Root element of the saved state; also the parameter tree's type. */
inline constexpr const char* stateType = "Cadenzor";
/** Attribute of the root that carries the page's view settings. */
inline constexpr const char* uiStateAttribute = "ui";

/** Writes the parameters and the page's view settings into the host's blob. */
void writeState (juce::AudioProcessorValueTreeState& parameters, const juce::String& uiState,
                 juce::MemoryBlock& destination);

/** Restores from a host blob; an empty, short, foreign or damaged blob changes nothing.
    Returns true when the state was taken. */
bool readState (juce::AudioProcessorValueTreeState& parameters, juce::String& uiState,
                const void* data, int sizeInBytes);
} // namespace cadenzor
