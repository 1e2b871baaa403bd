#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <set>

namespace cadenzor
{
/** Keeps the page and the 31 parameters in step: remembers what the page last saw of each value,
    so only changes it did not make itself are sent back, and carries the page's knob movements
    to the host as change gestures, at most one open gesture per parameter. Message thread only. */
class ParameterSync
{
public:
    /** Differences up to this much, in a parameter's own units, are not worth sending. */
    static constexpr float echoTolerance = 1.0e-4f;

    explicit ParameterSync (juce::AudioProcessorValueTreeState& parameters);

    /** The "p" object: every parameter with `forceAll`, otherwise only the ones that moved
        since the page last saw them and that the page is not itself moving. Void when there is
        nothing to send. */
    juce::var makeParameterObject (bool forceAll);

    /** The page starts moving a parameter; a second begin for the same id changes nothing. */
    void beginGesture (const juce::String& id);

    /** The page stops moving a parameter; without a matching begin nothing happens. */
    void endGesture (const juce::String& id);

    /** Sets a parameter from the page, snapped and limited by its range. Outside a page gesture
        the change is wrapped in a gesture of its own. */
    void setFromPage (const juce::String& id, double value);

    /** Ends every gesture the page left open; for when the window closes. */
    void endOpenGestures();

    bool isGestureOpen (const juce::String& id) const { return openGestures.count (id) > 0; }

private:
    float currentValue (const juce::String& id) const;

    juce::AudioProcessorValueTreeState& parameters;
    std::map<juce::String, float> lastSentValues;
    std::set<juce::String> openGestures;

    JUCE_DECLARE_NON_COPYABLE (ParameterSync)
};
} // namespace cadenzor
