#pragma once

#include "editor/PageConnection.h"
#include "editor/PageSession.h"
#include "processor/CadenzorProcessor.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace cadenzor::test
{
/** The window as the page's message logic sees it, without a browser. */
struct FakePageConnection : PageConnection
{
    std::vector<juce::var> sent;
    int width = 960, height = 660;
    int resizes = 0;
    int choosersOpened = 0;
    bool showing = true;

    void sendToPage (const juce::var& message) override { sent.push_back (message); }
    bool isPageShowing() const override { return showing; }
    int getWindowWidth() const override { return width; }
    void resizeWindow (int w, int h) override
    {
        width = w;
        height = h;
        ++resizes;
    }
    void chooseReferenceFile() override { ++choosersOpened; }

    const juce::var& last() const { return sent.back(); }
};

/** What the host sees, in order: "begin id", "value id", "end id". */
struct HostEventLog : juce::AudioProcessorListener
{
    std::vector<std::string> events;

    static std::string idOf (int index) { return index >= 0 && index < numParameters ? parameterIds[(size_t) index] : "?"; }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.push_back ("value " + idOf (index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ("begin " + idOf (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ("end " + idOf (index)); }
};

/** A page message from its JSON text. */
inline juce::var pageMessage (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}

/** The property names of an object, in their order. */
inline std::vector<std::string> keysOf (const juce::var& object)
{
    std::vector<std::string> keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.push_back (property.name.toString().toStdString());
    return keys;
}

inline std::vector<std::string> allParameterIds()
{
    return { parameterIds.begin(), parameterIds.end() };
}
} // namespace cadenzor::test
