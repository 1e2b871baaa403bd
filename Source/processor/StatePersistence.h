#pragma once

#include "analysis/FittedTone.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace cadenzor
{
/** Root element of the saved state; also the parameter tree's type. */
inline constexpr const char* stateType = "Cadenzor";
/** Attribute of the root that carries the page's view settings. */
inline constexpr const char* uiStateAttribute = "ui";
/** Child of the root that carries the listening fit, beside the parameters' children: the tone
    corrections in dB ("low", "high", "tilt") and, while the loudness guard watches, its level in
    LUFS ("guard"). Left out when there is no fit, so such a state is written as it always was;
    a reader that does not know it passes over it, as the framework's parameter tree does. */
inline constexpr const char* fitElement = "FIT";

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

/** What the saved state holds beside the parameters. */
struct StateExtras
{
    juce::String uiState;
    ListeningFit fit;
};

/** Writes the parameters, the page's view settings and the listening fit into the host's blob. */
void writeState (juce::AudioProcessorValueTreeState& parameters, const StateExtras& extras, juce::MemoryBlock& destination);

/** Restores from a host blob; an empty, short, foreign or damaged blob changes nothing and
    returns false. A state without a fit restores none. A fit value that is missing or not a
    finite number is dropped, one beyond what a listen can leave is held at the limit. */
bool readState (juce::AudioProcessorValueTreeState& parameters, StateExtras& extras, const void* data, int sizeInBytes);
} // namespace cadenzor
