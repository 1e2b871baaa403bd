// Arbitrary text as page messages: a JSON value is one message, a JSON array a sequence of them,
// with a frame tick after each. Parameters must stay finite and in range, messages to the page
// finite, window sizes within the limits, and no gesture may stay open once the window closes.

#include "FuzzSupport.h"
#include "editor/PageSession.h"

#include <cstddef>
#include <cstdint>

namespace
{
struct GestureBalance : juce::AudioProcessorListener
{
    int open = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++open; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override
    {
        --open;
        cadenzor::fuzz::require (open >= 0, "no gesture ends that was not begun");
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Like everything the targets keep between inputs, never destroyed: the process ends without
    // running the framework's shutdown against objects of its own.
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace cadenzor;

    if (! fuzz::isBridgeText (data, size))
        return 0;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    // One processor for the whole run, as one plug-in instance sees many windows; a fresh window
    // and message logic for every input.
    static auto& processor = *new CadenzorProcessor();
    static auto& gestures = *[]
    { auto* g = new GestureBalance(); processor.addListener (g); return g; }();

    fuzz::CheckingConnection page;
    {
        PageSession session (processor, page);

        const auto parsed = juce::JSON::parse (text);
        const auto feed = [&] (const juce::var& message)
        {
            session.handleUiEvent (message);
            session.timerTick();
            fuzz::requireSaneParameters (processor);
        };

        if (auto* sequence = parsed.getArray())
            for (const auto& message : *sequence)
                feed (message);
        else
            feed (parsed);

        session.endOpenGestures();
    }

    fuzz::require (gestures.open == 0, "no gesture stays open once the window closes");
    processor.handOver.listenStartRequest = false;
    processor.handOver.listenCancelRequest = false;
    return 0;
}
