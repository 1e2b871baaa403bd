#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace cadenzor
{
/** Root element of the saved state; also the parameter tree's type. */
inline constexpr const char* stateType = "Cadenzor";
/** Attribute of the root that carries the page's view settings. */
inline constexpr const char* uiStateAttribute = "ui";

/** The page's view settings (JSON text, opaque here). The editor replaces it on the message
    thread while a host may save the state from another thread, so every access takes a lock;
    neither side is the audio thread. */
class ViewSettingsText
{
public:
    ViewSettingsText() = default;

    juce::String get() const;
    void set (const juce::String& newText);

    ViewSettingsText& operator= (const juce::String& newText)
    {
        set (newText);
        return *this;
    }

    bool isEmpty() const { return get().isEmpty(); }

    friend bool operator== (const ViewSettingsText& a, const juce::String& b) { return a.get() == b; }
    friend bool operator== (const ViewSettingsText& a, const ViewSettingsText& b) { return a.get() == b.get(); }

private:
    mutable std::mutex lock;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE (ViewSettingsText)
};

/** Writes the parameters and the page's view settings into the host's blob. */
void writeState (juce::AudioProcessorValueTreeState& parameters, const juce::String& uiState, juce::MemoryBlock& destination);

/** Restores from a host blob; an empty, short, foreign or damaged blob changes nothing.
    Returns true when the state was taken. */
bool readState (juce::AudioProcessorValueTreeState& parameters, juce::String& uiState, const void* data, int sizeInBytes);
} // namespace cadenzor
